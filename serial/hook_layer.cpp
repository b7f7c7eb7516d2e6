/*
 * Decides for each tokenized command line whether it runs against the device, is answered or
 * refused by an automation "mock armband" object, or runs and then has values in its reply
 * replaced by numbers from a command-hook object. HookBinding binds automation drivers by ProgID
 * into two slots and invokes methods by dispatch id; HookLayer makes a fresh binding for each
 * query. checkCmdStatus classifies a line before it runs, cmdPostProcess rewrites a reply already
 * produced, and cmdGetData lets an active mock supply retrieval data. All three pass through while
 * enabled_ is false, which holds until HookInit sets it. pretend_time_ links a taken-over "file
 * init" to a following "set epoch".
 */
#include "norvale/serial/hook_layer.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "norvale/platform/clock.h"
#include "norvale/stored/stored_export.h"

namespace nv::serial {

using nv::platform::AutoValue;

namespace {

// An empty prefix matches every word.
bool begins_with(const char* word, const char* prefix) { return std::strncmp(word, prefix, std::strlen(prefix)) == 0; }

void empty_reply(char* out, size_t outsize) {
  if (outsize > 0) out[0] = '\0';
}

}  // namespace

// Codes 1 to 6 have words; any other code, including 0 and negatives, gives "unknown".
const char* charge_status_word(int32_t code) {
  switch (code) {
    case 1: return "green3";
    case 2: return "green2";
    case 3: return "green1";
    case 4: return "amber";
    case 5: return "red";
    case 6: return "missing";
    default: return "unknown";
  }
}

// Replaces the value after the first occurrence of tag, up to the next space or CR, in place. For
// example, "Charged to 80% \r\n" with value "95%" becomes "Charged to 95% \r\n". Returns 0 and
// leaves the text unchanged when the tag is missing.
int replaceValue(char* text, size_t size, const char* tag, const char* value) {
  char* at = std::strstr(text, tag);
  if (!at) return 0;
  char* old_value = at + std::strlen(tag);
  char* old_end = old_value + std::strcspn(old_value, " \r");
  size_t length = std::strlen(text);
  size_t value_length = std::strlen(value);
  // The room the old value frees is not counted: a value that would only fit in it is
  // still refused.
  if (value_length >= size - length) return 0;
  // memmove handles the overlapping move of the tail, and the +1 carries the terminator.
  std::memmove(old_value + value_length, old_end, std::strlen(old_end) + 1);
  std::memcpy(old_value, value, value_length);
  return 1;
}

// ---------------------------------------------------------------------------------------

void HookBinding::ComInit() { com_initialised_ = nv::platform::automation_initialize() == 0; }

// Uninitializes only after a successful ComInit and then clears the flag, so a second call does
// nothing.
void HookBinding::ComCleanup() {
  if (com_initialised_) nv::platform::automation_uninitialize();
  com_initialised_ = false;
}

void HookBinding::CleanupHook() {
  driver_[0].release();
  driver_[1].release();
}

// Resolves the ProgID to a CLSID and prefers an instance that is already running, creating one
// only when none is. A missing registry or an unknown ProgID gives false.
bool HookBinding::bind(int slot, const char* progid) {
  nv::platform::Registry* reg = nv::platform::class_registry();
  std::string clsid;
  if (!reg || nv::platform::clsid_from_progid(*reg, progid, clsid) != 0) return false;
  nv::platform::AutoObject& driver = driver_[slot];
  if (nv::platform::get_active_object(clsid, driver) == 0) return true;
  return nv::platform::create_instance(*reg, clsid, driver) == 0;
}

// Slot 0 is used when bound; otherwise slot 1 is used unless newest_only is set. A missing driver,
// a failed invoke and a non-number result all return 0.
int32_t HookBinding::call(int32_t dispid, std::vector<AutoValue>& args, bool newest_only) {
  nv::platform::AutoObject* driver = driver_[0].bound() ? &driver_[0] : newest_only ? nullptr : &driver_[1];
  if (!driver || !driver->bound()) return 0;
  AutoValue result;
  if (driver->invoke(dispid, args, &result) != NV_S_OK) return 0;
  return result.kind == AutoValue::Kind::Number ? result.number : 0;
}

// Only slot 0 is asked. The mock counts as active only when it returns a non-zero number; an empty
// or text result counts as inactive.
bool HookBinding::is_active() {
  std::vector<AutoValue> none;
  AutoValue result;
  if (!driver_[0].bound() || driver_[0].invoke(kMockIsActive, none, &result) != NV_S_OK) return false;
  return result.kind != AutoValue::Kind::Empty && result.kind != AutoValue::Kind::Text && result.number != 0;
}

// ---------------------------------------------------------------------------------------

void HookLayer::HookInit(const char* name) {
  // The name is truncated to the buffer, and a null name is stored as empty.
  std::snprintf(program_name_, sizeof program_name_, "%s", name ? name : "");
  enabled_ = true;
}

// Sends the line and receives the reply through the by-reference text argument. A successful reply
// is copied only if it fits with its terminator; otherwise out is emptied and the line refused.
// QLH_ERROR always refuses, and any other result refuses only when refuse_other is set.
int HookLayer::mock_answer(HookBinding& mock, const char* command, char* out, size_t outsize, bool refuse_other) {
  std::vector<AutoValue> args{AutoValue::in_text(command), AutoValue::ref_text()};
  int32_t result = mock.call(kMockOnCommand, args);
  if (result == QLH_SUCCESS) {
    const std::string& reply = args[1].text;
    if (reply.size() < outsize) {
      std::memcpy(out, reply.c_str(), reply.size() + 1);
      return CommandHooks::kAnswered;
    }
    empty_reply(out, outsize);
    return CommandHooks::kRefuse;
  }
  if (result == QLH_ERROR || refuse_other) {
    empty_reply(out, outsize);
    return CommandHooks::kRefuse;
  }
  return CommandHooks::kRun;
}

// For example, a product code of 1234 answers "Product code: 1234". Any failure, including a reply
// too long for out, lets the real command run.
int HookLayer::hook_value_reply(int32_t dispid, const char* format, char* out, size_t outsize) {
  HookBinding hook;
  if (!hook.bind_command_hook()) return CommandHooks::kRun;
  std::vector<AutoValue> args{AutoValue::ref_number(0)};
  if (hook.call(dispid, args) != QLH_SUCCESS) return CommandHooks::kRun;
  char text[64];
  int n = std::snprintf(text, sizeof text, format, static_cast<int>(args[0].number));
  if (n < 0 || static_cast<size_t>(n) >= outsize) return CommandHooks::kRun;
  std::memcpy(out, text, static_cast<size_t>(n) + 1);
  return CommandHooks::kAnswered;
}

int HookLayer::checkCmdStatus(int argc, char** argv, char* out, size_t outsize) {
  if (!enabled_) return CommandHooks::kRun;
  std::string command;
  // The words are rejoined with single spaces, so the mock sees normalized spacing rather than the
  // typed line.
  for (int i = 0; i < argc; ++i) {
    if (i) command += ' ';
    command += argv[i];
  }
  const bool retrieve = argc >= 1 && begins_with(argv[0], "ret");

  {
    HookBinding mock;
    // An active mock takes over every line except retrieval, and anything but success is refused.
    if (mock.bind_mock_armband() && mock.is_active()) {
      // Retrieval runs, and takes its data from the mock armband (cmdGetData).
      if (retrieve) return CommandHooks::kRun;
      return mock_answer(mock, command.c_str(), out, outsize, true);
    }
  }
  if (!retrieve) {
    // A mock armband that is not active may still answer a line, or refuse it.
    HookBinding mock;
    mock.bind_mock_armband();
    int answer = mock_answer(mock, command.c_str(), out, outsize, false);
    if (answer != CommandHooks::kRun) return answer;
  }

  if (argc < 1) return CommandHooks::kRun;
  const char* word = argv[0];
  // "discover" runs on the device, and its reply is then edited by cmdPostProcess.
  if (std::strcmp(word, "discover") == 0) return CommandHooks::kRunThenPost;
  if (argc < 2) return CommandHooks::kRun;
  const char* second = argv[1];
  const bool get = std::strcmp(word, "get") == 0;
  if (get && begins_with(second, "pr")) return hook_value_reply(kHookGetProductCode, "Product code: %d", out, outsize);
  if (get && begins_with(second, "ser")) return hook_value_reply(kHookGetSerialNumber, "Serial number: %d", out, outsize);
  if (std::strcmp(word, "file") == 0 && std::strcmp(second, "init") == 0) {
    int32_t result = 0;
    {
      HookBinding hook;
      if (hook.bind_command_hook()) {
        std::vector<AutoValue> args{AutoValue::in_text(program_name_)};
        result = hook.call(kHookOnFileInit, args);
      }
    }
    // A failed "file init" stores 0, which also clears any earlier window.
    pretend_time_ = result == QLH_SUCCESS ? nv::platform::system_time_seconds() : 0;
    return result == QLH_SUCCESS ? TH_PRETEND : CommandHooks::kRun;
  }
  if (std::strcmp(word, "set") == 0 && std::strcmp(second, "epoch") == 0) {
    // Only a "file init" that was taken over starts the window (a zero pretend time on a
    // clock past 2038 would otherwise look recent when compared in 32 bits).
    const int32_t since = static_cast<int32_t>(static_cast<uint32_t>(nv::platform::system_time_seconds()) -
                                               static_cast<uint32_t>(pretend_time_));
    // For example, a "file init" taken over at t=1000 makes a "set epoch" at t=1020 (since is 20)
    // pretend, while one at t=1040 runs. The window is consumed either way.
    const bool pretend = pretend_time_ != 0 && since < 30;
    pretend_time_ = 0;
    return pretend ? TH_PRETEND : CommandHooks::kRun;
  }
  if (get && begins_with(second, "bat")) return CommandHooks::kRunThenPost;
  if (get && begins_with(second, "cha")) return CommandHooks::kRunThenPost;
  return CommandHooks::kRun;
}

int HookLayer::cmdPostProcess(int argc, char** argv, char* out, size_t outsize) {
  // Always returns 0, so the command's success does not depend on whether any value was replaced.
  if (!enabled_ || argc < 1) return 0;
  const char* word = argv[0];
  const bool get = std::strcmp(word, "get") == 0 && argc >= 2;
  const bool discover = std::strcmp(word, "discover") == 0;
  const bool battery = get && begins_with(argv[1], "bat");
  const bool charge = get && !battery && begins_with(argv[1], "cha");
  if (!discover && !battery && !charge) return 0;

  HookBinding hook;
  if (!hook.bind_command_hook()) return 0;
  char text[32];
  auto value = [&](int32_t dispid, bool newest_only, int32_t& number) {
    std::vector<AutoValue> args{AutoValue::ref_number(0)};
    if (hook.call(dispid, args, newest_only) != QLH_SUCCESS) return false;
    number = args[0].number;
    return true;
  };
  int32_t number = 0;
  if (discover) {
    // Product code and serial may come from either driver slot, but charge values come only from
    // slot 0, because newest_only is passed as true for them.
    if (value(kHookGetProductCode, false, number)) {
      std::snprintf(text, sizeof text, "%d", static_cast<int>(number));
      replaceValue(out, outsize, "productcode: ", text);
    }
    if (value(kHookGetSerialNumber, false, number)) {
      std::snprintf(text, sizeof text, "%d", static_cast<int>(number));
      replaceValue(out, outsize, "serial: ", text);
    }
  } else if (battery) {
    if (value(kHookGetChargeLevel, true, number)) {
      // For example, 87 becomes "87%".
      std::snprintf(text, sizeof text, "%d%%", static_cast<int>(number));
      replaceValue(out, outsize, "Charged to ", text);
    }
  } else if (value(kHookGetChargeStatus, true, number)) {
    replaceValue(out, outsize, "Status: ", charge_status_word(number));
  }
  return 0;
}

int HookLayer::cmdGetData(int32_t* serial, uint32_t* total, uint32_t* length, uint8_t* buffer, size_t capacity) {
  if (!enabled_) return CommandHooks::kReadArmband;
  HookBinding mock;
  if (!mock.bind_mock_armband() || !mock.is_active()) return CommandHooks::kReadArmband;
  std::vector<AutoValue> args{AutoValue::ref_number(*serial), AutoValue::ref_number(static_cast<int32_t>(*total)),
                              AutoValue::ref_text()};
  // The mock receives the current serial and total and may change both.
  if (mock.call(kMockGetData, args) != QLH_SUCCESS) return CommandHooks::kDataFailed;
  *serial = args[0].number;
  *total = static_cast<uint32_t>(args[1].number);
  size_t decoded = capacity;
  // decoded goes in holding the buffer capacity and is read back as the decoded length. serial and
  // total are already updated when decoding fails.
  if (nv::stored::decode_hex(args[2].text.c_str(), buffer, &decoded) != 0) return CommandHooks::kDataFailed;
  *length = static_cast<uint32_t>(decoded);
  return CommandHooks::kDataSupplied;
}

}  // namespace nv::serial
