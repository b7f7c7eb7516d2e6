#include "norvale/platform/console.h"

#include <poll.h>
#include <unistd.h>

namespace nv::platform {

bool console_key_pressed() {
  if (!isatty(STDIN_FILENO)) return false;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
  char c;
  return read(STDIN_FILENO, &c, 1) == 1;
}

}  // namespace nv::platform
