// qlfirmware5 over stand-ins: the upload library each port type reaches (type 2 always
// generation 24), the Ex functions, the failure results and log texts, and the local
// getImageVersion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "installation.h"
#include "norvale/platform/dynlib.h"

namespace {

using nvtest::has_line;
using nvtest::Installation;

// Signatures under which the exports of qlfirmware5 are resolved and called.
typedef void (*UpgradeProgress)(int32_t percent);
using DoUpgradeFn = int32_t (*)(void*, const uint8_t*, uint32_t, const char*, UpgradeProgress);
using DoUpgradeExFn = int32_t (*)(uint32_t, void*, const uint8_t*, uint32_t, const char*, UpgradeProgress);
using DoRestartFn = int32_t (*)(const char*);
using DoRestartExFn = int32_t (*)(uint32_t, const char*);
using VersionFn = int32_t (*)(const char*, char*, uint32_t*);
using ImageVersionFn = int32_t (*)(const uint8_t*, uint32_t, char*, uint32_t*);

// Does nothing; its address appears in the stubs' call notes, so the test can see that the
// callback is passed on unchanged.
void progress_sink(int32_t) {}

class FirmwareDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real qlfirmware5 sits beside stubs named as the real qlusb5 and upload libraries, so
    // whatever it loads by name from its own folder is a stub that notes its calls.
    install.add(nvtest::deliverable("qlfirmware5.so"), "qlfirmware5.so");
    install.add(nvtest::stub("stub_qlusb5.so"), "qlusb5.so");
    for (const char* g : {"24", "25", "26"})
      install.add(nvtest::stub(std::string("stub_qlupgrade") + g + ".so"), std::string("qlupgrade") + g + ".so");
    // Port numbers mapped to types for the stub qlusb5. From the expectations below: type 2
    // reaches qlupgrade24, 4 reaches 25, 8 and 16 reach 26, and 1 is logged as unrecognized.
    setenv("NVTEST_PORT_TYPES", "11=2,12=4,13=8,14=16,15=1", 1);
    // An ASSERT in SetUp ends the test before its body if loading or any lookup fails.
    ASSERT_TRUE(lib.load(install.path("qlfirmware5.so"))) << lib.error_text();
    do_upgrade = lib.function<DoUpgradeFn>("doUpgrade");
    do_upgrade_ex = lib.function<DoUpgradeExFn>("doUpgradeEx");
    do_restart = lib.function<DoRestartFn>("doRestart");
    do_restart_ex = lib.function<DoRestartExFn>("doRestartEx");
    default_version = lib.function<VersionFn>("getDefaultVersion");
    image_version = lib.function<ImageVersionFn>("getImageVersion");
    ASSERT_TRUE(do_upgrade && do_upgrade_ex && do_restart && do_restart_ex && default_version && image_version);
  }
  void TearDown() override {
    lib.unload();
    // Cleared so a later fixture or test starts without the port table.
    unsetenv("NVTEST_PORT_TYPES");
  }
  // The upload library the last call reached, from the stubs' notes.
  std::string reached() {
    auto calls = install.take_calls();
    // Keeps the text up to the second space, so "qlupgrade26 doUpgrade 0x1 ..." gives "qlupgrade26
    // doUpgrade". Reading the calls also clears them, so each reached() sees only the latest
    // call's notes.
    return calls.empty() ? "" : calls.back().substr(0, calls.back().find(' ', calls.back().find(' ') + 1));
  }
  std::vector<std::string> log() { return install.log("nvupgrade.txt"); }

  Installation install;
  nv::platform::DynamicLibrary lib;
  DoUpgradeFn do_upgrade = nullptr;
  DoUpgradeExFn do_upgrade_ex = nullptr;
  DoRestartFn do_restart = nullptr;
  DoRestartExFn do_restart_ex = nullptr;
  VersionFn default_version = nullptr;
  ImageVersionFn image_version = nullptr;
  // "KR8.02.28" followed by zero padding to 20 bytes, used as the image for every dispatch call.
  const uint8_t image[20] = {'K', 'R', '8', '.', '0', '2', '.', '2', '8', 0};
};

