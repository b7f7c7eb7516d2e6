// nvcmd: sends text commands to an armband through a protocol library, loaded by file
// name as every host program does, and prints the replies. Kept for the scripts written
// for it; norvale cmd does the same through the dispatch library. Failures are told on the
// standard error, and the exit statuses are those of every Norvale program.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "norvale/armband.h"
#include "norvale/cli/command_session.h"
#include "norvale/cli/exit_status.h"
#include "norvale/cli/ports.h"
#include "norvale/platform/console.h"
#include "norvale/platform/dynlib.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/serial_port.h"
#include "norvale/recordings/recording_tool.h"

namespace {

// Without --library, for a port whose armband the USB library does not know (a bare
// pseudo-terminal): the newest generation.
constexpr const char* kFallbackLibrary = "qlserial26.dll";

struct Options {
  std::string library;  // empty: the protocol library of the armband's generation
  std::string port;     // empty: the one armband found
  uint32_t host = 14;
  uint32_t armband = 0xFFFFFFFF;
  int32_t medium = 0;
  bool list = false;
  std::string output;  // the replies go to this file instead of the standard output
  std::vector<std::string> commands;
  // Recordings: where "retrieve" (or a conversion) puts them besides the export text.
  std::string edf, sqlite, csv;
  std::string convert;  // "nvcmd convert INPUT": a saved storage image or export text
};

const char* describe(int32_t result) {
  switch (result) {
    case NV_CMD_FAILED: return "the command failed";
    case NV_CMD_PORT_NOT_OPENED: return "the port could not be opened";
    case NV_CMD_REPLY_TOO_LONG: return "the reply did not fit";
    default: return "unexpected result";
  }
}

// The result in words; for a port that would not open, also why and what to do (the
// library leaves the reason as the platform's last error, which this program shares).
std::string explain(int32_t result, const std::string& port) {
  std::string text = std::string(describe(result)) + " (" + std::to_string(result) + ")";
  if (result == NV_CMD_PORT_NOT_OPENED) text += ": " + nv::platform::explain_open_failure(port);
  return text;
}

// Numbers as C writes them (decimal, 0x hex); CLI11's own parser would refuse 0xFFFFFFFF
// for a signed check.
std::string parse_address(const std::string& text, uint32_t& value) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || *end || v > 0xFFFFFFFFull) return "takes a 32-bit number, not '" + text + "'";
  value = static_cast<uint32_t>(v);
  return {};
}

// Progress of long commands (retrieval) on the standard error stream: a bar redrawn in
// place on a terminal, else one plain line per change.
struct Progress {
  bool terminal = false;
  int32_t low = 0, high = 100;  // the share of the whole that the library's 0..100 stands for
  int32_t last_percent = -1;
  std::string last_text = {};
  bool drawn = false;
};
Progress g_progress;

int show_progress(int32_t done, int32_t percent, const char* text, int32_t) {
  Progress& p = g_progress;
  percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  percent = p.low + (p.high - p.low) * percent / 100;
  std::string label = text ? text : "";
  if (label.empty()) label = p.last_text;
  if (p.terminal) {
    constexpr int kWidth = 40;
    int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%% %-24.24s", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(kWidth - filled), ' ').c_str(), static_cast<int>(percent), label.c_str());
    p.drawn = true;
    if (done) {
      std::fputc('\n', stderr);
      p.drawn = false;
    }
  } else if (percent != p.last_percent || label != p.last_text || done) {
    std::fprintf(stderr, "progress: %3d%% %s%s\n", static_cast<int>(percent), label.c_str(), done ? " (done)" : "");
  }
  std::fflush(stderr);
  p.last_percent = percent;
  p.last_text = label;
  return 0;
}

// Ends a bar left on the line by a command that stopped before reporting its end.
void end_progress_line() {
  if (g_progress.drawn) std::fputc('\n', stderr);
  g_progress = Progress{g_progress.terminal};
}

// "retrieve" with nothing or only export forms after it: the whole storage, fetched by
// this program in parts, however large it is.
bool whole_storage_retrieval(const std::string& line) {
  std::vector<std::string> words;
  for (size_t at = 0; at < line.size();) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  if (words.empty() || words[0] != "retrieve") return false;
  for (size_t i = 1; i < words.size(); ++i)
    if (words[i][0] != 'P') return false;
  return true;
}

nv::recordings::RecordingTargets targets_of(const Options& o, std::FILE* sink) {
  nv::recordings::RecordingTargets t;
  t.edf_folder = o.edf;
  t.sqlite_file = o.sqlite;
  t.csv_folder = o.csv;
  // With exports and no --output the text is not printed: the files are the result.
  t.text_to = t.any_export() && sink == stdout ? nullptr : sink;
  return t;
}

