// The hook layer of the protocol library: every command line passes through it before
// and after its handler, so that other software on the machine can take part through
// automation objects found by program identifier:
//   QuilletHook.MockArmband1  stands in for the armband (answers command lines and, while
//                             active, supplies the retrieval data);
//   QuilletHook.CmdHook4 (or the older QuilletHook.CmdHook3)  supplies the product code,
//                             serial number, charge level and status callers see, and may
//                             take over "file init", which the library then only pretends.
// Without registered objects every command runs unchanged. Objects are bound anew for
// each call and released before it returns; nothing is kept between command lines.
#pragma once
#include <cstddef>
#include <cstdint>

#include "norvale/platform/automation.h"
#include "norvale/serial/hooks.h"

namespace nv::serial {

// Result codes of the objects' methods.
inline constexpr int32_t QLH_SUCCESS = 10;
inline constexpr int32_t QLH_ERROR = -1;
// checkCmdStatus: do not run the handler; the command succeeds with what out holds.
inline constexpr int TH_PRETEND = 1;

// Dispatch ids.
enum : int32_t { kMockIsActive = 1, kMockOnCommand = 2, kMockGetData = 3 };
enum : int32_t {
  kHookOnFileInit = 1,
  kHookGetProductCode = 2,
  kHookGetSerialNumber = 3,
  kHookGetChargeLevel = 4,
  kHookGetChargeStatus = 5,
};

inline constexpr const char* kMockArmbandProgId = "QuilletHook.MockArmband1";
inline constexpr const char* kCmdHook4ProgId = "QuilletHook.CmdHook4";
inline constexpr const char* kCmdHook3ProgId = "QuilletHook.CmdHook3";

// The word that replaces the armband's charge status for a status code (1..6, else
// "unknown").
const char* charge_status_word(int32_t code);

// Replaces the value after the first `tag` in the NUL-terminated text (up to the first
// NUL, space or carriage return) by `value`, when the value is shorter than the room left
// in the size-byte buffer; 1 when replaced, 0 otherwise.
int replaceValue(char* text, size_t size, const char* tag, const char* value);

// One use of automation objects: initialises automation on the thread, binds up to two
// objects and releases everything when destroyed.
class HookBinding {
 public:
  HookBinding() { ComInit(); }
  ~HookBinding() {
    CleanupHook();
    ComCleanup();
  }
  HookBinding(const HookBinding&) = delete;
  HookBinding& operator=(const HookBinding&) = delete;

  // The mock armband (slot 0).
  bool bind_mock_armband() { return bind(0, kMockArmbandProgId); }
  // The command hook: CmdHook4 in slot 0, else CmdHook3 in slot 1.
  bool bind_command_hook() { return bind(0, kCmdHook4ProgId) || bind(1, kCmdHook3ProgId); }
  bool bound() const { return driver_[0].bound() || driver_[1].bound(); }

  // The method's result code; 0 when it cannot be called (nothing bound, the call failed,
  // no number returned). `newest_only`: only an object bound in slot 0 may answer.
  int32_t call(int32_t dispid, std::vector<nv::platform::AutoValue>& args, bool newest_only = false);
  // IsActive of the mock armband; false when it cannot be asked.
  bool is_active();

  void CleanupHook();

 private:
  void ComInit();
  void ComCleanup();
  bool bind(int slot, const char* progid);

  bool com_initialised_ = false;
  nv::platform::AutoObject driver_[2];
};

class HookLayer final : public CommandHooks {
 public:
  void init(const char* name) override { HookInit(name); }
  void cleanup() override { HookCleanup(); }
  int check(int argc, char** argv, char* out, size_t outsize) override { return checkCmdStatus(argc, argv, out, outsize); }
  int post_process(int argc, char** argv, char* out, size_t outsize) override {
    return cmdPostProcess(argc, argv, out, outsize);
  }
  int get_data(int32_t* serial, uint32_t* total, uint32_t* length, uint8_t* buffer, size_t capacity) override {
    return cmdGetData(serial, total, length, buffer, capacity);
  }

  void HookInit(const char* name);
  void HookCleanup() { enabled_ = false; }
  int checkCmdStatus(int argc, char** argv, char* out, size_t outsize);
  int cmdPostProcess(int argc, char** argv, char* out, size_t outsize);
  int cmdGetData(int32_t* serial, uint32_t* total, uint32_t* length, uint8_t* buffer, size_t capacity);

  const char* program_name() const { return program_name_; }
  int64_t pretend_time() const { return pretend_time_; }

 private:
  // OnCommand of a bound mock armband, its reply put into out: 2, or -1 when it failed or
  // does not fit; `other` for any result but 10 and -1 (step 4 goes on then).
  static int mock_answer(HookBinding& mock, const char* command, char* out, size_t outsize, bool refuse_other);
  static int hook_value_reply(int32_t dispid, const char* format, char* out, size_t outsize);

  bool enabled_ = false;
  char program_name_[100] = "Unknown";
  int64_t pretend_time_ = 0;
};

}  // namespace nv::serial
