// What a command-line program says, for people or for scripts. Text for people goes to the
// standard output (results) and the standard error (errors, warnings, progress); with
// --json every result is one JSON object per line on the standard output instead, and the
// last line of a run is always {"event":"result","ok":...,"status":...} with the exit
// status. Errors and warnings go to the standard error in both modes.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace nv::cli {

using Json = nlohmann::json;

enum class Verbosity { Quiet, Normal, Verbose };

class Output {
 public:
  Output(std::string program, bool json, Verbosity verbosity);

  bool json() const { return json_; }
  bool quiet() const { return verbosity_ == Verbosity::Quiet; }
  bool verbose() const { return verbosity_ == Verbosity::Verbose; }
  const std::string& program() const { return program_; }

  // One object on its own line (JSON mode only; nothing in text mode).
  void emit(const Json& object);
  // A result line for people (text mode only).
  void text(const std::string& line);
  // A line for people that --quiet leaves out (text mode only).
  void info(const std::string& line);
  // What --verbose adds, on the standard error.
  void detail(const std::string& line);
  // "<program>: ..." on the standard error, unless --quiet (a remark, not a failure).
  void note(const std::string& line);
  // "<program>: warning: ..." on the standard error, unless --quiet.
  void warning(const std::string& line);
  // "<program>: ..." on the standard error, always.
  void error(const std::string& line);
  // The closing {"event":"result","ok":status==0,"status":status, ...fields} (JSON mode);
  // returns the status.
  int result(int status, Json fields = Json::object());

  // Where the objects go: the standard output, also while LibraryLinesAside holds it.
  std::FILE* stream() const { return stream_ ? stream_ : stdout; }

 private:
  friend class LibraryLinesAside;
  std::string program_;
  bool json_;
  Verbosity verbosity_;
  std::FILE* stream_ = nullptr;
};

// While it lives in JSON mode, the console lines of the libraries (written to the standard
// output) go to the standard error, so that the standard output carries the objects only,
// progress objects included. Nothing in text mode.
class LibraryLinesAside {
 public:
  explicit LibraryLinesAside(Output& out);
  ~LibraryLinesAside();
  LibraryLinesAside(const LibraryLinesAside&) = delete;
  LibraryLinesAside& operator=(const LibraryLinesAside&) = delete;

 private:
  struct Held;
  Output& out_;
  std::FILE* previous_;
  std::unique_ptr<Held> held_;
};

}  // namespace nv::cli
