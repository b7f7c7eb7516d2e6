/*
 * Routes a program's messages by mode and verbosity. JSON objects go to stream() only in JSON
 * mode, lines for people go to the standard output only in text mode, and diagnostics go to the
 * standard error with the program name in front. result() closes a run with one object and hands
 * the status back. LibraryLinesAside swaps the object stream for as long as a stdout-to-stderr
 * redirect lives.
 */
#include "norvale/cli/output.h"

#include <cstdio>

#include "norvale/platform/console.h"

namespace nv::cli {

Output::Output(std::string program, bool json, Verbosity verbosity)
    : program_(std::move(program)), json_(json), verbosity_(verbosity) {}

void Output::emit(const Json& object) {
  if (!json_) return;
  // Armband texts are single-byte; anything that is not UTF-8 is replaced, never refused.
  std::string line = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fprintf(stream(), "%s\n", line.c_str());
  std::fflush(stream());
}

void Output::text(const std::string& line) {
  if (json_) return;
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

void Output::info(const std::string& line) {
  if (!quiet()) text(line);
}

void Output::detail(const std::string& line) {
  if (!verbose()) return;
  std::fprintf(stderr, "%s: %s\n", program_.c_str(), line.c_str());
}

void Output::note(const std::string& line) {
  if (!quiet()) error(line);
}

void Output::warning(const std::string& line) {
  if (quiet()) return;
  std::fprintf(stderr, "%s: warning: %s\n", program_.c_str(), line.c_str());
}

void Output::error(const std::string& line) { std::fprintf(stderr, "%s: %s\n", program_.c_str(), line.c_str()); }

int Output::result(int status, Json fields) {
  Json object = {{"event", "result"}, {"ok", status == 0}, {"status", status}};
  // The caller's fields are written after the fixed keys, so a field named ok or status replaces
  // them.
  for (auto& [key, value] : fields.items()) object[key] = value;
  emit(object);
  return status;
}

struct LibraryLinesAside::Held {
  nv::platform::StdoutToStderr redirect;
};

LibraryLinesAside::LibraryLinesAside(Output& out) : out_(out), previous_(out.stream_) {
  if (!out.json()) return;
  held_ = std::make_unique<Held>();
  // Objects go to the stream the redirect reports as original, so they still reach the real
  // standard output while library prints are diverted.
  out.stream_ = held_->redirect.original();
}

LibraryLinesAside::~LibraryLinesAside() { out_.stream_ = previous_; }

}  // namespace nv::cli
