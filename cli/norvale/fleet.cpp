// --all: one subcommand on every armband found, all at once. A protocol or upload library
// serves one caller and one port at a time within a process, so each armband gets a
// norvale process of its own (with --json, read here); one armband's failure never stops
// the others. One line (or JSON object) per armband as it finishes, then the summary.
#include <mutex>
#include <thread>

#include "norvale/cli/exit_status.h"
#include "norvale/platform/dynlib.h"
#include "norvale/platform/stop_requests.h"
#include "norvale/platform/process.h"
#include "subcommands.h"

namespace nv::cli {
namespace {

// Per-armband state. status starts as kExitFailed, so a child that never started counts as failed.
// result holds the last "result" event the child printed.
struct Member {
  PortInfo port;
  std::unique_ptr<nv::platform::ChildProcess> process;
  std::string start_error;
  Json result = Json::object();
  int status = kExitFailed;
};

// The last line that says why, from what a child wrote to its standard error.
std::string last_words(const std::string& text) {
  // Takes the last non-empty line. For "a\nwhy\n\n", end is at the y, begin is the newline at
  // index 1, and the result is "why".
  size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return {};
  size_t begin = text.rfind('\n', end);
  return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

void finish(Member& m) {
  std::string line;
  // Reads to the end of the output before waiting, keeping only the last JSON object whose event
  // is "result". Lines that do not parse are ignored, because parsing does not throw.
  while (m.process->read_line(line)) {
    Json object = Json::parse(line, nullptr, false);
    if (object.is_object() && object.value("event", "") == "result") m.result = std::move(object);
  }
  m.status = m.process->wait();
  // The child's standard error is consulted only when it failed and its result carries no error of
  // its own.
  if (!m.result.contains("error") && m.status != kExitOk) {
    std::string why = last_words(m.process->error_text());
    if (!why.empty()) m.result["error"] = why;
  }
}

void report(Output& out, const std::string& subcommand, Member& m) {
  // Keeps the child's result fields and overwrites event, port, model, ok and status. A start
  // failure replaces any error.
  Json object = m.result;
  object["event"] = "armband";
  object["port"] = m.port.name;
  object["model"] = model_name(m.port.port_type);
  object["ok"] = m.status == kExitOk;
  object["status"] = m.status;
  if (!m.start_error.empty()) object["error"] = m.start_error;
  out.emit(object);
  if (out.json()) return;
  std::string line = m.port.name + "  " + model_name(m.port.port_type) + "  ";
  if (m.status == kExitOk) {
    line += "ok";
    if (object.contains("output")) line += "  " + object["output"].get<std::string>();
  } else {
    line += subcommand + " failed (status " + std::to_string(m.status) + ")";
    if (object.contains("error") && object["error"].is_string()) line += ": " + object["error"].get<std::string>();
    else if (object.contains("halted_in")) line += ": halted in " + object["halted_in"].dump();
  }
  out.text(line);
}

}  // namespace

int run_fleet(Output& out, const FleetJob& job) {
  UsbPorts usb;
  std::vector<PortInfo> ports;
  if (!usb.list(ports)) {
    out.error(usb.error());
    // A library that cannot be loaded is told apart from a failed scan by the error's "cannot
    // load" prefix.
    const bool missing = usb.error().rfind("cannot load", 0) == 0;
    return out.result(missing ? kExitUnavailable : kExitScanFailed, {{"error", usb.error()}});
  }
  std::vector<Member> members;
  for (const PortInfo& p : ports)
    if (p.kind == "armband") members.push_back({p, nullptr, {}, Json::object(), kExitFailed});
  if (members.empty()) {
    out.error("no armband found (norvale doctor tells why)");
    return out.result(kExitNoArmband, {{"armbands", 0}, {"failed", 0}});
  }
  out.info(job.subcommand + ": " + std::to_string(members.size()) + " armband" + (members.size() == 1 ? "" : "s") +
           " at once");

  const std::string self = nv::platform::program_path();
  for (Member& m : members) {
    // For example, norvale --json upgrade COM7, followed by the job's arguments for that port.
    std::vector<std::string> argv{self, "--json", job.subcommand, m.port.name};
    for (std::string& a : job.arguments(m.port)) argv.push_back(std::move(a));
    out.detail("starting " + m.port.name + ": norvale --json " + job.subcommand + " " + m.port.name);
    m.process = nv::platform::ChildProcess::start(argv, m.start_error);
  }
  // A stop request interrupts every started child. The hook is cleared once all readers have
  // joined, while members still exist.
  nv::platform::set_stop_cleanup([&members] {
    for (Member& m : members)
      if (m.process) m.process->interrupt();
  });

  // Serialises the report lines from the reader threads, which print in the order the children
  // finish.
  std::mutex reporting;
  std::vector<std::thread> readers;
  for (Member& m : members) {
    // A child that failed to start is reported at once with its start error.
    if (!m.process) {
      report(out, job.subcommand, m);
      continue;
    }
    readers.emplace_back([&out, &job, &reporting, &m] {
      finish(m);
      std::lock_guard<std::mutex> lock(reporting);
      report(out, job.subcommand, m);
    });
  }
  for (std::thread& t : readers) t.join();
  nv::platform::set_stop_cleanup({});

  int failed = 0;
  // Each member counts as failed unless its child exited with kExitOk.
  for (const Member& m : members) failed += m.status != kExitOk;
  if (!out.json() && failed) out.text(std::to_string(failed) + " of " + std::to_string(members.size()) + " failed");
  return out.result(failed ? kExitFailed : kExitOk, {{"armbands", members.size()}, {"failed", failed}});
}

}  // namespace nv::cli
