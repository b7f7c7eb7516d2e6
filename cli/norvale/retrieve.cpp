// norvale retrieve PORT --output FILE: the armband's recordings as export text. The file
// appears whole or not at all: it is written under a new name beside FILE and renamed
// when complete, and Ctrl-C removes what was begun.
// With --all, every armband found at once, each into FOLDER/COM<n>.txt.
#include <filesystem>

#include "norvale/cli/exit_status.h"
#include "norvale/cli/progress.h"
#include "norvale/platform/console.h"
#include "norvale/platform/stop_requests.h"
#include "norvale/platform/state_files.h"
#include "subcommands.h"

namespace nv::cli {
namespace {

int retrieve_all(Output& out, const RetrieveOptions& options) {
  std::string reason;
  if (!nv::platform::make_state_folders(options.output, reason)) {
    out.error(reason);
    return out.result(kExitFailed, {{"error", reason}});
  }
  const std::string folder = options.output;
  return run_fleet(out, {"retrieve", [folder](const PortInfo& p) {
                           return std::vector<std::string>{"--output", folder + "/" + p.name + ".txt"};
                         }});
}

// The export text of the armband's storage. The recordings library (storage fetched in
// parts, EDF+, SQLite and CSV forms) is to take over here: same port, same progress.
int32_t fetch(Output& out, CommandSession& session, std::string& text) {
  Progress progress(out, Progress::style_for(out, false));
  std::optional<nv::platform::StdoutToStderr> library_lines;
  if (out.json()) library_lines.emplace();
  return session.send("retrieve", text, Progress::callback);
}

}  // namespace

int run_retrieve(Output& out, const RetrieveOptions& options) {
  if (options.all) return retrieve_all(out, options);
  std::error_code ec;
  if (std::filesystem::is_directory(options.output, ec)) {
    out.error(options.output + " is a folder: name the file to write");
    return out.result(kExitUsage, {{"error", options.output + " is a folder"}});
  }
  CommandTarget target;
  if (int status = resolve_port_or_say(out, options.port, target.port)) return status;
  CommandSession session(target);
  if (!session.load()) {
    out.error(session.error());
    return out.result(kExitUnavailable, {{"error", session.error()}});
  }
  out.detail("retrieving through " + session.library_path());

  const std::string output = options.output;
  nv::platform::set_stop_cleanup([output] {
    std::string ignored;
    nv::platform::remove_file(nv::platform::replacement_name(output), ignored);
  });
  std::string text;
  const int32_t r = fetch(out, session, text);
  if (r < 0) {
    const std::string why = session.explain(r);
    out.error(target.port + ": retrieve: " + why);
    return out.result(kExitFailed, {{"port", target.port}, {"error", why}});
  }
  std::string reason;
  const bool written = nv::platform::write_file_atomically(output, text, reason);
  nv::platform::set_stop_cleanup({});
  if (!written) {
    out.error(reason);
    return out.result(kExitFailed, {{"port", target.port}, {"error", reason}});
  }
  out.info(target.port + ": " + std::to_string(text.size()) + " bytes written to " + output);
  return out.result(kExitOk, {{"port", target.port}, {"output", output}, {"bytes", text.size()}});
}

}  // namespace nv::cli
