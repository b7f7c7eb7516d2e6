// Reading and setting the line settings of the armband's pseudo-terminal through
// termios2, so that any rate (921200 as well as 921600) reads back exactly. Kept in its
// own file: the kernel's termios2 definitions clash with <termios.h>.
#pragma once
#include "norvale/sim/line_check.h"

namespace nv::sim {

// The settings the host applied to the slave side (read on the armband's own slave fd).
// false with errno set on failure.
bool read_pty_line(int fd, LineState* line);

// Raw mode at the given rate and frame; false with errno set on failure.
bool set_pty_line(int fd, uint32_t baud, int data_bits, int stop_bits);

}  // namespace nv::sim
