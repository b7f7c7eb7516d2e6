// The real libraries end to end: qlcomm5 and qlfirmware5 from bin/, the real qlusb5
// reading an emulated registry in which each virtual armband is registered as its model,
// the real protocol libraries talking to the armband over a pseudo-terminal.
#include <gtest/gtest.h>

#include <string>

#include "armband_system.h"
#include "norvale/armband.h"
#include "norvale/platform/dynlib.h"

namespace {

using nv::sim::Model;

// Loads qlcomm5 straight from bin/, not from an installation copy. Failures are EXPECTs, so
// construction always finishes, and each test checks the resolved pointer with ASSERT before it
// calls it.
struct Comm5 {
  Comm5() {
    EXPECT_TRUE(lib.load(nvtest::deliverable("qlcomm5.so"))) << lib.error_text();
    send = lib.function<decltype(&SendCommand)>("SendCommand");
    send_list = lib.function<decltype(&SendCommands)>("SendCommands");
  }
  std::string run(const std::string& port, uint32_t hisaddr, const char* line, int32_t* result = nullptr) {
    // Zero-filled 64 KiB reply buffer. One byte less is offered to SendCommand, so the last byte
    // stays NUL and c_str() always ends the reply.
    std::string out(1 << 16, '\0');
    int32_t r = send(port.c_str(), 14, hisaddr, 0, nullptr, line, out.data(), static_cast<uint32_t>(out.size() - 1));
    if (result) *result = r;
    // A negative result comes back as text, so -3 gives "<-3>". That way a failing call still
    // prints something readable in the EXPECT messages.
    return r >= 0 ? std::string(out.c_str()) : "<" + std::to_string(r) + ">";
  }
  int generation(nv::itest::LiveArmband& armband, uint32_t hisaddr) {
    // Every parameter line goes through run to the same port and address, and its reply is
    // discarded.
    return nvtest::generation_by_parameters(armband, [&](const char* line) { run(armband.port(), hisaddr, line); });
  }
  nv::platform::DynamicLibrary lib;
  decltype(&SendCommand) send = nullptr;
  decltype(&SendCommands) send_list = nullptr;
};

TEST(DispatchEndToEnd, SendCommandReachesTheGenerationOfEachModel) {
  nvtest::ArmbandSystem system;
  Comm5 comm;
  ASSERT_TRUE(comm.send);
  struct Case {
    Model model;
    uint32_t hisaddr;
    int generation;
  } cases[] = {{Model::GL24, 0xFFFFFFFF, 24},
               {Model::GL24, 123456789, 25},
               {Model::Midge, 0xFFFFFFFF, 25},
               {Model::VX35, 0xFFFFFFFF, 26},
               {Model::VX31, 0xFFFFFFFF, 26}};
  // All cases share one ArmbandSystem; each iteration adds a new armband on its own port.
  for (const Case& c : cases) {
    // The armband answers only packets sent to its own address (or to everyone).
    nv::sim::ArmbandOptions options;
    // Only a real address is given to the armband. The 0xFFFFFFFF cases leave the armband's
    // default address and rely on its answering packets sent to everyone.
    if (c.hisaddr != 0xFFFFFFFF) options.address = c.hisaddr;
    auto& armband = system.add(c.model, options);
    SCOPED_TRACE(armband.armband().description() + " hisaddr " + std::to_string(c.hisaddr));
    int32_t result = -99;
    // The noop must succeed before the generation is probed.
    std::string reply = comm.run(armband.port(), c.hisaddr, "noop", &result);
    EXPECT_GE(result, 0) << reply;
    EXPECT_EQ(comm.generation(armband, c.hisaddr), c.generation);
    // After each call qlcomm5 must have unloaded every protocol library and qlusb5 again; none may
    // stay mapped.
    EXPECT_FALSE(nvtest::is_mapped(nvtest::deliverable("qlserial24.so")));
    EXPECT_FALSE(nvtest::is_mapped(nvtest::deliverable("qlserial25.so")));
    EXPECT_FALSE(nvtest::is_mapped(nvtest::deliverable("qlserial26.so")));
    EXPECT_FALSE(nvtest::is_mapped(nvtest::deliverable("qlusb5.so")));
  }
}

// The same choice for a command list, run as one-entry lists through SendCommands.
TEST(DispatchEndToEnd, SendCommandsReachesTheGenerationOfEachModel) {
  nvtest::ArmbandSystem system;
  Comm5 comm;
  ASSERT_TRUE(comm.send_list);
  // Wraps one line as a one-entry CommandList. The command is strdup'd and freed with free, and
  // the reply the library leaves in the entry is freed the same way; a null reply becomes "".
  auto run_list = [&](const std::string& port, const char* line) {
    CommandListEntry entry{};
    entry.command = strdup(line);
    CommandList list{nullptr, 1, 1, &entry, -1};
    int32_t result = comm.send_list(port.c_str(), 14, 0xFFFFFFFF, 0, nullptr, &list);
    std::string reply = entry.reply ? entry.reply : "";
    free(entry.command);
    free(entry.reply);
    return std::make_pair(result, reply);
  };
  for (auto [model, generation] : {std::pair{Model::GL24, 24}, {Model::Midge, 25}, {Model::VX35, 26}, {Model::VX31, 26}}) {
    auto& armband = system.add(model);
    SCOPED_TRACE(armband.armband().description());
    // SendCommands is expected to return 1 for a one-entry list.
    EXPECT_EQ(run_list(armband.port(), "noop").first, 1);
    EXPECT_EQ(nvtest::generation_by_parameters(armband, [&](const char* line) { run_list(armband.port(), line); }),
              generation);
  }
}

TEST(DispatchEndToEnd, AnUnregisteredPortGivesMinusThree) {
  nvtest::ArmbandSystem system;
  Comm5 comm;
  auto& armband = system.add(Model::VX31);
  int32_t result = 0;
  // COM999 is never registered, so the expected result is -3 with an "unrecognized type" log line.
  comm.run("COM999", 0xFFFFFFFF, "noop", &result);
  EXPECT_EQ(result, -3);
  // The same loaded library then reaches a registered port, showing that the failed lookup left
  // nothing behind.
  comm.run(armband.port(), 0xFFFFFFFF, "noop", &result);
  EXPECT_GE(result, 0);
  EXPECT_TRUE(nvtest::has_line(system.install().log("nvcomm.txt"),
                               "LoadLibraryForPort(COM999,-1) unrecognized type 0xFFFFFFFF"));
}

}  // namespace