int64_t now_epoch() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void tell(const std::vector<std::string>& messages) {
  for (const std::string& m : messages) std::fprintf(stderr, "nvcmd: %s\n", m.c_str());
}

int convert_file(const Options& o) {
  if (o.edf.empty() && o.sqlite.empty() && o.csv.empty() && o.output.empty()) {
    std::fprintf(stderr, "nvcmd: convert needs --edf, --sqlite, --csv or --output\n");
    return nv::cli::kExitUsage;
  }
  nv::recordings::RecordingTargets t = targets_of(o, stdout);
  t.text_file = o.output;
  t.text_to = nullptr;
  nv::recordings::ToolOutcome outcome = nv::recordings::convert_recording(o.convert, now_epoch(), t);
  tell(outcome.messages);
  return outcome.exit_code;
}

int parse(int argc, char** argv, Options& o) {
  CLI::App app{"Sends each command line to the armband and prints its reply. Without commands,\n"
               "reads command lines from standard input (one per line)."};
  app.name("nvcmd");
  app.set_version_flag("--version", "nvcmd " NORVALE_PROGRAM_VERSION);
  std::string host, armband;
  app.add_option("--library", o.library,
                 "protocol library to load (default: the one of the armband's generation, else qlserial26.dll)");
  app.add_option("--port", o.port, "the armband's port (default: the one armband found)");
  app.add_option("--host", host, "this host's packet address (default 14)");
  app.add_option("--armband", armband, "the armband's packet address (default 0xFFFFFFFF)");
  app.add_flag_callback("--radio", [&] { o.medium = 1; }, "use radio mode instead of the cradle");
  app.add_flag("--list", o.list, "send all commands as one list over one opening of the port");
  app.add_option("--output,-o", o.output, "write the replies to this file instead of the standard output");
  app.add_option("--edf", o.edf, "retrieve: also write each session as EDF+ files into this folder");
  app.add_option("--sqlite", o.sqlite, "retrieve: also add the sessions to this SQLite archive");
  app.add_option("--csv", o.csv, "retrieve: also write a CSV file per channel into this folder");
  app.add_option("command", o.commands, "command lines (quote each one)");
  CLI::App* convert = app.add_subcommand(
      "convert", "export a saved storage image or export text (no armband): nvcmd convert FILE --edf DIR");
  convert->add_option("input", o.convert, "the storage image or export text")->required();
  convert->fallthrough();
  try {
    app.parse(argc, argv);
    for (auto [text, value, name] : {std::tuple{&host, &o.host, "--host"}, {&armband, &o.armband, "--armband"}}) {
      if (text->empty()) continue;
      std::string error = parse_address(*text, *value);
      if (!error.empty()) throw CLI::ValidationError(name, error);
    }
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);  // prints help, the version or the error
    return code == 0 ? nv::cli::kExitOk : nv::cli::kExitUsage;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int r = parse(argc, argv, o); r >= 0) return r;
  if (!o.convert.empty()) return convert_file(o);

  nv::cli::CommandTarget target;
  target.armband = o.armband;
  if (o.port.empty()) {
    nv::cli::UsbPorts usb;
    std::string why;
    if (int status = nv::cli::resolve_port("auto", usb, o.port, why)) {
      std::fprintf(stderr, "nvcmd: %s; name the port with --port\n", why.c_str());
      return status;
    }
  }
  target.port = o.port;
  if (o.library.empty()) {
    o.library = nv::cli::CommandSession(target).armband_protocol_library();
    if (o.library.empty()) o.library = kFallbackLibrary;
  } else {
    target.library = o.library;
    // A protocol library of another generation answers, but its replies may be wrong.
    if (auto mismatch = nv::cli::CommandSession(target).generation_mismatch())
      std::fprintf(stderr, "nvcmd: warning: %s\n", mismatch->c_str());
  }

  nv::platform::DynamicLibrary lib;
  if (!lib.load(o.library)) {
    std::fprintf(stderr, "nvcmd: cannot load %s (error %u) %s\n", o.library.c_str(), nv::platform::last_error(),
                 lib.error_text().c_str());
    return nv::cli::kExitUnavailable;
  }
  auto send = lib.function<decltype(&SendCommand)>("SendCommand");
  auto send_list = lib.function<decltype(&SendCommands)>("SendCommands");
  if (!send || !send_list) {
    std::fprintf(stderr, "nvcmd: %s has no SendCommand/SendCommands entry point\n", o.library.c_str());
    return nv::cli::kExitUnavailable;
  }

  // Room for the longest reply a library gives (a whole recording's export).
  constexpr size_t kReplyRoom = 29360128;
  std::unique_ptr<char, decltype(&std::free)> out(static_cast<char*>(std::calloc(kReplyRoom + 1, 1)), std::free);
  if (!out) {
    std::fprintf(stderr, "nvcmd: no memory for the reply buffer\n");
    return 1;
  }
  std::FILE* sink = stdout;
  if (!o.output.empty()) {
    sink = std::fopen(o.output.c_str(), "wb");
    if (!sink) {
      std::fprintf(stderr, "nvcmd: cannot write %s: %s\n", o.output.c_str(), std::strerror(errno));
      return 1;
    }
  }
  g_progress.terminal = nv::platform::is_terminal(nv::platform::ConsoleStream::Error);
  auto put_reply = [&](const char* text, size_t length) {
    std::fwrite(text, 1, length, sink);
    std::fflush(sink);
  };
  auto send_line = [&](const std::string& command, std::string* reply) {
    int32_t r = send(o.port.c_str(), o.host, o.armband, o.medium, show_progress, command.c_str(), out.get(),
                     static_cast<uint32_t>(kReplyRoom));
    reply->assign(out.get(), r >= 0 ? static_cast<size_t>(r) : std::strlen(out.get()));
    if (r < 0 && reply->empty()) *reply = explain(r, o.port);
    return r;
  };
  auto retrieve_whole = [&] {
    nv::recordings::RecordingTargets t = targets_of(o, sink);
    nv::recordings::ToolOutcome outcome = nv::recordings::retrieve_recording(
        send_line, o.port, now_epoch(), t, [](int low, int high) { g_progress.low = low, g_progress.high = high; });
    if (outcome.exit_code == 0) show_progress(1, 100, "", 0);
    end_progress_line();
    std::fflush(sink);
    tell(outcome.messages);
    return outcome.exit_code == 0;
  };
  auto run_one = [&](const std::string& command) {
    if (whole_storage_retrieval(command)) return retrieve_whole();
    int32_t r = send(o.port.c_str(), o.host, o.armband, o.medium, show_progress, command.c_str(), out.get(),
                     static_cast<uint32_t>(kReplyRoom));
    end_progress_line();
    std::fflush(stdout);  // the library's own console lines come first
    if (r >= 0) put_reply(out.get(), static_cast<size_t>(r));
    else std::fprintf(stderr, "nvcmd: %s\n", explain(r, o.port).c_str());
    std::fflush(stdout);
    return r >= 0;
  };
  // The file must hold everything that was said to be in it.
  auto finish = [&](int code) {
    if (sink != stdout && (std::ferror(sink) | std::fclose(sink))) {
      std::fprintf(stderr, "nvcmd: writing %s failed\n", o.output.c_str());
      return 1;
    }
    return code;
  };

  if (o.commands.empty()) {
    if (nv::platform::is_terminal(nv::platform::ConsoleStream::Input)) {
      const int failed = nv::cli::run_command_lines("> ", "nvcmd_history", run_one);
      return finish(failed ? nv::cli::kExitFailed : nv::cli::kExitOk);
    }
    for (std::string line; std::getline(std::cin, line);) {
      if (nv::cli::is_quit_line(line)) break;
      if (!line.empty()) o.commands.push_back(line);
    }
  }

  int failures = 0;
  if (o.list) {
    CommandList list{nullptr, 0, 0, nullptr, 0};
    std::vector<CommandListEntry> entries(o.commands.size());
    for (size_t i = 0; i < o.commands.size(); ++i)
      entries[i] = CommandListEntry{strdup(o.commands[i].c_str()), nullptr, 0, CL_CONTINUE_ON_ERROR, 0, 0};
    list.entries = entries.data();
    list.count = list.capacity = static_cast<int32_t>(entries.size());
    int32_t r = send_list(o.port.c_str(), o.host, o.armband, o.medium, show_progress, &list);
    end_progress_line();
    // Statuses mean something only for a list that was worked through (fully or up to a
    // stopping entry); a port that did not open ran nothing.
    const bool ran = r >= 0 || r == NV_CMD_FAILED;
    if (r < 0) {
      std::fprintf(stderr, "nvcmd: the list failed: %s\n", explain(r, o.port).c_str());
      failures = 1;
    }
    for (auto& e : entries) {
      std::printf("> %s\n", e.command);
      std::fflush(stdout);
      if (!ran) {
        std::fprintf(stderr, "nvcmd: %s: not sent\n", e.command);
        ++failures;
      } else if (e.status == CL_STATUS_DONE) {
        if (e.reply) put_reply(e.reply, std::strlen(e.reply));
      } else {
        std::fprintf(stderr, "nvcmd: %s: %s (status %d)\n", e.command,
                     e.status == CL_STATUS_SKIPPED ? "skipped" : "failed", e.status);
        ++failures;
      }
      std::free(e.command);
      std::free(e.reply);
    }
    return finish(failures ? 1 : 0);
  }

  for (const auto& command : o.commands) {
    std::printf("> %s\n", command.c_str());
    if (!run_one(command)) ++failures;
  }
  return finish(failures ? 1 : 0);
}
