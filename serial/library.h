// One loaded protocol library: the port, the reply buffer, the command interpreter with
// its table, the exchange of blocks and the progress callback. The exported C entry
// points hold one instance; tests make their own.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "generation.h"
#include "hooks.h"
#include "medium.h"
#include "norvale/armband.h"
#include "params.h"

namespace nv::serial {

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
  static constexpr size_t kMaxPortName = 15;
  static constexpr uint32_t kBaud = 921600;
  static constexpr int kMaxWords = 24;
  static constexpr size_t kLineSize = 128;
  static constexpr size_t kBannerSize = 48;

  explicit ProtocolLibrary(const GenerationTraits& traits, Console console = {});
  ~ProtocolLibrary();
  ProtocolLibrary(const ProtocolLibrary&) = delete;
  ProtocolLibrary& operator=(const ProtocolLibrary&) = delete;

  // Entry points (results as in norvale/armband.h).
  int32_t send_command(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                       ProgressCallback callback, const char* command, char* out, uint32_t outlen);
  int32_t send_commands(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                        ProgressCallback callback, CommandList* list);
  int32_t debug_armband(const char* port, uint32_t myaddr, uint32_t hisaddr, ProgressCallback callback);
  int32_t debug_stream(int32_t first, int32_t enable, int32_t third, ProgressCallback callback);

  // The port, opened at most once; a second open while open succeeds at once.
  bool open_port(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium, uint32_t baud);
  void close_port();
  bool port_open() const { return port_open_; }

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
  PacketLayer& packets() { return packets_; }
  const ParamTable& params() const { return params_; }
  const std::vector<CommandRow>& commands() const { return commands_; }
  bool timeout_flag() const { return timeout_flag_; }
  int last_status() const { return last_status_; }
  char* reply_buffer() { return reply_buffer_.get(); }
  uint8_t last_id() const { return id_; }
  void set_hooks(std::unique_ptr<CommandHooks> hooks);

  // The help command's caches: banner text and version, kept while loaded.
  std::string banner_cache;
  int32_t version_major = -1;
  int32_t version_minor = -1;

  // How "onerror"/"ontimeout" end the process (tests replace it).
  std::function<void(int code)> exit_process;

 private:
  size_t reply_length() const;

  const GenerationTraits& traits_;
  Console console_;
  PacketLayer packets_;
  ParamTable params_;
  std::vector<CommandRow> commands_;
  std::unique_ptr<CommandHooks> hooks_;
  std::unique_ptr<char, void (*)(void*)> reply_buffer_;

  bool port_open_ = false;
  int last_status_ = 0;
  bool timeout_flag_ = false;
  uint8_t id_ = 0;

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

// Blocks travel in the host's byte order; on a little-endian host both conversions
// leave the block as it is.
inline uint8_t* crb_hton(uint8_t* block) { return block; }
inline uint8_t* crb_ntoh(uint8_t* block) { return block; }

// A command block: the code with the command bit, id 0, payload cleared.
inline void start_block(uint8_t* block, uint8_t kind) {
  for (size_t i = 0; i < kBlockSize; ++i) block[i] = 0;
  block[0] = static_cast<uint8_t>(kind | 0x80);
}

// Block kinds.
enum : uint8_t {
  CRB_NOOP = 0, CRB_DISCOVER = 1, CRB_UPLOAD = 2, CRB_REMIND = 3, CRB_REBOOT = 4, CRB_BOOTMODE = 5,
  CRB_PARAMSET = 6, CRB_PARAMGET = 7, CRB_FEEDBACK = 8, CRB_FILE = 9, CRB_CALIB = 10, CRB_CHANNEL = 11,
  CRB_RECORD = 12, CRB_SPEW_REPORT = 13, CRB_LOGDATA = 14, CRB_LOGTEXT = 15, CRB_ECGSPEW = 16,
  CRB_BIN = 18, CRB_SPEW = 32,
};

}  // namespace nv::serial
