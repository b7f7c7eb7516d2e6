// Requests to stop a console program (Ctrl-C, a polite kill from another process), held
// from every thread so that no call of ours or of a library is cut short, and taken in one
// place: by the program's own waiting thread, or by a watching thread of ours.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

namespace nv::platform {

// Held from now on, in the calling thread and in every thread made later. Call it first in
// main, before any other thread starts.
void hold_stop_requests();

// For a program whose main thread does nothing but wait for them: true when one came
// within `limit` (real time).
bool wait_for_stop_request(std::chrono::milliseconds limit);

// A thread of ours takes them from now on (holding them first, so the same rule applies:
// call it before any other thread starts). Each is counted. Unless the program defers them,
// the first one runs the clean-up and ends the process with 128 + the signal's number (130
// for Ctrl-C), as shells report it.
void watch_stop_requests();
// How many have come since watch_stop_requests().
uint32_t stop_requests();
// While on, requests are only counted: the program looks at stop_requests() and decides
// when stopping is safe.
void defer_stop_requests(bool on);
// What to do before the process ends on a request (replaces the earlier clean-up; an empty
// function clears it). It runs on the watching thread while the program may be inside a
// call: keep it to removing files and signalling children.
void set_stop_cleanup(std::function<void()> cleanup);

}  // namespace nv::platform
