// Automation through the system's own: a running object offered through the running
// object table and called back through IDispatch with every kind of argument, and the
// lookups that find nothing (a program identifier or class that is not registered, a
// server that does not load) with the codes the emulated automation gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "norvale/automation.h"
#include "norvale/platform/automation.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/registry.h"
#include "wine_support.h"

namespace {

using namespace nv::platform;
using nvtest::Apartment;

// Method 1 answers true; 2 (text in, text in/out) writes "<in> back" and answers 10;
// 3 (number in/out, number out, text out) adds one to the first, writes 77 and "0A1b",
// answers 10. Anything else is no member.
struct Scripted {
  NvDispatch iface;
  int refs = 1;
  std::string seen;
};
const NvDispatchTable kScriptedTable = {
    [](NvDispatch* self) -> uint32_t { return static_cast<uint32_t>(++reinterpret_cast<Scripted*>(self)->refs); },
    [](NvDispatch* self) -> uint32_t { return static_cast<uint32_t>(--reinterpret_cast<Scripted*>(self)->refs); },
    [](NvDispatch* self, int32_t dispid, NvVariant* args, int32_t count, NvVariant* result) -> int32_t {
      auto* object = reinterpret_cast<Scripted*>(self);
      auto set_text = [](NvVariant& v, const std::string& text) {
        std::free(v.text);
        v.text = static_cast<char*>(std::malloc(text.size() + 1));
        std::memcpy(v.text, text.c_str(), text.size() + 1);
        v.type = NV_VT_TEXT | NV_VT_BYREF;
      };
      if (dispid == 1 && count == 0) {
        *result = NvVariant{NV_VT_BOOL, 1, nullptr};
      } else if (dispid == 2 && count == 2 && args[0].type == NV_VT_TEXT && args[1].type == (NV_VT_TEXT | NV_VT_BYREF)) {
        object->seen = std::string(args[0].text) + "|" + (args[1].text ? args[1].text : "");
        set_text(args[1], std::string(args[0].text) + " back");
        *result = NvVariant{NV_VT_I4, 10, nullptr};
      } else if (dispid == 3 && count == 3 && (args[0].type & NV_VT_BYREF) && (args[1].type & NV_VT_BYREF)) {
        object->seen = std::to_string(args[0].number);
        args[0].number += 1;
        args[1].number = 77;
        set_text(args[2], "0A1b");
        *result = NvVariant{NV_VT_I4, 10, nullptr};
      } else {
        return NV_E_MEMBER_NOT_FOUND;
      }
      return NV_S_OK;
    }};

constexpr const char kClass[] = "{3F1C2D4E-5A6B-4C7D-8E9F-A0B1C2D3E4F5}";

TEST(WinAutomation, ARunningObjectIsCalledThroughTheSystemWithEveryKindOfArgument) {
  Apartment apartment;
  ASSERT_TRUE(apartment.initialised);
  Scripted object{{&kScriptedTable}, 1, {}};
  uint32_t cookie = 0;
  ASSERT_EQ(register_active_object(kClass, &object.iface, cookie), 0u);
  {
    AutoObject driver;
    ASSERT_EQ(get_active_object(kClass, driver), 0u);
    ASSERT_TRUE(driver.bound());

    std::vector<AutoValue> none;
    AutoValue result;
    ASSERT_EQ(driver.invoke(1, none, &result), NV_S_OK);
    EXPECT_EQ(result.kind, AutoValue::Kind::Bool);
    EXPECT_EQ(result.number, 1);

    // Arguments keep their order; texts cross as UTF-16 and come back as UTF-8.
    std::vector<AutoValue> texts{AutoValue::in_text("Grüße, 7"), AutoValue::ref_text()};
    ASSERT_EQ(driver.invoke(2, texts, &result), NV_S_OK);
    EXPECT_EQ(object.seen, "Grüße, 7|");
    EXPECT_EQ(texts[1].kind, AutoValue::Kind::Text);
    EXPECT_EQ(texts[1].text, "Grüße, 7 back");
    EXPECT_EQ(result.kind, AutoValue::Kind::Number);
    EXPECT_EQ(result.number, 10);

    std::vector<AutoValue> refs{AutoValue::ref_number(-5), AutoValue::ref_number(0), AutoValue::ref_text()};
    ASSERT_EQ(driver.invoke(3, refs, &result), NV_S_OK);
    EXPECT_EQ(object.seen, "-5");
    EXPECT_EQ(refs[0].number, -4);
    EXPECT_EQ(refs[1].number, 77);
    EXPECT_EQ(refs[2].text, "0A1b");

    EXPECT_EQ(driver.invoke(9, none, &result), NV_E_MEMBER_NOT_FOUND);
  }
  EXPECT_EQ(object.refs, 2) << "the table's own reference only";
  ASSERT_EQ(revoke_active_object(cookie), 0u);
  EXPECT_EQ(object.refs, 1) << "every reference taken was given back";

  AutoObject gone;
  EXPECT_EQ(get_active_object(kClass, gone), kErrFileNotFound);
  EXPECT_FALSE(gone.bound());
  EXPECT_EQ(revoke_active_object(cookie), kErrInvalidParameter);
}

// Lookups that find nothing: a program identifier or class that is not registered, a class
// whose server is missing, and one whose server is no automation server (a system library
// without the entry point): the codes of the emulated automation, the loader's for a server.
TEST(WinAutomation, LookupsThatFindNothingGiveTheEmulatedCodes) {
  Apartment apartment;
  ASSERT_NE(class_registry(), nullptr);
  Registry& reg = *class_registry();
  std::string unchanged = "unchanged";
  EXPECT_EQ(clsid_from_progid(reg, "QuilletHook.NotThere1", unchanged), kErrFileNotFound);
  EXPECT_EQ(unchanged, "unchanged");
  EXPECT_EQ(clsid_from_progid(reg, "", unchanged), kErrInvalidParameter);
  EXPECT_EQ(clsid_from_progid(reg, "Quillet\\Hook", unchanged), kErrInvalidParameter);
  for (const char* id : {"{00000000-0000-0000-0000-0000000000AB}", "not a class", "QuilletHook.MockArmband1", ""}) {
    SCOPED_TRACE(id);
    AutoObject driver;
    EXPECT_EQ(create_instance(reg, id, driver), kErrFileNotFound);
    EXPECT_EQ(get_active_object(id, driver), kErrFileNotFound);
    EXPECT_FALSE(driver.bound());
  }

  const struct {
    const char* progid;
    const char* clsid;
    const char* library;
    uint32_t code;
  } cases[] = {
      {"NvAutomationTest.Missing", "{3F1C2D4E-5A6B-4C7D-8E9F-A0B1C2D3E401}", "C:\\nowhere\\nvmissing.dll",
       kErrModNotFound},
      {"NvAutomationTest.NoEntry", "{3F1C2D4E-5A6B-4C7D-8E9F-A0B1C2D3E402}", "kernel32.dll", kErrProcNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.progid);
    ASSERT_EQ(register_class(reg, c.progid, c.clsid, c.library, ""), 0u);
    std::string clsid;
    ASSERT_EQ(clsid_from_progid(reg, c.progid, clsid), 0u);
    EXPECT_EQ(clsid, c.clsid);
    AutoObject driver;
    EXPECT_EQ(create_instance(reg, clsid, driver), c.code);
    EXPECT_FALSE(driver.bound());
    ASSERT_EQ(unregister_class(reg, c.progid), 0u);
    EXPECT_EQ(clsid_from_progid(reg, c.progid, clsid), kErrFileNotFound);
    EXPECT_EQ(reg_open_key(reg, std::string("HKEY_CLASSES_ROOT\\CLSID\\") + c.clsid), kErrFileNotFound);
  }
}

}  // namespace