TEST_F(FirmwareDispatch, EachPortTypeReachesItsUploadLibrary) {
  struct Case {
    const char* port;
    int32_t result;
    const char* library;
  } cases[] = {{"COM11", 1024, "qlupgrade24"},
               {"\\\\.\\COM12", 1025, "qlupgrade25"},
               {"COM13", 1026, "qlupgrade26"},
               {"COM14", 1026, "qlupgrade26"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(do_upgrade(nullptr, image, sizeof image, c.port, progress_sink), c.result);
    EXPECT_EQ(reached(), std::string(c.library) + " doUpgrade");
    EXPECT_EQ(do_restart(c.port), c.result);
    EXPECT_EQ(reached(), std::string(c.library) + " doRestart");
    char buffer[16];
    uint32_t length = sizeof buffer;
    EXPECT_EQ(default_version(c.port, buffer, &length), c.result);
    EXPECT_EQ(reached(), std::string(c.library) + " getDefaultVersion");
    // The upload library must be unloaded again after every call.
    EXPECT_FALSE(nvtest::is_mapped(install.path(std::string(c.library) + ".so")));
  }
}

TEST_F(FirmwareDispatch, ArgumentsPassThroughUnchanged) {
  int marker = 0;
  char expected[256];
  // Length 17 is deliberately not the image size, so the note can show that the length is passed
  // through as given.
  EXPECT_EQ(do_upgrade(&marker, image, 17, "COM13", progress_sink), 1026);
  std::snprintf(expected, sizeof expected, "qlupgrade26 doUpgrade %p %p 17 COM13 %p", static_cast<void*>(&marker),
                static_cast<const void*>(image), reinterpret_cast<void*>(progress_sink));
  // take_calls returns the notes in order; the upload stub's note is expected second.
  EXPECT_EQ(install.take_calls().at(1), expected);
  EXPECT_EQ(do_upgrade_ex(3, nullptr, nullptr, 0, "COM12", nullptr), 1025);
  // Null pointers appear in the note as "(nil)", the way glibc prints %p.
  EXPECT_EQ(install.take_calls().at(1), "qlupgrade25 doUpgradeEx 3 (nil) (nil) 0 COM12 (nil)");
  EXPECT_EQ(do_restart_ex(1, "COM12"), 1025);
  EXPECT_EQ(install.take_calls().at(1), "qlupgrade25 doRestartEx 1 COM12");
}

// Flags 0 are the plain functions; other flags need the Ex entry, which only generation 25
// has.
TEST_F(FirmwareDispatch, ExFunctionsWithAndWithoutFlags) {
  for (const char* port : {"COM11", "COM13"}) {
    SCOPED_TRACE(port);
    // COM11 reaches generation 24 (1024) and COM13 reaches 26 (1026).
    EXPECT_EQ(do_upgrade_ex(0, nullptr, image, sizeof image, port, nullptr), std::string(port) == "COM11" ? 1024 : 1026);
    // With flags 0 the plain entry (doUpgrade, not doUpgradeEx) is what reached() shows.
    EXPECT_NE(reached().find(" doUpgrade"), std::string::npos);
    // Nonzero flags need the Ex entry, which these two generations lack, giving -5 and a
    // GetProcAddress log line.
    EXPECT_EQ(do_upgrade_ex(1, nullptr, image, sizeof image, port, nullptr), -5);
    EXPECT_EQ(do_restart_ex(0, port), std::string(port) == "COM11" ? 1024 : 1026);
    EXPECT_NE(reached().find(" doRestart"), std::string::npos);
    EXPECT_EQ(do_restart_ex(1, port), -5);
  }
  auto lines = log();
  EXPECT_TRUE(has_line(lines, "doUpgradeEx: GetProcAddress error 127"));
  EXPECT_TRUE(has_line(lines, "doRestartEx: GetProcAddress error 127"));
}

// The calls run in the initializer list, left to right, before the log is read once.
TEST_F(FirmwareDispatch, NoLibraryForThePortGivesMinusFourWithTheFunctionsText) {
  char buffer[16];
  uint32_t length = sizeof buffer;
  struct Case {
    int32_t result;
    const char* line;
  } cases[] = {
      {do_upgrade(nullptr, image, sizeof image, "com11", nullptr), "doUpgrade: could not load library for com11"},
      {do_upgrade_ex(1, nullptr, image, sizeof image, "COM15", nullptr), "doUpgrade: could not load library for COM15"},
      {default_version("COM99", buffer, &length), "doUpgrade: could not load library for COM99"},
      {do_restart("COM15"), "doRestart: could not load library for COM15"},
      {do_restart_ex(2, "COM15"), "doRestartEx: could not load library for COM15"},
      {do_restart(nullptr), "doRestart: could not load library for (null)"},
  };
  auto lines = log();
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, -4) << c.line;
    EXPECT_TRUE(has_line(lines, c.line)) << c.line;
  }
  // An unmatched port logs type 0xFFFFFFFF, while COM15 logs the table's type 0x1.
  EXPECT_TRUE(has_line(lines, "LoadLibraryForPort(com11) unrecognized type 0xFFFFFFFF"));
  EXPECT_TRUE(has_line(lines, "LoadLibraryForPort(COM15) unrecognized type 0x1"));
}

