/*
 * Drives a command library through its two entry points. load() opens the library named in the
 * target, resolves SendCommand and SendCommands, and allocates one reply buffer. After that,
 * send() and send_list() pass the target's port, host, armband and medium on every call, and get
 * back a negative code or a reply length that explain() can put into words. The generation checks
 * compare the generation read from the library's file name with the one the USB port library
 * reports for the port's armband. Free helpers recognise quit lines and run a read loop that hands
 * each line to a caller's function.
 */
#include "norvale/cli/command_session.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "norvale/cli/ports.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/line_input.h"
#include "norvale/platform/port_name.h"
#include "norvale/platform/serial_port.h"
#include "norvale/platform/paths.h"
#include "norvale/platform/state_files.h"

namespace nv::cli {
namespace {

// Maps the library's negative result codes to words; any code other than -1, -2 and -4 gets the
// default text.
const char* describe(int32_t result) {
  switch (result) {
    case -1: return "the command failed";
    case -2: return "the port could not be opened";
    case -4: return "the reply did not fit";
    default: return "unexpected result";
  }
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

CommandSession::CommandSession(CommandTarget target) : target_(std::move(target)) {}

bool CommandSession::load() {
  // The steps run in order and stop at the first failure with error_ set; the reply buffer is
  // allocated only after both entry points are found.
  if (!lib_.load(target_.library)) {
    error_ = "cannot load " + target_.library + " (error " + std::to_string(nv::platform::last_error()) + "): " +
             lib_.error_text();
    return false;
  }
  send_ = lib_.function<decltype(&SendCommand)>("SendCommand");
  send_list_ = lib_.function<decltype(&SendCommands)>("SendCommands");
  if (!send_ || !send_list_) {
    error_ = target_.library + " has no SendCommand/SendCommands entry point";
    return false;
  }
  // calloc zeroes one byte beyond kReplyRoom while the library is told only kReplyRoom, so a reply
  // that fills the room still ends in a zero byte.
  reply_ = {static_cast<char*>(std::calloc(kReplyRoom + 1, 1)), std::free};
  if (!reply_) {
    error_ = "no memory for the reply buffer";
    return false;
  }
  return true;
}

std::string CommandSession::library_path() const {
  // The path is looked up from the address of the resolved SendCommand, so it is empty while send_
  // is unresolved.
  return send_ ? nv::platform::module_path_of(reinterpret_cast<const void*>(send_)) : std::string();
}

int32_t CommandSession::send(const std::string& line, std::string& reply, ProgressCallback progress) {
  int32_t r = send_(target_.port.c_str(), target_.host, target_.armband, target_.medium, progress, line.c_str(),
                    reply_.get(), static_cast<uint32_t>(kReplyRoom));
  // A non-negative result is the reply's length, so exactly that many bytes are copied, zero bytes
  // included.
  if (r >= 0) reply.assign(reply_.get(), static_cast<size_t>(r));
  else reply.clear();
  return r;
}

int32_t CommandSession::send_list(const std::vector<std::string>& lines, std::vector<ListOutcome>& outcomes,
                                  ProgressCallback progress) {
  std::vector<CommandListEntry> entries(lines.size());
  // Each command is duplicated with strdup because the entry holds a mutable C string; every entry
  // is flagged CL_CONTINUE_ON_ERROR.
  for (size_t i = 0; i < lines.size(); ++i)
    entries[i] = CommandListEntry{strdup(lines[i].c_str()), nullptr, 0, CL_CONTINUE_ON_ERROR, 0, 0};
  CommandList list{nullptr, static_cast<int32_t>(entries.size()), static_cast<int32_t>(entries.size()),
                   entries.data(), 0};
  int32_t r = send_list_(target_.port.c_str(), target_.host, target_.armband, target_.medium, progress, &list);
  // Statuses mean something only for a list that was worked through (fully or up to a
  // stopping entry); a port that did not open ran nothing.
  const bool ran = r >= 0 || r == -1;
  outcomes.clear();
  // The duplicated commands and any reply the library left in an entry are freed once copied into
  // the outcome, whatever r was.
  for (CommandListEntry& e : entries) {
    ListOutcome o;
    o.command = e.command;
    o.sent = ran;
    o.status = e.status;
    if (e.reply) o.reply = e.reply;
    outcomes.push_back(std::move(o));
    std::free(e.command);
    std::free(e.reply);
  }
  return r;
}

std::string CommandSession::explain(int32_t result) const {
  std::string text = std::string(describe(result)) + " (" + std::to_string(result) + ")";
  // The library leaves the reason as the platform's last error, which this program shares.
  if (result == -2) text += ": " + nv::platform::explain_open_failure(target_.port);
  return text;
}

int library_generation(const std::string& file_name) {
  // Only the file name counts, in lower case: '/opt/lib/QLSerial25.SO' becomes 'qlserial25.so' and
  // gives 25, while 'qlcomm5.dll' gives 0.
  std::string base = lowered(std::string(nv::platform::file_name_of(file_name)));
  for (int generation : {24, 25, 26}) {
    const std::string stem = "qlserial" + std::to_string(generation);
    if (base == stem + ".dll" || base == stem + ".so" || base == stem) return generation;
  }
  return 0;
}

int CommandSession::armband_generation(int32_t& type) const {
  // type is set to -1 first, so callers see a defined value even when the port name carries no COM
  // number.
  type = -1;
  std::optional<int> number = nv::platform::port_number(target_.port);
  if (!number) return 0;
  UsbPorts usb;
  type = usb.port_type(*number);
  // The dispatch library serves a GL24 with generation 25 at the larger armband addresses.
  if (type == 2 && static_cast<int32_t>(target_.armband) >= 100000000) return 25;
  return generation_of(type);
}

std::string CommandSession::armband_protocol_library() {
  int32_t type;
  const int generation = armband_generation(type);
  // The name is always built with the .dll suffix; an unknown generation gives an empty string.
  return generation ? "qlserial" + std::to_string(generation) + ".dll" : std::string();
}

std::optional<std::string> CommandSession::generation_mismatch() {
  const int chosen = library_generation(target_.library);
  // A library whose file name carries no generation raises no warning, whatever the armband.
  if (chosen == 0) return std::nullopt;
  int32_t type;
  const int wanted = armband_generation(type);
  if (wanted == 0 || wanted == chosen) return std::nullopt;
  return target_.library + " speaks generation " + std::to_string(chosen) + ", but the armband on " + target_.port +
         " is a " + model_name(type) + " (generation " + std::to_string(wanted) +
         "): its replies may be wrong; leave --library out to have the library of its generation";
}

bool is_quit_line(const std::string& line) {
  size_t b = line.find_first_not_of(" \t");
  size_t e = line.find_last_not_of(" \t");
  if (b == std::string::npos) return false;
  // Spaces and tabs around the word are cut before comparing, so ' QUIT\t' ends a session while
  // 'quit now' does not.
  const std::string word = lowered(line.substr(b, e - b + 1));
  return word == "quit" || word == "exit";
}

int run_command_lines(const std::string& prompt, const std::string& history_name,
                      const std::function<bool(const std::string&)>& run) {
  std::string history;
  const std::string folder = nv::platform::state_dir();
  std::string reason;
  // History is kept only when a state folder exists or can be made; otherwise LineInput gets an
  // empty history name.
  if (!folder.empty() && nv::platform::make_state_folders(folder, reason)) history = folder + history_name;
  nv::platform::LineInput input(prompt, history);
  int failures = 0;
  while (auto line = input.read()) {
    if (is_quit_line(*line)) break;
    // Blank lines are skipped without calling run and never count as failures.
    if (line->find_first_not_of(" \t") == std::string::npos) continue;
    if (!run(*line)) ++failures;
  }
  return failures;
}

}  // namespace nv::cli
