// The hook layer of the protocol DLL over the system's automation: the stand-in armband
// and the command hook registered with regsvr32 answer through qlserial26.dll in place of
// the virtual armband on COM7 (the scenarios of the Linux hook tests), a class that is not
// registered or whose server does not load leaves every command as the armband answers
// it, and regsvr32 /u takes the registration away again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "norvale/armband.h"
#include "norvale/automation.h"
#include "norvale/platform/automation.h"
#include "norvale/platform/dynlib.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/registry.h"
#include "norvale/platform/temp_dir.h"
#include "../../hookobj/server.h"
#include "wine_support.h"

namespace {

using namespace nv::platform;

class WineHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(apartment_.initialised);
    ASSERT_TRUE(serial_.load("qlserial26.dll")) << serial_.error_text();
    send_ = serial_.function<decltype(&SendCommand)>("SendCommand");
    ASSERT_NE(send_, nullptr);
    remove_all();
    plain_serial_ = send("get serial");
    ASSERT_EQ(plain_serial_.rfind("Serial", 0), 0u) << plain_serial_;
  }
  void TearDown() override { remove_all(); }

  // The server registered as its installer would, then given a configuration (with a call
  // log) in its class key.
  void enroll(const char* dll, const nv::platform::ServedClass& served, const std::string& config) {
    ASSERT_EQ(regsvr32("", dll), 0);
    const std::string file = temp_dir() + "nvhook-" + served.progid + ".conf";
    std::string log;  // backslashes are escapes in the file
    for (char c : log_) log += c == '\\' ? std::string("\\\\") : std::string(1, c);
    std::ofstream(file, std::ios::binary) << config << "\nlog = " << log << "\n";
    ASSERT_EQ(reg_set_value(system_registry(), std::string("HKEY_CLASSES_ROOT\\CLSID\\") + served.clsid, "ConfigFile",
                            RegValue::string(file)),
              0u);
  }
  static int regsvr32(const std::string& options, const char* dll) {
    const std::string command = "regsvr32 /s " + options + " \"" + folder_of(program_path()) + dll + "\"";
    return std::system(command.c_str());
  }
  // Without a program each (regsvr32 /u is tested once: it starts slowly under Wine).
  void remove_all() {
    for (const char* progid : {"QuilletHook.MockArmband1", "QuilletHook.CmdHook4", "QuilletHook.CmdHook3"}) {
      unregister_class(system_registry(), progid);
    }
    std::ofstream(log_, std::ios::trunc);
  }
  std::string calls() {
    std::ifstream file(log_, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    file.close();
    std::ofstream(log_, std::ios::trunc);
    return text.str();
  }
  std::string send(const std::string& line, int32_t* result = nullptr) {
    std::string out(1 << 16, '\0');
    const int32_t r = send_("COM7", 14, 0xFFFFFFFF, 0, nullptr, line.c_str(), out.data(),
                            static_cast<uint32_t>(out.size() - 1));
    if (result) *result = r;
    return r >= 0 ? std::string(out.c_str()) : "<" + std::to_string(r) + ">";
  }

  nvtest::Apartment apartment_;
  DynamicLibrary serial_;
  decltype(&SendCommand) send_ = nullptr;
  std::string plain_serial_;
  const std::string log_ = temp_dir() + "nvhook-calls.log";
};

TEST_F(WineHooks, AnActiveMockArmbandAnswersEveryLineAndGoesWithRegsvr32U) {
  enroll("nvmockarmband.dll", nv::hookobj::kMockArmbandClass,
         "active = yes\nreply get serial = Serial: 77\\r\\n\nresult noop = 5\nreply file size = FILE: mocked\\r\\n\n"
         "data-hex = 0102zz");
  EXPECT_EQ(send("get serial"), "Serial: 77\r\n");
  EXPECT_EQ(send("file size"), "FILE: mocked\r\n");
  int32_t r = 0;
  send("noop", &r);
  EXPECT_EQ(r, -1) << "a result other than 10 from an active mock fails the command";
  send("get battery", &r);
  EXPECT_EQ(r, -1) << "a line the mock does not answer (result 0) fails too";
  // Retrieval takes its data from the stand-in, which cannot be decoded here.
  EXPECT_EQ(send("retrieve", &r), "<-1>");
  EXPECT_EQ(calls(), "IsActive\nOnCommand get serial\nIsActive\nOnCommand file size\nIsActive\nOnCommand noop\n"
                     "IsActive\nOnCommand get battery\nIsActive\nIsActive\nGetData\n");

  ASSERT_EQ(regsvr32("/u", "nvmockarmband.dll"), 0);
  std::string clsid;
  EXPECT_EQ(clsid_from_progid(*class_registry(), "QuilletHook.MockArmband1", clsid), kErrFileNotFound);
  EXPECT_EQ(reg_open_key(system_registry(), std::string("HKEY_CLASSES_ROOT\\CLSID\\") + nv::hookobj::kMockArmbandClsid),
            kErrFileNotFound);
  EXPECT_EQ(send("get serial"), plain_serial_);
  EXPECT_EQ(calls(), "");
}

