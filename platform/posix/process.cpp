/*
 * Starts a program with its standard output and error sent into two pipes, then drains them and
 * collects its exit status. start() spawns the child and keeps the read ends; pump() reads
 * whatever is ready into pending_ and error_. wait() pumps until both pipes are closed before
 * reaping, so a child blocked writing to a full pipe cannot stall it. The destructor kills and
 * reaps a child not yet waited for.
 */
#include "norvale/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace nv::platform {

struct ChildProcess::SystemParts {};

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, std::string& reason) {
  if (argv.empty()) {
    reason = "no program named";
    return nullptr;
  }
  int out[2], err[2];
  // O_CLOEXEC keeps every pipe end out of the child except the two copies dup2 makes onto its
  // standard output and error, which do not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    reason = std::strerror(errno);
    return nullptr;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    reason = std::strerror(errno);
    ::close(out[0]), ::close(out[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // A parent that takes its signals on a thread of its own has them blocked; the child
  // starts with none blocked, as from a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    reason = argv[0] + ": " + std::strerror(rc);
    ::close(out[0]), ::close(err[0]);
    return nullptr;
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess);
  child->pid_ = pid;
  child->out_ = out[0];
  child->err_ = err[0];
  return child;
}

ChildProcess::~ChildProcess() {
  // A negative status_ means the child has not been reaped yet.
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

bool ChildProcess::pump() {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (out_ < 0 && err_ < 0) return false;
  // Blocks with no timeout; a closed pipe is -1, which poll ignores, and an interrupted poll
  // returns true so wait() polls again.
  int n = ::poll(fds, 2, -1);
  if (n < 0) return errno == EINTR;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes is end of file; that or any other read error closes the pipe and marks it -1.
    if (got <= 0) {
      ::close(fds[i].fd);
      (i == 0 ? out_ : err_) = -1;
      continue;
    }
    (i == 0 ? pending_ : error_).append(buffer, static_cast<size_t>(got));
  }
  return true;
}

int ChildProcess::wait() {
  while (pump()) {
  }
  // The child is reaped only once; a second call returns the stored status.
  if (status_ >= 0 || pid_ <= 0) return status_;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL (9) gives 128 + 9 = 137, as a shell reports it.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : 1;
  return status_;
}

void ChildProcess::interrupt() {
  if (pid_ > 0 && status_ < 0) ::kill(pid_, SIGINT);
}

}  // namespace nv::platform
