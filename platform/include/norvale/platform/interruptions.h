// Interruptions of a console program (Ctrl-C, a request to terminate) counted instead of
// ending it, so that the program decides when stopping is safe.
#pragma once
#include <cstdint>

namespace nv::platform {

// From now on interruptions are counted, not acted on. Call it before the program starts
// any thread of its own: every thread made later takes no interruption in the middle of
// its own work (no system call of it is cut short).
void count_interruptions();

// How many have come since count_interruptions() (0 before it).
uint32_t interruptions();

}  // namespace nv::platform
