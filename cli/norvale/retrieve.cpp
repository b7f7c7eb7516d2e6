// norvale retrieve PORT --output FILE: the armband's whole storage, fetched in parts, as
// export text, and with --edf, --sqlite, --csv also as EDF+ files, archive rows and CSV
// files. The text file appears whole or not at all: it is written under a new name beside
// FILE and renamed when complete, and Ctrl-C removes what was begun.
// With --all, every armband found at once, each into FOLDER/COM<n>.txt (and its own
// COM<n> place under each export's folder).
// norvale convert FILE: the same forms from a saved storage image or export text.
#include <chrono>
#include <filesystem>

#include "norvale/cli/exit_status.h"
#include "norvale/cli/progress.h"
#include "norvale/platform/state_files.h"
#include "norvale/platform/stop_requests.h"
#include "norvale/recordings/recording_tool.h"
#include "subcommands.h"

namespace nv::cli {
namespace {

int64_t now_epoch() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

nv::recordings::RecordingTargets targets_of(const RecordingForms& forms, std::string& text) {
  nv::recordings::RecordingTargets t;
  t.edf_folder = forms.edf;
  t.sqlite_file = forms.sqlite;
  t.csv_folder = forms.csv;
  t.text_into = &text;
  return t;
}

// One archive cannot take several armbands at once (each holds its write lock for its
// whole retrieval), so with --all each armband gets its own: FOLDER/COM<n>.db.
int retrieve_all(Output& out, const RetrieveOptions& options) {
  for (const std::string& folder : {options.output, options.forms.sqlite}) {
    std::string reason;
    if (!folder.empty() && !nv::platform::make_state_folders(folder, reason)) {
      out.error(reason);
      return out.result(kExitFailed, {{"error", reason}});
    }
  }
  const RetrieveOptions o = options;
  return run_fleet(out, {"retrieve", [o](const PortInfo& p) {
                           std::vector<std::string> a{"--output", o.output + "/" + p.name + ".txt"};
                           if (!o.forms.edf.empty()) a.insert(a.end(), {"--edf", o.forms.edf + "/" + p.name});
                           if (!o.forms.csv.empty()) a.insert(a.end(), {"--csv", o.forms.csv + "/" + p.name});
                           if (!o.forms.sqlite.empty())
                             a.insert(a.end(), {"--sqlite", o.forms.sqlite + "/" + p.name + ".db"});
                           return a;
                         }});
}

// What the recordings library said: for people, or in the result object.
void say(Output& out, const std::string& prefix, const nv::recordings::ToolOutcome& outcome) {
  for (const std::string& m : outcome.messages) {
    if (outcome.exit_code == 0) out.info(prefix + m);
    else out.error(prefix + m);
  }
}

std::string joined(const std::vector<std::string>& messages) {
  std::string text;
  for (const std::string& m : messages) text += (text.empty() ? "" : "; ") + m;
  return text;
}

bool refuse_folder(Output& out, const std::string& output, int& status) {
  std::error_code ec;
  if (output.empty() || !std::filesystem::is_directory(output, ec)) return false;
  out.error(output + " is a folder: name the file to write");
  status = out.result(kExitUsage, {{"error", output + " is a folder"}});
  return true;
}

}  // namespace

int run_retrieve(Output& out, const RetrieveOptions& options) {
  if (options.all) return retrieve_all(out, options);
  if (int status = 0; refuse_folder(out, options.output, status)) return status;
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
  nv::recordings::ToolOutcome outcome;
  {
    Progress progress(out, Progress::style_for(out, false));
    LibraryLinesAside library_lines(out);
    auto send = [&session](const std::string& line, std::string* reply) {
      const int32_t r = session.send(line, *reply, Progress::callback);
      if (r < 0 && reply->empty()) *reply = session.explain(r);
      return r;
    };
    outcome = nv::recordings::retrieve_recording(send, target.port, now_epoch(), targets_of(options.forms, text),
                                                 [&progress](int low, int high) { progress.set_range(low, high); });
    if (!text.empty()) progress.update(true, 100, "");
  }
  // The text is kept whenever the storage was had, also when an export failed.
  std::string reason;
  const bool written = text.empty() || nv::platform::write_file_atomically(output, text, reason);
  nv::platform::set_stop_cleanup({});
  say(out, target.port + ": ", outcome);
  if (!written) out.error(reason);
  if (outcome.exit_code != 0 || !written) {
    const std::string why = written ? joined(outcome.messages) : reason;
    return out.result(kExitFailed, {{"port", target.port}, {"error", why}, {"messages", outcome.messages}});
  }
  out.info(target.port + ": " + std::to_string(text.size()) + " bytes written to " + output);
  return out.result(kExitOk, {{"port", target.port}, {"output", output}, {"bytes", text.size()},
                              {"messages", outcome.messages}});
}

int run_convert(Output& out, const ConvertOptions& options) {
  const RecordingForms& f = options.forms;
  if (options.output.empty() && f.edf.empty() && f.sqlite.empty() && f.csv.empty()) {
    out.error("convert needs --output, --edf, --sqlite or --csv");
    return out.result(kExitUsage, {{"error", "nothing to write"}});
  }
  if (int status = 0; refuse_folder(out, options.output, status)) return status;
  std::string text;
  nv::recordings::RecordingTargets targets = targets_of(f, text);
  if (options.output.empty()) targets.text_into = nullptr;
  const nv::recordings::ToolOutcome outcome = nv::recordings::convert_recording(options.input, now_epoch(), targets);
  std::string reason;
  const bool wanted = !options.output.empty() && !text.empty();
  const bool written = !wanted || nv::platform::write_file_atomically(options.output, text, reason);
  say(out, "", outcome);
  if (!written) out.error(reason);
  const int status = outcome.exit_code == 0 && written ? kExitOk : kExitFailed;
  Json fields{{"input", options.input}, {"messages", outcome.messages}};
  if (wanted && written) fields["output"] = options.output;
  if (status != kExitOk) fields["error"] = written ? joined(outcome.messages) : reason;
  return out.result(status, fields);
}

}  // namespace nv::cli
