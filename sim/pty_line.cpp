// No <termios.h> here: struct termios2 and TCGETS2 come from the kernel headers.
#include "pty_line.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace nv::sim {

// Reads through TCGETS2 so the rate comes back as the exact number in c_ospeed rather than a Bxxx
// code. Only the output speed is used, and line is left untouched when the ioctl fails.
bool read_pty_line(int fd, LineState* line) {
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return false;
  line->baud = tio.c_ospeed;
  switch (tio.c_cflag & CSIZE) {
    case CS5: line->data_bits = 5; break;
    case CS6: line->data_bits = 6; break;
    case CS7: line->data_bits = 7; break;
    default: line->data_bits = 8; break;
  }
  line->parity = !(tio.c_cflag & PARENB) ? nv::platform::Parity::None
                 : (tio.c_cflag & PARODD) ? nv::platform::Parity::Odd
                                          : nv::platform::Parity::Even;
  line->stop_bits = (tio.c_cflag & CSTOPB) ? 2 : 1;
  line->canonical = (tio.c_lflag & ICANON) != 0;
  line->echo = (tio.c_lflag & ECHO) != 0;
  line->signals = (tio.c_lflag & ISIG) != 0;
  line->output_processing = (tio.c_oflag & OPOST) != 0;
  line->cr_to_nl = (tio.c_iflag & ICRNL) != 0;
  line->xon_xoff = (tio.c_iflag & IXON) != 0;
  return true;
}

bool set_pty_line(int fd, uint32_t baud, int data_bits, int stop_bits) {
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return false;
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // Clears both speed fields, the input one shifted by IBSHIFT, and sets BOTHER on both, so the
  // kernel takes c_ispeed and c_ospeed as plain numbers.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
  // Data bits other than 5, 6 or 7 give CS8, and parity is always left off.
  tio.c_cflag |= (data_bits == 7 ? CS7 : data_bits == 6 ? CS6 : data_bits == 5 ? CS5 : CS8) | CREAD | CLOCAL | BOTHER |
                 (BOTHER << IBSHIFT);
  if (stop_bits == 2) tio.c_cflag |= CSTOPB;
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
  // Reads block until at least one byte arrives, with no inter-byte timer.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  return ::ioctl(fd, TCSETS2, &tio) == 0;
}

}  // namespace nv::sim
