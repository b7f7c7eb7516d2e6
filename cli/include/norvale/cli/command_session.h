// Text commands to an armband through a library that takes them (qlcomm5, which finds the
// armband's generation itself, or a protocol library qlserial24/25/26 named by the user),
// loaded by file name as every host program does.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norvale/armband.h"
#include "norvale/platform/dynlib.h"

namespace nv::cli {

struct CommandTarget {
  std::string library = "qlcomm5.dll";
  std::string port;
  uint32_t host = 14;
  uint32_t armband = 0xFFFFFFFF;
  int32_t medium = 0;  // 0 the cradle, 1 radio
};

// One entry of a list sent over one opening of the port.
struct ListOutcome {
  std::string command;
  std::string reply;
  int32_t status = 0;  // the entry's status: 0 answered, -2 skipped, else failed
  bool sent = false;   // false when the list never ran (the port did not open)
};

class CommandSession {
 public:
  // The room for the longest reply a library gives (a whole recording's export).
  static constexpr size_t kReplyRoom = 29360128;

  explicit CommandSession(CommandTarget target);
  const CommandTarget& target() const { return target_; }

  // Loads the library and finds its entry points; false with error() set. The reply room
  // is taken here too.
  bool load();
  const std::string& error() const { return error_; }
  // Where the library was loaded from.
  std::string library_path() const;

  // Runs one command line: the library's result (the reply's length, or a negative code)
  // and the reply text.
  int32_t send(const std::string& line, std::string& reply, ProgressCallback progress);
  // Sends the lines as one list; the list's result, each entry's outcome in `outcomes`.
  int32_t send_list(const std::vector<std::string>& lines, std::vector<ListOutcome>& outcomes,
                    ProgressCallback progress);

  // A library result in words; for a port that did not open, also why and what to do.
  std::string explain(int32_t result) const;

  // When the library named is a protocol library of another generation than the one the
  // USB library reports for the armband on the port: the warning to give. Nothing when
  // they agree, when the library is a dispatch library, or when either is unknown.
  std::optional<std::string> generation_mismatch();

  // The protocol library that speaks the generation of the armband the USB library
  // reports on the port ("qlserial26.dll"), as the dispatch library would choose it;
  // empty when the USB library knows no armband there.
  std::string armband_protocol_library();

 private:
  // The generation that serves the armband on the port, 0 when unknown; its port type.
  int armband_generation(int32_t& type) const;
  CommandTarget target_;
  nv::platform::DynamicLibrary lib_;
  decltype(&SendCommand) send_ = nullptr;
  decltype(&SendCommands) send_list_ = nullptr;
  std::unique_ptr<char, void (*)(void*)> reply_{nullptr, nullptr};
  std::string error_;
};

// The generation of a protocol library from its file name ("qlserial24.dll", a path to
// qlserial25.so): 24, 25 or 26, 0 for any other library.
int library_generation(const std::string& file_name);

// Lines typed (or piped) one at a time until "quit", "exit" or the end of the input, each
// handed to `run`. With a person at a terminal the line can be edited and recalled, and
// the history is kept in the user's state folder (`history_name` there). Returns how many
// lines failed.
int run_command_lines(const std::string& prompt, const std::string& history_name,
                      const std::function<bool(const std::string&)>& run);

// True for the lines that end an interactive session ("quit", "exit", any case, spaces
// around allowed).
bool is_quit_line(const std::string& line);

}  // namespace nv::cli
