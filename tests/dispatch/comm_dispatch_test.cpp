// qlcomm5 over stand-ins: which protocol library a call reaches, that it goes there with
// its arguments unchanged and comes back with the answer unchanged, and what every failure
// gives and logs. The stand-ins note each call; the real libraries are in dispatch_e2e_test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "installation.h"
#include "norvale/armband.h"
#include "norvale/platform/dynlib.h"

namespace {

using nvtest::has_line;
using nvtest::Installation;

int stub_progress(int32_t, int32_t, const char*, int32_t) { return 0; }

class CommDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    install.add(nvtest::deliverable("qlcomm5.so"), "qlcomm5.so");
    install.add(nvtest::stub("stub_qlusb5.so"), "qlusb5.so");
    for (const char* g : {"24", "25", "26"})
      install.add(nvtest::stub(std::string("stub_qlserial") + g + ".so"), std::string("qlserial") + g + ".so");
    // COM11 GL24, COM12 Midge, COM13 VX35, COM14 VX31, COM15 a type no armband has.
    setenv("NVTEST_PORT_TYPES", "11=2,12=4,13=8,14=16,15=3", 1);
    // qlcomm5 is loaded only once every library file is in place.
    load();
  }
  void TearDown() override {
    comm.unload();
    unsetenv("NVTEST_PORT_TYPES");
  }
  void load() {
    ASSERT_TRUE(comm.load(install.path("qlcomm5.so"))) << comm.error_text();
    send = comm.function<decltype(&SendCommand)>("SendCommand");
    send_list = comm.function<decltype(&SendCommands)>("SendCommands");
    debug_armband = comm.function<decltype(&DebugArmband)>("DebugArmband");
    debug_stream = comm.function<decltype(&DebugStream)>("DebugStream");
    ASSERT_TRUE(send && send_list && debug_armband && debug_stream);
  }
  // The buffer length leaves one byte of `out` spare. The default address 0xFFFFFFFF is -1 when
  // read as signed.
  int32_t send_noop(const char* port, uint32_t hisaddr = 0xFFFFFFFF) {
    return send(port, 14, hisaddr, 0, nullptr, "noop", out, sizeof out - 1);
  }
  std::vector<std::string> log() { return install.log("nvcomm.txt"); }

  Installation install;
  nv::platform::DynamicLibrary comm;
  decltype(&SendCommand) send = nullptr;
  decltype(&SendCommands) send_list = nullptr;
  decltype(&DebugArmband) debug_armband = nullptr;
  decltype(&DebugStream) debug_stream = nullptr;
  char out[256] = {};
};

// The library for each port type, and for type 2 by the armband address read as signed.
TEST_F(CommDispatch, EachPortTypeReachesTheLibraryOfItsTable) {
  struct Case {
    const char* port;
    uint32_t hisaddr;
    const char* library;
  } cases[] = {
      {"COM11", 0xFFFFFFFF, "qlserial24"},  // -1: the wizard's address
      {"COM11", 123456789, "qlserial25"},
      {"COM11", 100000000, "qlserial25"},
      {"COM11", 99999999, "qlserial24"},
      {"COM11", 0x80000000, "qlserial24"},  // negative as a signed number
      {"\\\\.\\COM12", 0xFFFFFFFF, "qlserial25"},
      {"COM13", 0xFFFFFFFF, "qlserial26"},
      {"COM14", 5, "qlserial26"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " " + std::to_string(c.hisaddr));
    // The expected result is 1000 plus the generation written after the 8 letters of "qlserial":
    // "qlserial25" gives 25, so 1025.
    const int32_t expected = 1000 + std::atoi(c.library + 8);
    EXPECT_EQ(send_noop(c.port, c.hisaddr), expected);
    auto calls = install.take_calls();
    // There are exactly two calls: the port type lookup and then the chosen library's entry point.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rfind("qlusb5 GetPortType ", 0), 0u) << calls[0];
    EXPECT_EQ(calls[1].rfind(std::string(c.library) + " SendCommand ", 0), 0u) << calls[1];
    // Neither library stays loaded after a call returns.
    EXPECT_FALSE(nvtest::is_mapped(install.path("qlusb5.so")));
    EXPECT_FALSE(nvtest::is_mapped(install.path(std::string(c.library) + ".so")));
  }
}

TEST_F(CommDispatch, ArgumentsAndResultsPassThroughUnchanged) {
  char expected[512];
  EXPECT_EQ(send("\\\\.\\COM0013", 7, 0xFFFFFFFF, 1, stub_progress, "get battery", out, 17), 1026);
  std::snprintf(expected, sizeof expected, "qlserial26 SendCommand \\\\.\\COM0013 7 4294967295 1 %p get battery %p 17",
                reinterpret_cast<void*>(stub_progress), static_cast<void*>(out));
  auto calls = install.take_calls();
  EXPECT_EQ(calls.at(0), "qlusb5 GetPortType 13");
  EXPECT_EQ(calls.at(1), expected);

  CommandList list{};
  EXPECT_EQ(send_list("COM12", 14, 42, 0, nullptr, &list), 1025);
  std::snprintf(expected, sizeof expected, "qlserial25 SendCommands COM12 14 42 0 (nil) %p", static_cast<void*>(&list));
  EXPECT_EQ(install.take_calls().at(1), expected);

  EXPECT_EQ(debug_armband("COM11", 1, 2, stub_progress), 1024);
  std::snprintf(expected, sizeof expected, "qlserial24 DebugArmband COM11 1 2 %p", reinterpret_cast<void*>(stub_progress));
  EXPECT_EQ(install.take_calls().at(1), expected);
}

