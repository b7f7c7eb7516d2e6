// The hook layer's decisions at their edges, in-process: scripted automation objects
// registered as this process's running instances of the two classes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "norvale/platform/automation.h"
#include "norvale/serial/hook_layer.h"
#include "../platform/test_support.h"

namespace {

using nv::serial::HookLayer;
using nv::serial::replaceValue;

// The value after the tag runs up to the next space or line end, and only that text is replaced. A
// result of 1 means it was replaced; 0 means the tag is missing or the new text does not fit in
// size bytes.
TEST(ReplaceValue, Cases) {
  struct Case {
    const char* text;
    size_t size;
    const char* tag;
    const char* value;
    int result;
    const char* after;
  };
  const Case cases[] = {
      {"a Charged to 80%\r\n", 64, "Charged to ", "55%", 1, "a Charged to 55%\r\n"},
      {"serial: 12 board: 3", 64, "serial: ", "123456", 1, "serial: 123456 board: 3"},
      {"x Status: ", 64, "Status: ", "red", 1, "x Status: red"},  // tag at the very end
      {"no tag here", 64, "Status: ", "red", 0, "no tag here"},
      // 10 characters in a 16-byte buffer leave room for 5 more: a 6-character value is
      // refused even though the old value's 2 characters would be freed.
      {"serial: 12", 16, "serial: ", "12345", 1, "serial: 12345"},
      {"serial: 12", 16, "serial: ", "123456", 0, "serial: 12"},
  };
  for (const auto& c : cases) {
    // The buffer is always 64 bytes, zeroed; c.size only limits the room replaceValue is told it
    // has.
    char buffer[64] = {};
    std::strcpy(buffer, c.text);
    EXPECT_EQ(replaceValue(buffer, c.size, c.tag, c.value), c.result) << c.text;
    EXPECT_STREQ(buffer, c.after) << c.text;
  }
}

// A scripted object of either class.
struct Scripted {
  // iface must be the first member so that a Scripted* and its NvDispatch* share an address, which
  // the reinterpret_casts in kTable and scripted_invoke rely on.
  NvDispatch iface;
  // Starts at 1; TearDown checks that it is back at 1, so every reference the layer took was
  // released.
  int refs = 1;
  bool active = true;
  int32_t command_result = 10;
  std::string reply = {};
  int32_t data_result = 10;
  std::string hex = {};
  int32_t value = 0;
  int32_t value_result = 10;
};

int32_t scripted_invoke(NvDispatch* self, int32_t dispid, NvVariant* args, int32_t count, NvVariant* result);
// Add-ref and release only count on refs, and both objects share this table; scripted_invoke tells
// them apart through g_mock.
const NvDispatchTable kTable = {
    [](NvDispatch* s) -> uint32_t { return static_cast<uint32_t>(++reinterpret_cast<Scripted*>(s)->refs); },
    [](NvDispatch* s) -> uint32_t { return static_cast<uint32_t>(--reinterpret_cast<Scripted*>(s)->refs); },
    scripted_invoke};

// Frees any previous text before storing a fresh strdup copy, so an out-argument written twice
// does not leak; free on the first call receives whatever text pointer the variant already holds.
void put_text(NvVariant& v, const std::string& text) {
  free(v.text);
  v.text = strdup(text.c_str());
  v.type = NV_VT_TEXT | NV_VT_BYREF;
}

constexpr const char* kMockClass = "{00000000-0000-0000-0000-00000000000A}";
constexpr const char* kHookClass = "{00000000-0000-0000-0000-00000000000B}";
// Points at the object registered under kMockClass during a test, and is null otherwise.
Scripted* g_mock = nullptr;

// For the mock, dispid 1 answers active. Dispid 2 with two arguments writes reply into args[1] and
// returns command_result. Dispid 3 with three arguments writes hex into args[2] and its byte count
// (hex length / 2) into args[1], then returns data_result. For the hook object, any one-argument
// call returns value_result and also writes value into args[0] unless the dispid is 1. Everything
// else returns NV_E_MEMBER_NOT_FOUND.
int32_t scripted_invoke(NvDispatch* self, int32_t dispid, NvVariant* args, int32_t count, NvVariant* result) {
  auto* s = reinterpret_cast<Scripted*>(self);
  const bool mock = s == g_mock;
  if (mock && dispid == 1) {
    *result = NvVariant{NV_VT_BOOL, s->active, nullptr};
  } else if (mock && dispid == 2 && count == 2) {
    put_text(args[1], s->reply);
    *result = NvVariant{NV_VT_I4, s->command_result, nullptr};
  } else if (mock && dispid == 3 && count == 3) {
    put_text(args[2], s->hex);
    args[1].number = static_cast<int32_t>(s->hex.size() / 2);
    *result = NvVariant{NV_VT_I4, s->data_result, nullptr};
  } else if (!mock && count == 1) {
    if (dispid != 1) args[0].number = s->value;
    *result = NvVariant{NV_VT_I4, s->value_result, nullptr};
  } else {
    return NV_E_MEMBER_NOT_FOUND;
  }
  return NV_S_OK;
}

class HookEdges : public ::testing::Test {
 protected:
  // root_env_ points the system root at the temporary folder before anything is registered. Both
  // classes and both running objects must be in place before HookInit, which is given the program
  // name.
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    auto& reg = nv::platform::system_registry();
    ASSERT_EQ(nv::platform::register_class(reg, "QuilletHook.MockArmband1", kMockClass, "/nowhere.so", ""), 0u);
    ASSERT_EQ(nv::platform::register_class(reg, "QuilletHook.CmdHook4", kHookClass, "/nowhere.so", ""), 0u);
    g_mock = &mock_;
    ASSERT_EQ(nv::platform::register_active_object(kMockClass, &mock_.iface, mock_cookie_), 0u);
    ASSERT_EQ(nv::platform::register_active_object(kHookClass, &hook_.iface, hook_cookie_), 0u);
    layer_.HookInit("qlserial26");
  }
  void TearDown() override {
    nv::platform::revoke_active_object(mock_cookie_);
    nv::platform::revoke_active_object(hook_cookie_);
    EXPECT_EQ(mock_.refs, 1);
    EXPECT_EQ(hook_.refs, 1);
    g_mock = nullptr;
  }
  // Splits the line at spaces into argv_, where it stays after the call; cmdPostProcess in
  // InactiveMockThenCommandHookRules reuses the words from the previous check.
  int check(const char* line, char* out, size_t outsize) {
    std::strncpy(words_, line, sizeof words_ - 1);
    argc_ = 0;
    for (char* w = std::strtok(words_, " "); w; w = std::strtok(nullptr, " ")) argv_[argc_++] = w;
    return layer_.checkCmdStatus(argc_, argv_, out, outsize);
  }

