/*
 * Detaches a service from its terminal with a fork. The parent stays only to report: it blocks on
 * a pipe until the child calls ready() or failed(), prints the text, and exits with 0 or 1.
 * start() comes first. The child then sends one message tagged 'R' or 'F', and closing the pipe
 * ends the parent's read.
 */
#include "norvale/platform/background.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nv::platform {
namespace {

// Retries interrupted writes and moves past short ones. A write of zero bytes or an error gives
// false.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The starting process: what the background one says, then the end.
[[noreturn]] void wait_for_word(int fd) {
  std::string said;
  char buffer[512];
  for (;;) {
    // Reads until end of file, which comes when the child closes its end, either after its message
    // or when it dies.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  // No bytes at all means the child ended without calling ready() or failed().
  if (said.empty()) {
    std::fputs("the background process ended before it was ready\n", stderr);
    std::exit(1);
  }
  // The first byte is the tag and the rest is the text. For example "Rlistening" prints
  // "listening" on stdout, while an 'F' message goes to stderr.
  const bool ready = said[0] == 'R';
  std::fputs(said.c_str() + 1, ready ? stdout : stderr);
  std::exit(ready ? 0 : 1);
}

}  // namespace

bool Background::start(std::string& reason) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  // Flushing before fork keeps buffered output from being written twice, once by each process.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid < 0) {
    reason = std::strerror(errno);
    ::close(fds[0]), ::close(fds[1]);
    return false;
  }
  // The parent never returns from here, because wait_for_word exits.
  if (pid > 0) {
    ::close(fds[1]);
    wait_for_word(fds[0]);
  }
  ::close(fds[0]);
  // The child keeps the write end. O_CLOEXEC keeps it out of any program the service later runs.
  pipe_ = fds[1];
  ::setsid();  // no terminal's Ctrl-C or hang-up reaches the service
  return true;
}

void Background::tell(char kind, const std::string& text) {
  if (pipe_ < 0) return;
  // kind + text builds a string whose first character is the tag.
  std::string message = kind + text;
  write_all(pipe_, message.data(), message.size());
  ::close(pipe_);
  pipe_ = -1;
}

void Background::ready(const std::string& text) {
  tell('R', text);
  std::fflush(stdout);
  std::fflush(stderr);
  // Once the report is sent, the standard streams are moved to /dev/null so the service no longer
  // writes to the terminal it left.
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
}

void Background::failed(const std::string& text) { tell('F', text); }

}  // namespace nv::platform
