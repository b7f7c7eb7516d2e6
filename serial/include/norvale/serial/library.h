// One loaded protocol library: its link to the armband, the reply buffer, the command
// interpreter with its table and the progress callback. The exported C entry points hold
// one instance; tests make their own.
#pragma once
#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "norvale/armband.h"
#include "norvale/link/link.h"
#include "norvale/platform/zeroed_pages.h"
#include "norvale/serial/command_state.h"
#include "norvale/serial/generation.h"
#include "norvale/serial/hooks.h"
#include "norvale/serial/params.h"
#include "norvale/serial/wire.h"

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

class ProtocolLibrary;
using Handler = int (*)(ProtocolLibrary& lib, int argc, char** argv, char* out, size_t outsize);

struct CommandRow {
  const char* name;  // empty for a group heading
  Handler func;      // null for a group heading
  const char* help;
};

class ProtocolLibrary {
 public:
  static constexpr size_t kReplyBufferSize = 29360128;
  static constexpr size_t kMaxPortName = nv::link::Link::kMaxPortName;
  static constexpr uint32_t kBaud = 921600;
  static constexpr int kMaxWords = 24;
  static constexpr size_t kLineSize = 128;
  static constexpr size_t kBannerSize = 48;

  explicit ProtocolLibrary(const GenerationTraits& traits, Console console = {});
  ~ProtocolLibrary();
  ProtocolLibrary(const ProtocolLibrary&) = delete;
  ProtocolLibrary& operator=(const ProtocolLibrary&) = delete;

  // Entry points (meanings as in norvale/armband.h; result_code() gives the number).
  // Callers from several threads wait their turn; a call made from inside a call on the
  // same thread (from a progress callback) fails at once with Reentered and the platform's
  // last error kErrBusy, where waiting would never end.
  CallResult send_command(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                          ProgressCallback callback, const char* command, char* out, uint32_t outlen);
  CallResult send_commands(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                           ProgressCallback callback, CommandList* list);
  CallResult debug_armband(const char* port, uint32_t myaddr, uint32_t hisaddr, ProgressCallback callback);
  CallResult debug_stream(int32_t first, int32_t enable, int32_t third, ProgressCallback callback);

  // The link, opened at most once; a second open while open succeeds at once.
  bool open_port(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium, uint32_t baud);
  void close_port();
  bool port_open() const { return link_.is_open(); }
  // Why the last open failed.
  nv::link::LinkError open_error() const { return open_error_; }

  // The interpreter.
  int cui_execute(const char* line, char* out, size_t outsize);
  const CommandRow* cui_lookup(const char* line);
  int cui_tokenize(const char* line);  // the word count; words in argv()
  char** argv() { return argv_; }

  // One command block out, its reply in; 0 or -1 (timeout_flag() tells a time-out).
  int exchange(uint8_t* command, uint8_t* reply, uint32_t delay_ms);
  // The trace of a block into dst, or onto the console when dst is null; -1 for no block.
  int crb_dump(const uint8_t* block, char* dst, size_t size);

  // Progress of long commands, scaled into the current sub-range.
  int progress_report(int32_t done, int32_t percent, const char* text, int32_t reserved);
  void progress_range(int32_t low, int32_t high);
  void register_callback(ProgressCallback callback);
  // The Java host's progress method, told first when set (kept by the Java natives).
  std::function<void(int32_t percent)> java_progress;

  // What handlers use.
  const GenerationTraits& traits() const { return traits_; }
  const Console& console() const { return console_; }
  nv::link::Link& link() { return link_; }
  PacketLayer& packets() { return link_.packets(); }
  const ParamTable& params() const { return params_; }
  const std::vector<CommandRow>& commands() const { return commands_; }
  bool timeout_flag() const { return timeout_flag_; }
  int last_status() const { return last_status_; }
  char* reply_buffer() { return reply_pages_.data(); }
  uint8_t last_id() const { return link_.last_id(); }
  void set_hooks(std::unique_ptr<CommandHooks> hooks);
  CommandHooks& hooks() { return *hooks_; }