TEST_F(WineHooks, AnInactiveMockArmbandMayStillAnswerOrRefuse) {
  enroll("nvmockarmband.dll", nv::hookobj::kMockArmbandClass,
         "active = no\nreply noop = mocked\\r\\n\nresult file size = -1\nresult get serial = 7");
  EXPECT_EQ(send("noop"), "mocked\r\n");
  int32_t r = 0;
  send("file size", &r);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(send("get serial"), plain_serial_) << "result 7: the armband answers";
}

TEST_F(WineHooks, TheCommandHookReplacesWhatCallersSee) {
  enroll("nvcmdhook.dll", nv::hookobj::kCmdHook4Class,
         "serial-number = 123456\nproduct-code = 42\ncharge-level = 55\ncharge-status = 9\nfile-init = yes");
  EXPECT_EQ(send("get serial"), "Serial number: 123456");
  EXPECT_EQ(send("get productcode"), "Product code: 42");
  const std::string battery = send("get battery");
  ASSERT_NE(battery.find("Charged to"), std::string::npos) << battery;
  EXPECT_EQ(battery.substr(battery.find("Charged to")), "Charged to 55%\r\n");
  EXPECT_EQ(send("get charge"), "Status: unknown\r\n");
  EXPECT_EQ(send("ge serial"), plain_serial_) << "the command word spelled out in full only";
  calls();
  EXPECT_EQ(send("file init"), "");
  EXPECT_EQ(calls(), "OnFileInit qlserial26\n");

  // Without CmdHook4 the older hook answers, which has no charge methods.
  ASSERT_EQ(unregister_class(system_registry(), "QuilletHook.CmdHook4"), 0u);
  ASSERT_EQ(reg_set_value(system_registry(), std::string("HKEY_CLASSES_ROOT\\CLSID\\") + nv::hookobj::kCmdHook3Clsid,
                          "ConfigFile", RegValue::string(temp_dir() + "nvhook-QuilletHook.CmdHook4.conf")),
            0u);
  EXPECT_EQ(send("get serial"), "Serial number: 123456");
  const std::string older = send("get battery");
  EXPECT_EQ(older.find("Charged to 55%"), std::string::npos) << older;
}

// A program identifier naming a class whose server is missing, or is no automation server:
// no hook, every command as the armband answers it.
TEST_F(WineHooks, AServerThatDoesNotLoadLeavesCommandsUnchanged) {
  Registry& reg = system_registry();
  const std::string battery = send("get battery");
  ASSERT_EQ(register_class(reg, "QuilletHook.MockArmband1", nv::hookobj::kMockArmbandClsid,
                           "C:\\nowhere\\nvmockarmband.dll", ""),
            0u);
  ASSERT_EQ(register_class(reg, "QuilletHook.CmdHook4", nv::hookobj::kCmdHook4Clsid, "kernel32.dll", ""), 0u);
  EXPECT_EQ(send("get serial"), plain_serial_);
  EXPECT_EQ(send("get battery").substr(0, battery.find("Charged to")), battery.substr(0, battery.find("Charged to")));
  EXPECT_EQ(unregister_class(reg, "QuilletHook.MockArmband1"), 0u);
  EXPECT_EQ(unregister_class(reg, "QuilletHook.CmdHook4"), 0u);
}

// An object this process offers as the running instance of the stand-in's class: the
// protocol DLL (another module) finds it through the system before it would load a server.
struct RunningMock {
  NvDispatch iface;
  int refs;
  int commands;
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
        const char reply[] = "from the running object\r\n";
        std::free(args[1].text);
        args[1].text = static_cast<char*>(std::malloc(sizeof reply));
        std::memcpy(args[1].text, reply, sizeof reply);
        args[1].type = NV_VT_TEXT | NV_VT_BYREF;
        *result = NvVariant{NV_VT_I4, 10, nullptr};
      } else {
        return NV_E_MEMBER_NOT_FOUND;
      }
      return NV_S_OK;
    }};

TEST_F(WineHooks, ARunningObjectOfThisProcessIsFoundFirst) {
  const std::string plain = send("noop");
  ASSERT_EQ(register_class(system_registry(), "QuilletHook.MockArmband1", "{00000000-0000-0000-0000-0000000000AB}",
                           "C:\\nowhere\\not-there.dll", ""),
            0u);
  RunningMock mock{{&kRunningTable}, 1, 0};
  uint32_t cookie = 0;
  ASSERT_EQ(register_active_object("{00000000-0000-0000-0000-0000000000AB}", &mock.iface, cookie), 0u);
  EXPECT_EQ(send("noop"), "from the running object\r\n");
  EXPECT_EQ(mock.commands, 1);
  EXPECT_EQ(mock.refs, 2) << "every reference the library took was given back";
  ASSERT_EQ(revoke_active_object(cookie), 0u);
  EXPECT_EQ(mock.refs, 1);
  EXPECT_EQ(send("noop"), plain) << "revoked: the class's server does not load, so there is no hook";
  EXPECT_EQ(unregister_class(system_registry(), "QuilletHook.MockArmband1"), 0u);
}

}  // namespace
