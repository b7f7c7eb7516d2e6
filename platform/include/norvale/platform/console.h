// The console of a command-line program.
#pragma once
#include <cstdio>

namespace nv::platform {

// True when a key press waits on the console's input (and takes it). False without a
// console, or when the input is not a terminal.
bool console_key_pressed();

enum class ConsoleStream { Input, Output, Error };
// True when the stream is a terminal, so that a person reads or types there (prompts and
// progress lines are for them, not for a file or a pipe).
bool is_terminal(ConsoleStream stream);

// While it lives, whatever is written to the standard output (by the program or by a
// library it loaded, such as the protocol libraries' console lines) goes to the standard
// error instead, so that the standard output carries only what the program means it to.
class StdoutToStderr {
 public:
  StdoutToStderr();
  ~StdoutToStderr();
  StdoutToStderr(const StdoutToStderr&) = delete;
  StdoutToStderr& operator=(const StdoutToStderr&) = delete;

  // A stream to the real standard output meanwhile (the standard output itself when it
  // could not be set aside); valid while this object lives.
  std::FILE* original();

 private:
  int saved_ = -1;
  std::FILE* original_ = nullptr;
};

}  // namespace nv::platform
