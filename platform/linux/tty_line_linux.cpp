// termios2 lives in the kernel headers, whose struct termios clashes with the C library's:
// this file must never include <termios.h> (nor <pty.h>).
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "norvale/platform/clock.h"
#include "norvale/platform/tty_line.h"

namespace nv::platform {
namespace {

constexpr int kDrainWaitMs = 500;  // scaled

tcflag_t size_flag(int data_bits) {
  switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

}  // namespace

int apply_tty_line_settings(int fd, const LineSettings& s, RawRead read) {
  if (s.baud == 0 || s.data_bits < 5 || s.data_bits > 8 || s.stop_bits < 1 || s.stop_bits > 2) {
    errno = EINVAL;
    return -1;
  }
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return -1;

  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IUCLC | IXON | IXOFF | IXANY | IMAXBEL | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
  t.c_cflag |= size_flag(s.data_bits) | CLOCAL | CREAD;
  if (s.parity != Parity::None) t.c_cflag |= PARENB;
  if (s.parity == Parity::Odd) t.c_cflag |= PARODD;
  if (s.stop_bits == 2) t.c_cflag |= CSTOPB;
  if (s.cts_flow) t.c_cflag |= CRTSCTS;
  // BOTHER for both directions: the rate is taken from the speed fields as it is.
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = s.baud;
  t.c_ospeed = s.baud;
  t.c_cc[VMIN] = read == RawRead::OneByte ? 1 : 0;
  t.c_cc[VTIME] = 0;
  return ioctl(fd, TCSETS2, &t) == 0 ? 0 : -1;
}

int query_tty_line_settings(int fd, LineSettings* out, TtyModes* modes) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return -1;
  LineSettings s;
  s.baud = t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
    case CS5: s.data_bits = 5; break;
    case CS6: s.data_bits = 6; break;
    case CS7: s.data_bits = 7; break;
    default: s.data_bits = 8; break;
  }
  s.parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? Parity::Odd : Parity::Even) : Parity::None;
  s.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
  s.cts_flow = (t.c_cflag & CRTSCTS) != 0;
  *out = s;
  if (modes) {
    modes->canonical = (t.c_lflag & ICANON) != 0;
    modes->echo = (t.c_lflag & ECHO) != 0;
    modes->signals = (t.c_lflag & ISIG) != 0;
    modes->output_processing = (t.c_oflag & OPOST) != 0;
    modes->cr_to_nl = (t.c_iflag & ICRNL) != 0;
    modes->xon_xoff = (t.c_iflag & IXON) != 0;
  }
  return 0;
}

static_assert(sizeof(struct termios2) <= sizeof(TtySnapshot::data));

int snapshot_tty_line(int fd, TtySnapshot* snapshot) {
  struct termios2 t {};
  snapshot->valid = false;
  if (ioctl(fd, TCGETS2, &t) != 0) return -1;
  std::memcpy(snapshot->data, &t, sizeof t);
  snapshot->valid = true;
  return 0;
}

int restore_tty_line(int fd, const TtySnapshot& snapshot) {
  if (!snapshot.valid) return 0;
  // The last bytes written leave at the rate they were written for: a new rate set while
  // they are still in the transmitter garbles them. An armband holding the line (CTS) must
  // not hang the close, so the wait is bounded.
  for (int waited = 0; waited < kDrainWaitMs; ++waited) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    sleep_ms(1);
  }
  struct termios2 t {};
  std::memcpy(&t, snapshot.data, sizeof t);
  return ioctl(fd, TCSETS2, &t) == 0 ? 0 : -1;
}

}  // namespace nv::platform
