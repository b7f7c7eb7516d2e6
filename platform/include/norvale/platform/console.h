// The console of a command-line program.
#pragma once
#include <chrono>
#include <cstdio>

namespace nv::platform {

// True when a key press waits on the console's input (and takes it). False without a
// console, or when the input is not a terminal.
bool console_key_pressed();

enum class ConsoleStream { Input, Output, Error };
// True when the stream is a terminal, so that a person reads or types there (prompts and
// progress lines are for them, not for a file or a pipe).
bool is_terminal(ConsoleStream stream);

// The requests to end the program (an interrupt from the console, a terminate from
// another process) taken by one waiting thread instead of ending it at once. Called before
// any other thread starts, so that every thread leaves the requests to that one.
void hold_stop_requests();
// True when a request came within `limit` (real time).
bool wait_for_stop_request(std::chrono::milliseconds limit);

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
