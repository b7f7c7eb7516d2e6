// Ctrl-C (SIGINT) and a polite kill (SIGTERM) for command-line programs: a thread of its
// own takes the signal, runs the program's clean-up (removing a half-written file, ending
// its child processes) and ends the process with 128 + the signal's number (130 for Ctrl-C),
// as shells report it.
#pragma once
#include <functional>

namespace nv::platform {

// Takes over SIGINT and SIGTERM for the life of the process. Call it first in main, before
// any other thread starts: the signals are blocked in the calling thread and in every
// thread made afterwards, so that only the watching thread receives them.
void handle_interrupts();

// What to do before the process ends on a signal (replaces the earlier clean-up; an empty
// function clears it). The clean-up runs on the watching thread, while the rest of the
// program may still be inside a call: keep it to removing files and signalling children.
void set_interrupt_cleanup(std::function<void()> cleanup);

}  // namespace nv::platform