// DebugStream takes its first argument as the type; type 2 is generation 24.
TEST_F(CommDispatch, DebugStreamChoosesByTypeAlone) {
  struct Case {
    int32_t type;
    int32_t result;
    const char* call;
  } cases[] = {{2, 1024, "qlserial24 DebugStream 2 1 3 (nil)"},
               {4, 1025, "qlserial25 DebugStream 4 1 3 (nil)"},
               {8, 1026, "qlserial26 DebugStream 8 1 3 (nil)"},
               {16, 1026, "qlserial26 DebugStream 16 1 3 (nil)"}};
  for (const Case& c : cases) {
    EXPECT_EQ(debug_stream(c.type, 1, 3, nullptr), c.result);
    auto calls = install.take_calls();
    // A type needs no port, so qlusb5 must not be asked.
    ASSERT_EQ(calls.size(), 1u) << "no port lookup for a type";
    EXPECT_EQ(calls[0], c.call);
  }
  // Type 3 has no library; the log names it in hex.
  EXPECT_EQ(debug_stream(3, 1, 3, nullptr), -3);
  EXPECT_TRUE(has_line(log(), "LoadLibraryForType(0x3) unrecognized type."));
}

TEST_F(CommDispatch, PortsWithoutAnArmbandGiveMinusThreeWithTheirLogLine) {
  struct Case {
    const char* port;
    uint32_t hisaddr;
    const char* line;
    bool asks_usb;
  } cases[] = {
      {"com7", 0xFFFFFFFF, "LoadLibraryForPort(com7,-1) unrecognized type 0xFFFFFFFF", false},
      {"COM99", 0xFFFFFFFF, "LoadLibraryForPort(COM99,-1) unrecognized type 0xFFFFFFFF", true},
      {"COM15", 12, "LoadLibraryForPort(COM15,12) unrecognized type 0x3", true},
      {"/dev/ttyUSB0", 0, "LoadLibraryForPort(/dev/ttyUSB0,0) unrecognized type 0xFFFFFFFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(send_noop(c.port, c.hisaddr), -3);
    EXPECT_TRUE(has_line(log(), c.line));
    auto calls = install.take_calls();
    EXPECT_EQ(calls.size(), c.asks_usb ? 1u : 0u) << "only the type lookup, no protocol library";
  }
  // A null port also gives -3 and is logged as "(null)".
  EXPECT_EQ(send(nullptr, 14, 0xFFFFFFFF, 0, nullptr, "noop", out, 10), -3);
  EXPECT_TRUE(has_line(log(), "LoadLibraryForPort((null),-1) unrecognized type 0xFFFFFFFF"));
}

// Names of any length and any bytes: no crash, the whole name in the log line.
TEST_F(CommDispatch, PortNamesOfAnyLengthAndBytes) {
  std::string all_bytes;
  // Every byte but zero, since zero would end the C string.
  for (int b = 1; b < 256; ++b) all_bytes += static_cast<char>(b);
  const std::string names[] = {
      "",
      std::string(100000, 'A') + "COM11",
      all_bytes,
      "COM" + std::string(400, '9'),
      "COM4294967298",  // a number that would wrap to 2
      "COMCOM11",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 40));
    int32_t result = send_noop(name.c_str());
    if (name.rfind(std::string(100000, 'A'), 0) == 0) {
      // Only the long run of 'A' followed by COM11 reaches a library. Every other name, "COMCOM11"
      // included, gives -3.
      EXPECT_EQ(result, 1024) << "COM11 after a long prefix is still COM11";
    } else {
      EXPECT_EQ(result, -3);
    }
  }
  EXPECT_TRUE(has_line(log(), "LoadLibraryForPort(COM" + std::string(400, '9') + ",-1) unrecognized type 0xFFFFFFFF"));
  for (const auto& call : install.take_calls()) EXPECT_NE(call, "qlusb5 GetPortType 2");
}

// A caller's name of megabytes is cut in the log: the entry shows its beginning, marked.
TEST_F(CommDispatch, HugePortNamesMakeShortLogEntries) {
  // The name is 16 MiB. Only the first call fails, so the log holds one line, with the name cut to
  // 512 characters plus "...", and the file stays under 1 KiB.
  const std::string huge(16 << 20, 'A');
  EXPECT_EQ(send_noop(huge.c_str()), -3);
  EXPECT_EQ(send_noop((huge + "COM11").c_str()), 1024) << "the port is still found";
  const auto lines = log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "LoadLibraryForPort(" + std::string(512, 'A') + "...,-1) unrecognized type 0xFFFFFFFF");
  std::error_code error;
  EXPECT_LT(std::filesystem::file_size(install.path("nvcomm.txt"), error), 1024u);
}

