/*
 * Console helpers: a non-blocking key check, terminal tests for the three standard streams, and
 * StdoutToStderr. For its lifetime, StdoutToStderr sends descriptor 1 to stderr while keeping the
 * real stdout reachable through original().
 */
#include "norvale/platform/console.h"

#include <poll.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace nv::platform {

bool console_key_pressed() {
  if (!isatty(STDIN_FILENO)) return false;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  // poll with a zero timeout never waits. The key byte is read off so that the next call sees only
  // newer input.
  if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
  char c;
  return read(STDIN_FILENO, &c, 1) == 1;
}

bool is_terminal(ConsoleStream stream) {
  switch (stream) {
    case ConsoleStream::Input: return isatty(STDIN_FILENO) == 1;
    case ConsoleStream::Output: return isatty(STDOUT_FILENO) == 1;
    case ConsoleStream::Error: return isatty(STDERR_FILENO) == 1;
  }
  return false;
}

StdoutToStderr::StdoutToStderr() {
  std::fflush(stdout);
  // The copy of the real stdout is made with close-on-exec. Descriptor 1 is redirected only when
  // that copy exists, so a failure leaves output where it was.
  saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (saved_ >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

std::FILE* StdoutToStderr::original() {
  if (saved_ < 0) return stdout;
  if (!original_) {
    // Hands out a FILE on a second copy, so that fclosing it in the destructor leaves saved_
    // intact for restoring stdout.
    int fd = ::fcntl(saved_, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) original_ = ::fdopen(fd, "w");
    if (!original_ && fd >= 0) ::close(fd);
  }
  return original_ ? original_ : stdout;
}

StdoutToStderr::~StdoutToStderr() {
  if (original_) std::fclose(original_);
  if (saved_ < 0) return;
  // Text still buffered in stdout belongs to the redirection, so it is flushed to stderr before
  // descriptor 1 is restored.
  std::fflush(stdout);
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
}

}  // namespace nv::platform
