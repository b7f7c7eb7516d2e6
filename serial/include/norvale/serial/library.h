// One loaded protocol library: its link to the armband, the caches it keeps of the armband
// and of the command lines before, the reply area, and the call lock that every entry path
// (the exported functions, the Java natives) takes. Command handlers get a CommandContext
// of it, never the library. The exported entry points hold one instance; tests make their
// own.
//
// Nothing costly happens at construction: the reply area, the command table and the hook
// layer are made when a call first needs them, and the link starts its reader thread when
// a port is opened.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "norvale/armband.h"
#include "norvale/link/link.h"
#include "norvale/platform/zeroed_pages.h"
#include "norvale/serial/command_context.h"
#include "norvale/serial/command_state.h"
#include "norvale/serial/generation.h"
#include "norvale/serial/hooks.h"
#include "norvale/serial/params.h"

namespace nv::serial {

// How a call ended. Only the exported functions turn it into their fixed result codes
// (result_code below), so that inside no two meanings share one number.
enum class CallStatus : uint8_t {
  Done,           // value: the reply length or the entry count
  Stopped,        // value: the index of the entry that stopped a command list
  CommandFailed,
  PortNotOpened,
  NoCallback,
  ReplyTooLong,
  OutOfMemory,
  Reentered,      // called from inside one of its own calls (a progress callback)
};

struct CallResult {
  CallStatus status = CallStatus::Done;
  int32_t value = 0;
};

// The result codes of the armband interface (norvale/armband.h).
constexpr int32_t result_code(CallResult r) {
  switch (r.status) {
    case CallStatus::Done:
    case CallStatus::Stopped: return r.value;
    case CallStatus::CommandFailed:
    case CallStatus::Reentered: return -1;
    case CallStatus::PortNotOpened: return -2;
    case CallStatus::NoCallback: return -3;
    case CallStatus::ReplyTooLong:
    case CallStatus::OutOfMemory: return -4;
  }
  return -1;
}

class ProtocolLibrary {
 public:
  static constexpr size_t kReplyBufferSize = kReplyAreaSize;
  static constexpr size_t kMaxPortName = nv::link::Link::kMaxPortName;
  static constexpr uint32_t kBaud = 921600;
  static constexpr int kMaxWords = 24;
  static constexpr size_t kLineSize = 128;
  static constexpr size_t kBannerSize = 48;
  // Cleared at the start of the reply area once a reply has been handed over, so that the
  // next count starts from an empty text.
  static constexpr size_t kReplyClearedAfterCopy = 20;

  explicit ProtocolLibrary(const GenerationTraits& traits, Console console = {});
  ~ProtocolLibrary();
  ProtocolLibrary(const ProtocolLibrary&) = delete;
  ProtocolLibrary& operator=(const ProtocolLibrary&) = delete;

  // Holds the library for one call through an entry path. Callers on other threads wait
  // their turn; a call made from inside a call on the same thread (from a progress
  // callback) is not granted, with the platform's last error kErrBusy, where waiting would
  // never end.
  class Call {
   public:
    explicit Call(ProtocolLibrary& lib);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    bool granted() const { return lock_.owns_lock(); }

   private:
    ProtocolLibrary& lib_;
    std::unique_lock<std::mutex> lock_;
  };

  // Entry points (meanings as in norvale/armband.h; result_code() gives the number). Each
  // holds a Call for its whole run; a call that is not granted ends with Reentered.
  CallResult send_command(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                          ProgressCallback callback, const char* command, char* out, uint32_t outlen);
  CallResult send_commands(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                           ProgressCallback callback, CommandList* list);
  CallResult debug_armband(const char* port, uint32_t myaddr, uint32_t hisaddr, ProgressCallback callback);
  CallResult debug_stream(int32_t first, int32_t enable, int32_t third, ProgressCallback callback);

  // What an entry path does while it holds a Call (and what a test does on an instance of
  // its own).

  // The link, opened at most once; a second open while open succeeds at once.
  bool open_port(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium, uint32_t baud);
  void close_port();
  bool port_open() const { return link_.is_open(); }
  // Why the last open failed.
  nv::link::LinkError open_error() const { return open_error_; }
  nv::link::PacketLayer& packets() { return link_.packets(); }

  // The interpreter.
  int cui_execute(const char* line, char* out, size_t outsize);
  const CommandRow* cui_lookup(const char* line);
  int cui_tokenize(const char* line);  // the word count; words in argv()
  char** argv() { return argv_; }
  const std::vector<CommandRow>& commands();

  // One command block out, its reply in; 0 or -1 (timeout_flag() tells a time-out).
  int exchange(uint8_t* command, uint8_t* reply, uint32_t delay_ms);
  // The trace of a block into dst, or onto the console when dst is null; -1 for no block.
  int crb_dump(const uint8_t* block, char* dst, size_t size);

  // Progress of long commands, scaled into the current sub-range.
  int progress_report(int32_t done, int32_t percent, const char* text, int32_t reserved) {
    return progress_.report(done, percent, text, reserved);
  }
  void progress_range(int32_t low, int32_t high) { progress_.range(low, high); }
  void register_callback(ProgressCallback callback) { progress_.register_callback(callback); }
  // The Java host's progress method, told first while set (by the Java natives).
  void set_java_progress(std::function<void(int32_t percent)> sink) { progress_.set_java_sink(std::move(sink)); }

  // The reply area of kReplyBufferSize bytes (null when it cannot be had) and the length
  // of the text in it.
  char* reply_buffer();
  size_t reply_length();

  bool timeout_flag() const { return outcome_.timed_out; }
  int last_status() const { return outcome_.last_status; }
  uint8_t last_id() const { return link_.last_id(); }
  const GenerationTraits& traits() const { return traits_; }
  const Console& console() const { return console_; }

  // The seam for other software on the machine (the hook layer unless replaced).
  void set_hooks(std::unique_ptr<CommandHooks> hooks);
  // How "onerror"/"ontimeout" end the process (tests replace it).
  void set_exit_process(std::function<void(int code)> exit_process) { exit_process_ = std::move(exit_process); }

  // What the library keeps of the armband on the port the current call opened (of the last
  // one, between calls). Kept per port: a second armband in the same process is shown as
  // itself, not with the first one's banner.
  ArmbandCache& armband_cache() { return caches_[cache_key_]; }

 private:
  CommandContext context();
  CommandHooks& hooks();

  const GenerationTraits& traits_;
  Console console_;
  nv::link::Link link_;
  ParamTable params_;
  std::vector<CommandRow> commands_;  // built on the first lookup
  std::unique_ptr<CommandHooks> hooks_;  // made for the first command line
  // Zeroed pages cost nothing until a long reply touches them; mapped on first use.
  std::unique_ptr<nv::platform::ZeroedPages> reply_pages_;

  std::map<std::string, ArmbandCache> caches_;
  std::string cache_key_;
  std::mutex call_lock_;
  std::atomic<std::thread::id> caller_{};
  nv::link::LinkError open_error_ = nv::link::LinkError::None;

  Progress progress_;
  CommandState command_state_;
  LineOutcome outcome_;
  std::function<void(int code)> exit_process_;

  char line_[kLineSize] = {};
  char* argv_[kMaxWords + 1] = {};
};

}  // namespace nv::serial