// A caller's name of megabytes is cut in the log: the entries show its beginning, marked.
TEST_F(FirmwareDispatch, HugePortNamesMakeShortLogEntries) {
  // A 16 MiB port name, given to see how long names are cut in the log.
  const std::string huge(16 << 20, 'A');
  EXPECT_LT(do_upgrade(nullptr, image, sizeof image, huge.c_str(), progress_sink), 0);
  // A name that ends in COM13 still reaches generation 26. This successful restart adds no log
  // line, as the exact two-entry log below shows.
  EXPECT_EQ(do_restart((huge + "COM13").c_str()), 1026) << "the port is still found";
  // Log entries show the first 512 characters followed by "...".
  const std::string shown = std::string(512, 'A') + "...";
  EXPECT_EQ(log(), (std::vector<std::string>{"LoadLibraryForPort(" + shown + ") unrecognized type 0xFFFFFFFF",
                                             "doUpgrade: could not load library for " + shown}));
  std::error_code error;
  // The whole log stays under 2 KiB despite the 16 MiB names.
  EXPECT_LT(std::filesystem::file_size(install.path("nvupgrade.txt"), error), 2048u);
}

// The steps build on each other. Because each call loads its libraries afresh, each change to the
// folder applies to the next call.
TEST_F(FirmwareDispatch, MissingBrokenOrIncompleteUploadLibraries) {
  install.remove("qlupgrade26.so");
  EXPECT_EQ(do_upgrade(nullptr, image, sizeof image, "COM13", nullptr), -4);
  install.add_garbage("qlupgrade24.so");
  EXPECT_EQ(do_restart("COM11"), -4);
  // stub_bare loads but, from the -5 result and the log line, lacks the getDefaultVersion entry.
  install.add(nvtest::stub("stub_bare.so"), "qlupgrade25.so");
  char buffer[16];
  uint32_t length = sizeof buffer;
  EXPECT_EQ(default_version("COM12", buffer, &length), -5);
  // Without qlusb5 no port type is found, so COM12 falls back to 0xFFFFFFFF.
  install.remove("qlusb5.so");
  EXPECT_EQ(do_restart("COM12"), -4);
  auto lines = log();
  for (const char* line : {"Cannot load library qlupgrade26.dll, rc=126",
                           "LoadLibraryForPort(COM13) cannot load library qlupgrade26.dll, rc=126",
                           "LoadLibraryForPort(COM11) cannot load library qlupgrade24.dll, rc=193",
                           "getDefaultVersion: GetProcAddress error 127", "Cannot load library qlusb5.dll, rc=126",
                           "LoadLibraryForPort(COM12) unrecognized type 0xFFFFFFFF"})
    EXPECT_TRUE(has_line(lines, line)) << line;
}

TEST_F(FirmwareDispatch, ImageVersionIsAnsweredLocally) {
  // Builds a zero-filled header of size bytes (16 by default) holding text, cut at size.
  auto header = [](const char* text, size_t size = 16) {
    std::vector<uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), text, std::min(std::strlen(text), size));
    return bytes;
  };
  struct Case {
    std::vector<uint8_t> image;
    uint32_t length;
    int32_t result;
    const char* text;
  } cases[] = {
      {header("KR8.02.28"), 8, 0, "8.02.28"},
      {header("KR8.02.28"), 7, -3, nullptr},   // the exact text length leaves no room
      {header("KR8.02.28"), 0, -3, nullptr},
      {header("KR"), 1, 0, ""},
      {header("KR8.02.28123456"), 100, 0, "8.02.28123456"},
      {header("KR8.02.281234567"), 100, -2, nullptr},  // no NUL in the header
      {header("XR8.02.28"), 100, -2, nullptr},
      {header("KR8.02.28", 15), 100, -2, nullptr},
  };
  for (const Case& c : cases) {
    char buffer[32];
    // The buffer is pre-filled with '#', so a failed call can be shown to have written nothing.
    std::memset(buffer, '#', sizeof buffer);
    uint32_t length = c.length;
    EXPECT_EQ(image_version(c.image.data(), static_cast<uint32_t>(c.image.size()), buffer, &length), c.result);
    EXPECT_EQ(length, c.length) << "the length is never changed";
    if (c.text) EXPECT_STREQ(buffer, c.text);
    else EXPECT_EQ(buffer[0], '#') << "nothing written on failure";
  }
  uint32_t length = 10;
  EXPECT_EQ(image_version(nullptr, 100, nullptr, &length), -2);
  // With length 10 and no buffer the call is still expected to return 0; with no length pointer it
  // returns -3.
  EXPECT_EQ(image_version(header("KR1.0").data(), 16, nullptr, &length), 0);
  EXPECT_EQ(image_version(header("KR1.0").data(), 16, nullptr, nullptr), -3);
  // getImageVersion answers from the image alone: no stub noted a call.
  EXPECT_TRUE(install.take_calls().empty()) << "no library is asked";
}

}  // namespace
