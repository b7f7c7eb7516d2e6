// The hook layer end to end: the built protocol library, loaded with dlopen, finds the
// stand-in armband and the command hook (built shared objects, registered by nvhookreg in
// an emulated registry) by program identifier, and a process's own running objects.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <cstdio>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "norvale/automation.h"
#include "norvale/platform/automation.h"
#include "norvale/platform/clock.h"
#include "norvale/platform/registry.h"
#include "norvale/sim/storage_generator.h"
#include "../platform/test_support.h"

using nv::itest::LiveArmband;
using nv::sim::Model;

namespace {

class Hooks : public ::testing::Test {
 protected:

  // Writes the object's configuration (with a call log) and registers it with nvhookreg.
  void enroll(const std::string& progid, const std::string& config) {
    std::string file = root_ + "/" + progid + ".conf";
    std::ofstream(file) << config << "\nlog = " << root_ << "/calls.log\n";
    std::string command = std::string(NV_BIN_DIR) + "/nvhookreg register " + progid + " --config " + file;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  void remove(const std::string& progid) {
    std::string command = std::string(NV_BIN_DIR) + "/nvhookreg unregister " + progid;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  std::string calls() {
    std::ifstream file(root_ + "/calls.log");
    std::stringstream text;
    text << file.rdbuf();
    std::ofstream(root_ + "/calls.log", std::ios::trunc);
    return text.str();
  }
  static size_t packets(LiveArmband& a) { return a.host_data_packets().size(); }

  nvtest::TempFolder folder_;
  const std::string& root_ = folder_.path();
  nvtest::ScopedEnv root_env_{"NORVALE_SYSTEM_ROOT", root_.c_str()};
};

TEST_F(Hooks, WithoutObjectsEveryCommandReachesTheArmbandUnchanged) {
  LiveArmband a(Model::VX31);
  const std::string serial = a.send("get serial");
  EXPECT_EQ(serial.rfind("Serial", 0), 0u) << serial;
  EXPECT_NE(a.send("get battery").find("Charged to"), std::string::npos);
  // Registered, then removed again: nothing of it is left.
  enroll("QuilletHook.CmdHook4", "serial-number = 5");
  remove("QuilletHook.CmdHook4");
  EXPECT_EQ(a.send("get serial"), serial);
}

TEST_F(Hooks, AnActiveMockArmbandAnswersEveryLine) {
  LiveArmband a(Model::VX31);
  enroll("QuilletHook.MockArmband1",
         "active = yes\nreply get serial = Serial: 77\\r\\n\nresult noop = 5\nreply file size = FILE: mocked\\r\\n");
  const size_t before = packets(a);
  EXPECT_EQ(a.send("get serial"), "Serial: 77\r\n");
  EXPECT_EQ(a.send("file size"), "FILE: mocked\r\n");
  int32_t r = 0;
  a.send("noop", &r);
  EXPECT_EQ(r, -1) << "a result other than 10 from an active mock fails the command";
  a.send("get battery", &r);
  EXPECT_EQ(r, -1) << "a line the mock does not answer (result 0) fails too";
  EXPECT_EQ(packets(a), before) << "the armband saw none of it";
  EXPECT_EQ(calls(), "IsActive\nOnCommand get serial\nIsActive\nOnCommand file size\nIsActive\nOnCommand noop\n"
                     "IsActive\nOnCommand get battery\n");
}

TEST_F(Hooks, AnInactiveMockArmbandMayStillAnswerOrRefuse) {
  LiveArmband a(Model::VX31);
  enroll("QuilletHook.MockArmband1", "active = no\nreply noop = mocked\\r\\n\nresult file size = -1\nresult get serial = 7");
  EXPECT_EQ(a.send("noop"), "mocked\r\n");
  int32_t r = 0;
  a.send("file size", &r);
  EXPECT_EQ(r, -1);
  const size_t before = packets(a);
  EXPECT_EQ(a.send("get serial").rfind("Serial", 0), 0u) << "result 7: the armband answers";
  EXPECT_GT(packets(a), before);
}

TEST_F(Hooks, RetrievalDataFromTheMockArmband) {
  LiveArmband a(Model::VX31);
  auto storage = nv::sim::generate_storage({.size = 20000, .seed = 5, .serial = 0x1234, .corrupt_at = 0});
  std::ofstream(root_ + "/storage.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(storage.data()), static_cast<std::streamsize>(storage.size()));
  enroll("QuilletHook.MockArmband1", "active = yes\ndata-file = storage.bin\ndata-serial = 4660");
  const size_t before = packets(a);
  std::string text = a.send("retrieve");
  EXPECT_EQ(text.rfind("CRB_FILE: 20000 bytes\r\nERROR-ADDRESS00000000\r\nERROR-HEXDUMP", 0), 0u) << text.substr(0, 200);
  EXPECT_EQ(text.size(), std::string("CRB_FILE: 20000 bytes\r\nERROR-ADDRESS00000000\r\nERROR-HEXDUMP\r\n").size() + 40000);
  EXPECT_EQ(packets(a), before) << "no UPLOAD reached the armband";
  // Parts of the stand-in's data, as programs that fetch a storage in parts ask for them.
  char part[160];
  std::snprintf(part, sizeof part, "CRB_FILE: 20000 bytes of 20000\r\nRAW 19998 2 SERIAL 4660 GENERATION 26\r\n%02x%02x\r\n",
                storage[19998], storage[19999]);
  EXPECT_EQ(a.send("retrieve RAW 19998 100"), part);
  EXPECT_EQ(packets(a), before);

  // A text that is not hexadecimal fails the retrieval with the armband untouched.
  enroll("QuilletHook.MockArmband1", "active = yes\ndata-hex = 0102zz");
  int32_t r = 0;
  EXPECT_EQ(a.send("retrieve", &r), "<-1>");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(packets(a), before);
}

TEST_F(Hooks, TheCommandHookReplacesWhatCallersSee) {
  LiveArmband a(Model::VX31);
  enroll("QuilletHook.CmdHook4", "serial-number = 123456\nproduct-code = 42\ncharge-level = 55\ncharge-status = 9");
  size_t before = packets(a);
  EXPECT_EQ(a.send("get serial"), "Serial number: 123456");
  EXPECT_EQ(a.send("get productcode"), "Product code: 42");
  EXPECT_EQ(packets(a), before) << "answered without any exchange";

  std::string battery = a.send("get battery");
  EXPECT_EQ(battery.substr(battery.find("Charged to")), "Charged to 55%\r\n") << battery;
  EXPECT_EQ(a.send("get charge"), "Status: unknown\r\n");
  // The command word spelled out in full only: "ge" runs the armband's get.
  EXPECT_EQ(a.send("ge serial").rfind("Serial", 0), 0u);
  EXPECT_NE(a.send("ge serial"), "Serial number: 123456");

  const uint32_t serial = a.armband().serial();
  std::string discovered = a.send("discover " + std::to_string(serial));
  EXPECT_EQ(discovered.rfind("remote serial: 123456 remote board: ", 0), 0u) << discovered;
  EXPECT_NE(discovered.find(" productcode: 42"), std::string::npos) << discovered;
}

TEST_F(Hooks, TheOlderCommandHookHasNoChargeMethods) {
  LiveArmband a(Model::VX31);
  enroll("QuilletHook.CmdHook3", "serial-number = 99\ncharge-level = 55\ncharge-status = 5");
  EXPECT_EQ(a.send("get serial"), "Serial number: 99");
  EXPECT_EQ(a.send("get battery").find("Charged to 55%"), std::string::npos);
  EXPECT_NE(a.send("get charge"), "Status: red\r\n");
  // CmdHook4 comes first when both are there.
  enroll("QuilletHook.CmdHook4", "serial-number = 4");
  EXPECT_EQ(a.send("get serial"), "Serial number: 4");
}

TEST_F(Hooks, AFileInitTakenOverIsPretendedAndSoIsOneSetEpochSoonAfter) {
  LiveArmband a(Model::VX31);
  a.armband().set_storage_in_use(1000);
  enroll("QuilletHook.CmdHook4", "file-init = yes");
  const size_t before = packets(a);
  EXPECT_EQ(a.send("file init"), "");
  EXPECT_EQ(a.armband().storage_in_use(), 1000u) << "the armband's storage was not touched";
  EXPECT_EQ(calls(), "OnFileInit qlserial26\n");
  nv::platform::sleep_ms(10000);
  EXPECT_EQ(a.send("set epoch 1300000000"), "");
  EXPECT_EQ(packets(a), before) << "neither reached the armband";
  a.send("set epoch 1300000000");
  EXPECT_GT(packets(a), before) << "a second set epoch goes to the armband";

  // Past the window, set epoch goes to the armband (and the window is closed).
  a.send("file init");
  nv::platform::sleep_ms(31000);
  const size_t late = packets(a);
  a.send("set epoch 1300000000");
  EXPECT_GT(packets(a), late);
}

// An object the test process registers itself as the running instance of the stand-in's
// class: the library (another module) finds it before loading any shared object.
struct RunningMock {
  NvDispatch iface;
  int refs = 1;
  int commands = 0;
};
const NvDispatchTable kRunningTable = {
    [](NvDispatch* self) -> uint32_t { return static_cast<uint32_t>(++reinterpret_cast<RunningMock*>(self)->refs); },
    [](NvDispatch* self) -> uint32_t { return static_cast<uint32_t>(--reinterpret_cast<RunningMock*>(self)->refs); },
    [](NvDispatch* self, int32_t dispid, NvVariant* args, int32_t count, NvVariant* result) -> int32_t {
      auto* mock = reinterpret_cast<RunningMock*>(self);
      if (dispid == 1) {
        *result = NvVariant{NV_VT_BOOL, 1, nullptr};
      } else if (dispid == 2 && count == 2) {
        ++mock->commands;
        free(args[1].text);
        args[1].text = strdup("from the running object\r\n");
        args[1].type = NV_VT_TEXT | NV_VT_BYREF;
        *result = NvVariant{NV_VT_I4, 10, nullptr};
      } else {
        return NV_E_MEMBER_NOT_FOUND;
      }
      return NV_S_OK;
    }};

// A store that cannot be a registry (a pipe nobody writes into, a device, a file above the
// size limit) is refused at once with its reason: nvhookreg says so and fails, and the
// protocol library runs commands unhooked instead of waiting on the store.
TEST_F(Hooks, AStoreThatCannotBeARegistryIsRefusedAtOnce) {
  LiveArmband a(Model::VX31);
  const std::string serial = a.send("get serial");
  const std::string store = root_ + "/registry.reg";
  const std::string held = store + ".held";
  ASSERT_EQ(std::rename(store.c_str(), held.c_str()), 0);
  struct Case {
    const char* what;
    const char* reason;
    bool (*make)(const std::string& path);
  } cases[] = {
      {"a pipe", "not a regular file", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"a link to /dev/zero", "not a regular file",
       [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
      {"a sparse file of 3 GB", "larger than the 64 MiB",
       [](const std::string& p) {
         std::ofstream(p) << "Windows Registry Editor Version 5.00\n";
         return ::truncate(p.c_str(), int64_t{3} << 30) == 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.make(store));
    // Bounded, so that a program that would wait for ever fails instead; without a
    // sanitizer (which reserves more than that) in bounded memory too.
    std::string command = "timeout 120 sh -c '";
    if (!nvtest::kSanitizerAddressSpace) command += "ulimit -v 2000000; ";
    command += "exec " + std::string(NV_BIN_DIR) + "/nvhookreg register QuilletHook.CmdHook4' 2>" + root_ + "/err";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = nv::itest::read_file(root_ + "/err");
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_EQ(a.send("get serial"), serial);
    ASSERT_EQ(std::remove(store.c_str()), 0);
  }
  ASSERT_EQ(std::rename(held.c_str(), store.c_str()), 0);
}

TEST_F(Hooks, ARunningObjectOfThisProcessIsFoundFirst) {
  LiveArmband a(Model::Midge);
  const std::string plain = a.send("noop");
  auto& reg = nv::platform::system_registry();
  ASSERT_EQ(nv::platform::register_class(reg, "QuilletHook.MockArmband1", "{00000000-0000-0000-0000-0000000000AB}",
                                         root_ + "/not-there.so", ""),
            0u);
  RunningMock mock{{&kRunningTable}};
  uint32_t cookie = 0;
  ASSERT_EQ(nv::platform::register_active_object("{00000000-0000-0000-0000-0000000000AB}", &mock.iface, cookie), 0u);
  EXPECT_EQ(a.send("noop"), "from the running object\r\n");
  EXPECT_EQ(mock.commands, 1);
  EXPECT_EQ(mock.refs, 2) << "every reference the library took was given back";
  ASSERT_EQ(nv::platform::revoke_active_object(cookie), 0u);
  EXPECT_EQ(mock.refs, 1);
  // Revoked: the class's shared object does not load, so there is no hook.
  EXPECT_EQ(a.send("noop"), plain);
}

}  // namespace