TEST_F(CommDispatch, MissingOrBrokenLibrariesGiveMinusThreeWithTheirLogLines) {
  struct Case {
    const char* name;
    void (*spoil)(Installation&);
    std::vector<std::string> lines;
  } cases[] = {
      {"no USB library", [](Installation& i) { i.remove("qlusb5.so"); },
       {"Cannot load library qlusb5.dll, rc=126", "LoadLibraryForPort(COM13,-1) unrecognized type 0xFFFFFFFF"}},
      {"USB library without GetPortType",
       [](Installation& i) { i.add(nvtest::stub("stub_bare.so"), "qlusb5.so"); },
       {"LoadLibraryForPort(COM13,-1) unrecognized type 0xFFFFFFFF"}},
      {"USB library that does not load", [](Installation& i) { i.add_garbage("qlusb5.so"); },
       {"Cannot load library qlusb5.dll, rc=193", "LoadLibraryForPort(COM13,-1) unrecognized type 0xFFFFFFFF"}},
      {"no protocol library", [](Installation& i) { i.remove("qlserial26.so"); },
       {"Cannot load library qlserial26.dll, rc=126",
        "LoadLibraryForPort(COM13, -1) cannot load library qlserial26.dll, rc=126"}},
      {"protocol library that does not load", [](Installation& i) { i.add_garbage("qlserial26.so"); },
       {"LoadLibraryForPort(COM13, -1) cannot load library qlserial26.dll, rc=193"}},
      {"protocol library without the entry point",
       [](Installation& i) { i.add(nvtest::stub("stub_bare.so"), "qlserial26.so"); },
       {"SendCommand: GetProcAddress error 127"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own installation so that one spoiled library cannot affect the next case.
    Installation fresh;
    fresh.add(nvtest::deliverable("qlcomm5.so"), "qlcomm5.so");
    fresh.add(nvtest::stub("stub_qlusb5.so"), "qlusb5.so");
    fresh.add(nvtest::stub("stub_qlserial26.so"), "qlserial26.so");
    c.spoil(fresh);
    nv::platform::DynamicLibrary lib;
    ASSERT_TRUE(lib.load(fresh.path("qlcomm5.so")));
    auto fn = lib.function<decltype(&SendCommand)>("SendCommand");
    EXPECT_EQ(fn("COM13", 14, 0xFFFFFFFF, 0, nullptr, "noop", out, 10), -3);
    auto lines = fresh.log("nvcomm.txt");
    // Lines caused by the protocol library write ", -1" with a space, unlike the type lookup's
    // lines.
    for (const auto& line : c.lines) EXPECT_TRUE(has_line(lines, line)) << line;
    // Neither library stays loaded, even after a failure.
    EXPECT_FALSE(nvtest::is_mapped(fresh.path("qlusb5.so")));
    EXPECT_FALSE(nvtest::is_mapped(fresh.path("qlserial26.so")));
  }
}

TEST_F(CommDispatch, EveryEntryPointNamesItselfWhenItIsMissing) {
  // qlcomm5 is already loaded when qlserial25 is replaced. The library is therefore loaded again
  // for each call, and each of the three entry points logs its own name.
  install.add(nvtest::stub("stub_bare.so"), "qlserial25.so");
  CommandList list{};
  EXPECT_EQ(send_list("COM12", 14, 1, 0, nullptr, &list), -3);
  EXPECT_EQ(debug_armband("COM12", 14, 1, stub_progress), -3);
  EXPECT_EQ(debug_stream(4, 1, 0, stub_progress), -3);
  auto lines = log();
  EXPECT_TRUE(has_line(lines, "SendCommands: GetProcAddress error 127"));
  EXPECT_TRUE(has_line(lines, "DebugArmband: GetProcAddress error 127"));
  EXPECT_TRUE(has_line(lines, "DebugStream: GetProcAddress error 127"));
}

// The protocol libraries sit only next to qlcomm5: neither the test program's folder nor
// the system's search knows them, so the loader's second try is what finds them.
TEST_F(CommDispatch, FindsGenerationLibrariesNextToItself) {
  nv::platform::DynamicLibrary by_name;
  // The bare name is not found by the normal search, yet qlcomm5 still finds the library beside
  // itself.
  EXPECT_FALSE(by_name.load("qlserial24.dll"));
  EXPECT_EQ(send_noop("COM11"), 1024);
  // A library replaced between two calls is taken by the second.
  install.add(nvtest::stub("stub_qlserial25.so"), "qlserial24.so");
  EXPECT_EQ(send_noop("COM11"), 1025);
}

}  // namespace
