// The deliverable DLLs loaded as a Windows program loads them, talking to a virtual
// armband (VX31) that the check script serves on COM7 through the Wine prefix's
// dosdevices/com7, registered as a CDC device on COM7 in the system's registry. Every
// port-name form, ports that are not there, names that are no port, a missing DLL and a
// DLL without the entry point: the results and texts of the Linux build.
#include <gtest/gtest.h>

#include <string>

#include "norvale/armband.h"
#include "norvale/platform/dynlib.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/temp_dir.h"
#include "norvale/platform/text_file.h"
#include "norvale/upgrade.h"
#include "norvale/usb.h"

namespace {

using nv::platform::DynamicLibrary;

struct Loaded {
  explicit Loaded(const char* name) { EXPECT_TRUE(lib.load(name)) << name << ": " << lib.error_text(); }
  template <class Fn>
  Fn get(const char* entry) {
    auto fn = lib.function<Fn>(entry);
    EXPECT_NE(fn, nullptr) << entry << ": " << lib.error_text();
    return fn;
  }
  DynamicLibrary lib;
};

std::string send(decltype(&SendCommand) fn, const char* port, const char* line, int32_t* result) {
  char out[4096] = {};
  *result = fn(port, 14, 0xFFFFFFFF, 0, nullptr, line, out, sizeof out - 1);
  return *result >= 0 ? std::string(out) : std::string();
}

TEST(WineDll, ProtocolLibraryTakesEveryFormOfThePortName) {
  Loaded serial("qlserial26.dll");
  auto fn = serial.get<decltype(&SendCommand)>("SendCommand");
  ASSERT_TRUE(fn);
  int32_t result = -99;
  const std::string first = send(fn, "COM7", "noop", &result);
  ASSERT_GE(result, 0);
  EXPECT_FALSE(first.empty());
  for (const char* port : {"\\\\.\\COM7", "com7", "COM007", "\\\\.\\com7"}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(send(fn, port, "noop", &result), first);
    EXPECT_GE(result, 0);
  }
}

TEST(WineDll, PortsThatAreNotThereAreNotOpened) {
  Loaded serial("qlserial26.dll");
  auto fn = serial.get<decltype(&SendCommand)>("SendCommand");
  ASSERT_TRUE(fn);
  for (const char* port : {"COM256", "COM8", "COM0", "LPT1", "notaport", "\\\\.\\notaport", "", "C:\\windows"}) {
    SCOPED_TRACE(port);
    int32_t result = 0;
    send(fn, port, "noop", &result);
    EXPECT_EQ(result, NV_CMD_PORT_NOT_OPENED);
  }
  // The armband's port is still free afterwards.
  int32_t result = -99;
  send(fn, "COM7", "noop", &result);
  EXPECT_GE(result, 0);
}

// qlcomm5 asks qlusb5 for the port's type, which reads the device keys of the system's
// registry, and passes the call to the protocol library of that generation.
TEST(WineDll, DispatchLibraryReachesTheArmbandThroughTheRegistry) {
  Loaded usb("qlusb5.dll");
  auto type = usb.get<decltype(&GetPortType)>("GetPortType");
  ASSERT_TRUE(type);
  EXPECT_EQ(type(7), NV_PORT_TYPE_VX31);
  EXPECT_EQ(type(8), NV_PORT_TYPE_NONE);

  Loaded comm("qlcomm5.dll");
  auto fn = comm.get<decltype(&SendCommand)>("SendCommand");
  ASSERT_TRUE(fn);
  int32_t result = -99;
  EXPECT_FALSE(send(fn, "COM7", "noop", &result).empty());
  EXPECT_GE(result, 0);
  send(fn, "COM8", "noop", &result);
  EXPECT_EQ(result, NV_CMD_NO_LIBRARY);
  std::string bytes, text, reason;
  ASSERT_TRUE(nv::platform::read_whole_file(nv::platform::temp_dir() + "nvcomm.txt", bytes));
  ASSERT_TRUE(nv::platform::decode_text_file(bytes, text, reason)) << reason;
  EXPECT_NE(text.find("LoadLibraryForPort(COM8,-1) unrecognized type 0xFFFFFFFF"), std::string::npos) << text;
}

TEST(WineDll, UploadLibraryCarriesItsImageAndRefusesMissingPorts) {
  Loaded upgrade("qlupgrade26.dll");
  auto version = upgrade.get<decltype(&getDefaultVersion)>("getDefaultVersion");
  auto restart = upgrade.get<decltype(&doRestart)>("doRestart");
  ASSERT_TRUE(version && restart);
  char buffer[32] = {};
  uint32_t length = sizeof buffer;
  ASSERT_EQ(version("COM7", buffer, &length), 0);
  EXPECT_STREQ(buffer, "0.00.00");
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(restart("COM256"), NV_SWITCH26_NO_PORT);
  EXPECT_EQ(restart("notaport"), NV_SWITCH26_NO_PORT);
}

TEST(WineDll, MissingLibraryAndMissingEntryPointGiveTheLoadersCodes) {
  DynamicLibrary missing;
  EXPECT_FALSE(missing.load("qlserial99.dll"));
  EXPECT_EQ(nv::platform::last_error(), nv::platform::kErrModNotFound);
  EXPECT_NE(missing.error_text().find("qlserial99.dll"), std::string::npos) << missing.error_text();

  Loaded upgrade("qlupgrade26.dll");
  EXPECT_EQ(upgrade.lib.symbol("SendCommand"), nullptr);
  EXPECT_EQ(nv::platform::last_error(), nv::platform::kErrProcNotFound);
  EXPECT_NE(upgrade.lib.symbol("doUpgrade"), nullptr);
}

}  // namespace
