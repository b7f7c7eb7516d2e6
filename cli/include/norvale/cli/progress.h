// Progress of long commands (a retrieval, an upload): a bar redrawn in place on a
// terminal, plain "progress: 40% Retrieving data" lines, or {"event":"progress"} objects (Objects),
// on the standard error (the JSON objects on the standard output, with the rest).
//
// The libraries report through a plain C callback without a context, so one Progress at a
// time is the current one, and callback() reaches it.
#pragma once
#include <cstdint>
#include <string>

#include "norvale/cli/output.h"

namespace nv::cli {

class Progress {
 public:
  enum class Style { None, Bar, Lines, Objects };
  // The style for this output: JSON objects in JSON mode, a bar on a terminal, plain lines
  // elsewhere when `lines_elsewhere` (else nothing); nothing under --quiet.
  static Style style_for(const Output& out, bool lines_elsewhere);

  Progress(Output& out, Style style);
  ~Progress();  // ends a bar left on the line
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The share of the whole that the library's 0 to 100 stands for (a whole made of parts).
  void set_range(int32_t low, int32_t high);
  void update(bool done, int32_t percent, const std::string& text);
  // Ends a bar left on the line by a command that stopped before reporting its end.
  void end_line();

  // The libraries' ProgressCallback, reporting to the current Progress.
  static int callback(int32_t done, int32_t percent, const char* text, int32_t reserved);

 private:
  Output& out_;
  Style style_;
  int32_t low_ = 0, high_ = 100;
  int32_t last_percent_ = -1;
  std::string last_text_;
  bool drawn_ = false;
  Progress* previous_;
};

}  // namespace nv::cli