  nvtest::TempFolder folder_;
  // Declared after folder_ so that the folder's path exists when this member is initialized.
  nvtest::ScopedEnv root_env_{"NORVALE_SYSTEM_ROOT", folder_.path().c_str()};
  Scripted mock_{{&kTable}};
  Scripted hook_{{&kTable}};
  uint32_t mock_cookie_ = 0, hook_cookie_ = 0;
  HookLayer layer_;
  char words_[128] = {};
  char* argv_[24] = {};
  int argc_ = 0;
};

// With a 16-byte out buffer, a 15-character reply fits with its terminator and gives 2. At 16
// characters the call gives -1 and leaves out empty. A command_result of 5 makes noop fail with
// -1, while retr still gives 0.
TEST_F(HookEdges, AMockReplyMustLeaveRoomForItsEnd) {
  char out[16];
  mock_.reply = std::string(15, 'r');
  EXPECT_EQ(check("noop", out, sizeof out), 2);
  EXPECT_EQ(std::string(out), mock_.reply);
  mock_.reply += 'r';
  std::strcpy(out, "old");
  EXPECT_EQ(check("noop", out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  mock_.reply = "short";
  mock_.command_result = 5;
  EXPECT_EQ(check("noop", out, sizeof out), -1);
  EXPECT_EQ(check("retr", out, sizeof out), 0) << "retrieval runs and asks cmdGetData";
}

// With the mock inactive, the command hook decides. "Serial number: 123456" is 21 characters, so
// it needs 22 bytes with its terminator; with an out size of 21 it is dropped and the result is 0.
// "ge" is not matched as "get" here.
TEST_F(HookEdges, InactiveMockThenCommandHookRules) {
  mock_.active = false;
  mock_.command_result = 0;
  char out[64] = {};
  hook_.value = 123456;
  EXPECT_EQ(check("get serial", out, sizeof out), 2);
  EXPECT_STREQ(out, "Serial number: 123456");
  EXPECT_EQ(check("get serial", out, 21), 0) << "a value text that does not fit is dropped";
  EXPECT_EQ(check("ge serial", out, sizeof out), 0);
  EXPECT_EQ(check("get", out, sizeof out), 0);
  EXPECT_EQ(check("discover 5", out, sizeof out), 3);
  EXPECT_EQ(check("get batthresh", out, sizeof out), 3);
  EXPECT_EQ(check("get charge", out, sizeof out), 3);

  std::strcpy(out, "Batthresh: 3400\r\n");
  // argc_ and argv_ still hold "get charge", the last command split. The Batthresh line is left
  // untouched under that command.
  EXPECT_EQ(layer_.cmdPostProcess(argc_, argv_, out, sizeof out), 0);
  EXPECT_STREQ(out, "Batthresh: 3400\r\n");
  hook_.value = 9;
  check("get charge", out, sizeof out);
  std::strcpy(out, "Status: green1\r\n");
  layer_.cmdPostProcess(argc_, argv_, out, sizeof out);
  // The hook's value 9, read during "get charge", replaces the status text after "Status: " by way
  // of post-processing.
  EXPECT_STREQ(out, "Status: unknown\r\n");

  mock_.command_result = -1;
  EXPECT_EQ(check("get serial", out, sizeof out), -1) << "the inactive mock refused";
}

// Hex text is turned into bytes in either case: "0aFf" gives 0x0A 0xFF, with length and total both
// 2. An odd length, a non-hex character, or five bytes for a four-byte buffer each give -1.
TEST_F(HookEdges, RetrievalDataAndItsFailures) {
  uint8_t buffer[4];
  int32_t serial = 1;
  uint32_t total = 0, length = 0;
  mock_.hex = "0aFf";
  EXPECT_EQ(layer_.cmdGetData(&serial, &total, &length, buffer, sizeof buffer), 2);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(total, 2u);
  EXPECT_EQ(buffer[0], 0x0A);
  EXPECT_EQ(buffer[1], 0xFF);
  for (const char* bad : {"0aF", "0aFg", "0102030405"}) {
    mock_.hex = bad;
    EXPECT_EQ(layer_.cmdGetData(&serial, &total, &length, buffer, sizeof buffer), -1) << bad;
  }
  mock_.hex = "00";
  mock_.data_result = -1;
  EXPECT_EQ(layer_.cmdGetData(&serial, &total, &length, buffer, sizeof buffer), -1);
  mock_.active = false;
  // An inactive mock means no retrieval data at all: 0 rather than -1.
  EXPECT_EQ(layer_.cmdGetData(&serial, &total, &length, buffer, sizeof buffer), 0);
}

// After HookCleanup, both entry points return 0 without consulting the automation objects.
TEST_F(HookEdges, NothingHappensOnceTheLayerIsCleanedUp) {
  char out[32] = {};
  layer_.HookCleanup();
  EXPECT_EQ(check("noop", out, sizeof out), 0);
  int32_t serial = 0;
  uint32_t total = 0, length = 0;
  uint8_t buffer[4];
  EXPECT_EQ(layer_.cmdGetData(&serial, &total, &length, buffer, sizeof buffer), 0);
}

TEST(HookInit, TheProgramNameKeeps99Characters) {
  HookLayer layer;
  EXPECT_STREQ(layer.program_name(), "Unknown");
  layer.HookInit(std::string(150, 'n').c_str());
  // A 150-character name is cut to its first 99 characters.
  EXPECT_EQ(std::string(layer.program_name()), std::string(99, 'n'));
}

}  // namespace
