// POSIX only: line settings of a terminal device through termios2, so that any baud rate
// (921200 as well as 921600) is set and read back exactly. The serial port uses the first;
// the virtual armband uses the second to see, through its pseudo-terminal, which rate and
// stop bits the host chose. Kept apart because the kernel's termios2 definitions clash
// with <termios.h>.
#pragma once
#include "norvale/platform/serial_port.h"

namespace nv::platform {

// How a read in raw mode waits: not at all (the serial port waits with poll), or for one
// byte at least (a terminal as a device that was just attached leaves it).
enum class RawRead { Immediate, OneByte };

// Raw mode (no echo, no line editing, no signals, no translation either way), CLOCAL|CREAD,
// and the given settings. 0, or -1 with errno set.
int apply_tty_line_settings(int fd, const LineSettings& settings, RawRead read = RawRead::Immediate);

// The modes that raw mode turns off, as a terminal has them.
struct TtyModes {
  bool canonical = false;          // line editing
  bool echo = false;
  bool signals = false;            // interrupt characters raise signals
  bool output_processing = false;  // line ends and tabs translated on output
  bool cr_to_nl = false;           // carriage returns read as line feeds
  bool xon_xoff = false;           // software flow control of the output
};

// The settings in force on fd (on a pseudo-terminal master: those of its slave side), and,
// when asked, its modes. 0, or -1 with errno set.
int query_tty_line_settings(int fd, LineSettings* settings, TtyModes* modes = nullptr);

// Every setting of a terminal, taken at open and put back at close, so that a terminal
// given as the port is left as it was found.
struct TtySnapshot {
  alignas(8) unsigned char data[64] = {};
  bool valid = false;
};
// 0, or -1 with errno set (snapshot->valid stays false).
int snapshot_tty_line(int fd, TtySnapshot* snapshot);
// 0 (nothing to do for an invalid snapshot), or -1 with errno set.
int restore_tty_line(int fd, const TtySnapshot& snapshot);

}  // namespace nv::platform
