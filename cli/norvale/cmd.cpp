// norvale cmd PORT [COMMAND...]: text commands to the armband, through qlcomm5 (which finds
// the armband's generation) or the library named with --library. Without commands a person
// types them one per line (quit or exit ends); piped lines are run one after another.
#include <iostream>

#include "norvale/cli/exit_status.h"
#include "norvale/cli/progress.h"
#include "norvale/platform/console.h"
#include "subcommands.h"

namespace nv::cli {
namespace {

// Runs commands through one session and reports each one: a reply object in JSON mode, or the raw
// reply text or an error line otherwise.
class CommandRun {
 public:
  CommandRun(Output& out, CommandSession& session) : out_(out), session_(session) {}

  // One command line; false when it failed.
  bool one(const std::string& command, bool headed) {
    std::string reply;
    int32_t r;
    {
      Progress progress(out_, Progress::style_for(out_, false));
      LibraryLinesAside library_lines(out_);
      r = session_.send(command, reply, Progress::callback);
    }
    // The command is echoed only when several run in a row, so their replies can be told apart.
    if (headed) out_.text("> " + command);
    if (r >= 0) {
      out_.emit(reply_object(command, true, r, reply));
      if (!out_.json()) {
        // The reply's bytes are written as they came, with no newline added.
        std::fwrite(reply.data(), 1, reply.size(), stdout);
        std::fflush(stdout);
      }
      return true;
    }
    const std::string why = session_.explain(r);
    out_.emit(reply_object(command, false, r, why));
    out_.error(session_.target().port + ": " + command + ": " + why);
    return false;
  }

  // All lines as one list over one opening of the port; how many failed.
  int list(const std::vector<std::string>& commands) {
    std::vector<ListOutcome> outcomes;
    int32_t r;
    {
      Progress progress(out_, Progress::style_for(out_, false));
      LibraryLinesAside library_lines(out_);
      r = session_.send_list(commands, outcomes, Progress::callback);
    }
    int failures = 0;
    // A failed list adds one failure on top of each unanswered entry; when the port did not open,
    // every entry is reported as not sent.
    if (r < 0) {
      out_.error(session_.target().port + ": the list failed: " + session_.explain(r));
      failures = 1;
    }
    for (const ListOutcome& o : outcomes) {
      out_.text("> " + o.command);
      const bool ok = o.sent && o.status == 0;
      // Status -2 marks a skipped entry; any other non-zero status, or a list that never ran, is a
      // failure.
      const std::string why = !o.sent ? "not sent" : o.status == -2 ? "skipped" : "failed";
      out_.emit(reply_object(o.command, ok, o.status, ok ? o.reply : why));
      if (ok) {
        if (!out_.json()) std::fwrite(o.reply.data(), 1, o.reply.size(), stdout);
      } else {
        out_.error(session_.target().port + ": " + o.command + ": " + why + " (status " + std::to_string(o.status) + ")");
        ++failures;
      }
    }
    std::fflush(stdout);
    return failures;
  }

 private:
  Json reply_object(const std::string& command, bool ok, int32_t result, const std::string& text) {
    Json o = {{"event", "reply"}, {"port", session_.target().port}, {"command", command}, {"ok", ok},
              {"result", result}};
    // A success puts its text under reply, a failure its explanation under error.
    o[ok ? "reply" : "error"] = text;
    return o;
  }

  Output& out_;
  CommandSession& session_;
};

}  // namespace

int run_cmd(Output& out, const CmdOptions& options) {
  CommandTarget target = options.target;
  // A non-zero status from resolving the port ends the run with that status.
  if (int status = resolve_port_or_say(out, options.port, target.port)) return status;
  CommandSession session(target);
  if (!session.load()) {
    out.error(session.error());
    return out.result(kExitUnavailable, {{"error", session.error()}});
  }
  out.detail("commands go through " + session.library_path());
  if (auto mismatch = session.generation_mismatch()) out.warning(*mismatch);

  CommandRun run(out, session);
  std::vector<std::string> commands = options.commands;
  int failures = 0;
  // Line editing is used only when no commands were given and the input is a terminal; piped input
  // is read into the command list instead.
  if (commands.empty() && nv::platform::is_terminal(nv::platform::ConsoleStream::Input)) {
    failures = run_command_lines(target.port + "> ", "cmd_history", [&](const std::string& line) {
      return run.one(line, false);
    });
    return out.result(failures ? kExitFailed : kExitOk, {{"failed", failures}});
  }
  if (commands.empty()) {
    for (std::string line; std::getline(std::cin, line);) {
      // A trailing carriage return is dropped, so lines from a file with CRLF endings still match
      // quit and run as typed.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (is_quit_line(line)) break;
      if (line.find_first_not_of(" \t") != std::string::npos) commands.push_back(line);
    }
  }
  if (options.list) {
    failures = run.list(commands);
  } else {
    // A single command is printed without an echo line; in JSON mode text() prints nothing either
    // way.
    const bool headed = commands.size() > 1;
    for (const std::string& command : commands)
      if (!run.one(command, headed)) ++failures;
  }
  return out.result(failures ? kExitFailed : kExitOk, {{"commands", commands.size()}, {"failed", failures}});
}

}  // namespace nv::cli