  // What the library learns of the armband on one port and keeps while loaded (the help
  // command's banner and version). Kept per port: a second armband in the same process
  // is shown as itself, not with the first one's banner.
  struct ArmbandCache {
    std::string banner;
    int32_t version_major = -1;
    int32_t version_minor = -1;
  };
  // The cache of the port the current call opened (of the last one, between calls).
  ArmbandCache& armband_cache() { return caches_[cache_key_]; }

  // What the service and retrieval commands keep between command lines.
  CommandState command_state;

  // How "onerror"/"ontimeout" end the process (tests replace it).
  std::function<void(int code)> exit_process;

 private:
  // Holds the library for one entry point call.
  class Turn {
   public:
    explicit Turn(ProtocolLibrary& lib);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    bool granted() const { return lock_.owns_lock(); }

   private:
    ProtocolLibrary& lib_;
    std::unique_lock<std::mutex> lock_;
  };

  size_t reply_length() const;

  const GenerationTraits& traits_;
  Console console_;
  nv::link::Link link_;
  ParamTable params_;
  std::vector<CommandRow> commands_;
  std::unique_ptr<CommandHooks> hooks_;
  // Zeroed pages cost nothing until a long reply touches them.
  nv::platform::ZeroedPages reply_pages_;

  std::map<std::string, ArmbandCache> caches_;
  std::string cache_key_;
  std::mutex call_lock_;
  std::atomic<std::thread::id> caller_{};
  nv::link::LinkError open_error_ = nv::link::LinkError::None;
  int last_status_ = 0;
  bool timeout_flag_ = false;

  ProgressCallback callback_ = nullptr;
  bool sink_set_ = false;
  int32_t progress_low_ = 0;
  int32_t progress_high_ = 100;

  char line_[kLineSize] = {};
  char* argv_[kMaxWords + 1] = {};
};

// The command table of a generation, in table order.
std::vector<CommandRow> build_command_table(const GenerationTraits& traits);

// Handlers of the built-in and maintenance commands.
int cui_help(ProtocolLibrary&, int, char**, char*, size_t);
int cui_onerror(ProtocolLibrary&, int, char**, char*, size_t);
int cui_ontimeout(ProtocolLibrary&, int, char**, char*, size_t);
int cui_spew(ProtocolLibrary&, int, char**, char*, size_t);
int cui_get(ProtocolLibrary&, int, char**, char*, size_t);
int cui_set(ProtocolLibrary&, int, char**, char*, size_t);
int cui_file(ProtocolLibrary&, int, char**, char*, size_t);
int cui_reboot(ProtocolLibrary&, int, char**, char*, size_t);
int cui_bootmode(ProtocolLibrary&, int, char**, char*, size_t);
int cui_noop(ProtocolLibrary&, int, char**, char*, size_t);
int cui_discover(ProtocolLibrary&, int, char**, char*, size_t);
int cui_system(ProtocolLibrary&, int, char**, char*, size_t);
int cui_remind(ProtocolLibrary&, int, char**, char*, size_t);
int cui_transient(ProtocolLibrary&, int, char**, char*, size_t);
int cui_bin(ProtocolLibrary&, int, char**, char*, size_t);
int cui_audible(ProtocolLibrary&, int, char**, char*, size_t);
int cui_visual(ProtocolLibrary&, int, char**, char*, size_t);
int cui_value(ProtocolLibrary&, int, char**, char*, size_t);
int cui_channel(ProtocolLibrary&, int, char**, char*, size_t);
int cui_record(ProtocolLibrary&, int, char**, char*, size_t);
int cui_calibrate(ProtocolLibrary&, int, char**, char*, size_t);
int cui_diagnostic(ProtocolLibrary&, int, char**, char*, size_t);
int cui_mem(ProtocolLibrary&, int, char**, char*, size_t);
int cui_log(ProtocolLibrary&, int, char**, char*, size_t);
int cui_retrieve(ProtocolLibrary&, int, char**, char*, size_t);

}  // namespace nv::serial
