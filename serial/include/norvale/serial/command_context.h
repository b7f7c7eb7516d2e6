// What a command handler works with. The library lends each command line a context: the
// link to exchange blocks with the armband, progress towards the caller, the state that
// command lines keep for each other, and what is fixed for the generation. Handlers never
// see the library itself: not its port, its reply area nor its call lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "norvale/armband.h"
#include "norvale/link/link.h"
#include "norvale/serial/command_state.h"
#include "norvale/serial/generation.h"
#include "norvale/serial/hooks.h"
#include "norvale/serial/params.h"

namespace nv::serial {

using nv::link::Console;

// The library's reply area: every command run through an entry point writes its reply
// there, so no reply text is longer.
inline constexpr size_t kReplyAreaSize = 29360128;

// What the library learns of the armband on one port and keeps while loaded (the help
// command's banner and version).
struct ArmbandCache {
  std::string banner;
  int32_t version_major = -1;
  int32_t version_minor = -1;
};

// What one command line leaves for the next ("onerror", "ontimeout").
struct LineOutcome {
  int last_status = 0;     // 0, or -1 after a failed line
  bool timed_out = false;  // the last exchange found no matching reply
};

// Progress of long commands towards the caller: the C callback of the running call and the
// Java host's progress method, each told the percentage scaled into the current sub-range.
class Progress {
 public:
  // Sets or clears the caller's callback; either resets the sub-range to 0..100.
  void register_callback(ProgressCallback callback);
  // The Java host's method, told first while set.
  void set_java_sink(std::function<void(int32_t percent)> sink) { java_sink_ = std::move(sink); }
  void range(int32_t low, int32_t high);
  // The callback's result, or 0 with nobody to tell.
  int report(int32_t done, int32_t percent, const char* text, int32_t reserved);

 private:
  ProgressCallback callback_ = nullptr;
  std::function<void(int32_t)> java_sink_;
  int32_t low_ = 0;
  int32_t high_ = 100;
};

class CommandContext {
 public:
  // The pieces of the library that a command line may use, lent for that line.
  struct Parts {
    const GenerationTraits& traits;
    const ParamTable& params;
    Console console;
    nv::link::Link& link;
    Progress& progress;
    CommandState& state;
    ArmbandCache& armband;
    CommandHooks& hooks;
    LineOutcome& outcome;
    const std::function<void(int code)>& exit_process;
  };
  explicit CommandContext(const Parts& parts) : p_(parts) {}

  // One command block out, its reply in: 0, or -1 (timed_out() then tells whether no
  // matching reply came).
  int exchange(uint8_t* command, uint8_t* reply, uint32_t delay_ms = 0);
  // One block out without waiting for a reply: the bytes written, or -1.
  int send(const uint8_t* block) { return p_.link.send(block); }
  // The next block addressed to this host, waiting about 300 ms: 0, or -1.
  int receive(uint8_t* block) { return p_.link.receive(block); }

  // Progress of a long command (the caller's result, or 0), scaled into the sub-range.
  int progress(int32_t done, int32_t percent, const char* text) { return p_.progress.report(done, percent, text, 0); }
  void progress_range(int32_t low, int32_t high) { p_.progress.range(low, high); }

  CommandState& state() { return p_.state; }
  // The cache of the port this line runs on.
  ArmbandCache& armband() { return p_.armband; }
  bool last_failed() const { return p_.outcome.last_status != 0; }
  bool timed_out() const { return p_.outcome.timed_out; }
  // Retrieval data from a stand-in for the armband (CommandHooks::get_data).
  int stand_in_data(int32_t* serial, uint32_t* total, uint32_t* length, uint8_t* buffer, size_t capacity) {
    return p_.hooks.get_data(serial, total, length, buffer, capacity);
  }
  // Ends the process ("onerror", "ontimeout").
  void exit_process(int code) { p_.exit_process(code); }

  const GenerationTraits& traits() const { return p_.traits; }
  const ParamTable& params() const { return p_.params; }
  std::FILE* out() const { return p_.console.out; }
  std::FILE* err() const { return p_.console.err; }

 private:
  Parts p_;
};

// A command's handler: argv[0] is the command word as typed; the reply text goes into out
// (NUL-terminated, outsize bytes with the NUL), or onto the console when out is null.
using Handler = int (*)(CommandContext& cx, int argc, char** argv, char* out, size_t outsize);

struct CommandRow {
  const char* name;  // empty for a group heading
  Handler func;      // null for a group heading
  const char* help;
};

// Handlers of the built-in and maintenance commands.
int cui_help(CommandContext&, int, char**, char*, size_t);
int cui_onerror(CommandContext&, int, char**, char*, size_t);
int cui_ontimeout(CommandContext&, int, char**, char*, size_t);
int cui_spew(CommandContext&, int, char**, char*, size_t);
int cui_get(CommandContext&, int, char**, char*, size_t);
int cui_set(CommandContext&, int, char**, char*, size_t);
int cui_file(CommandContext&, int, char**, char*, size_t);
int cui_reboot(CommandContext&, int, char**, char*, size_t);
int cui_bootmode(CommandContext&, int, char**, char*, size_t);
int cui_noop(CommandContext&, int, char**, char*, size_t);
int cui_discover(CommandContext&, int, char**, char*, size_t);
int cui_system(CommandContext&, int, char**, char*, size_t);
int cui_remind(CommandContext&, int, char**, char*, size_t);
int cui_transient(CommandContext&, int, char**, char*, size_t);
int cui_bin(CommandContext&, int, char**, char*, size_t);
int cui_audible(CommandContext&, int, char**, char*, size_t);
int cui_visual(CommandContext&, int, char**, char*, size_t);
int cui_value(CommandContext&, int, char**, char*, size_t);
int cui_channel(CommandContext&, int, char**, char*, size_t);
int cui_record(CommandContext&, int, char**, char*, size_t);
int cui_calibrate(CommandContext&, int, char**, char*, size_t);
int cui_diagnostic(CommandContext&, int, char**, char*, size_t);
int cui_mem(CommandContext&, int, char**, char*, size_t);
int cui_log(CommandContext&, int, char**, char*, size_t);
int cui_retrieve(CommandContext&, int, char**, char*, size_t);

// The command table of a generation, in table order.
std::vector<CommandRow> build_command_table(const GenerationTraits& traits);

}  // namespace nv::serial
