// Child processes of a command-line program (one per armband where a library serves one
// caller at a time): started with their arguments, their standard output read line by
// line and their standard error kept, their end awaited.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace nv::platform {

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the arguments in argv and this process's environment;
  // nullptr with `reason` when it cannot be started.
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv, std::string& reason);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of its standard output without the line end; false once the output has
  // ended. What it writes to its standard error meanwhile is kept (error_text()).
  bool read_line(std::string& line);
  // Its standard error so far.
  const std::string& error_text() const { return error_; }
  // Waits for the end (reading what is left): the exit status, or 128 + the signal's number
  // when a signal ended it.
  int wait();
  // Asks it to stop as Ctrl-C would.
  void interrupt();
  int pid() const { return pid_; }

 private:
  ChildProcess() = default;
  // Reads whatever is ready; false when both streams have ended.
  bool pump();

  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string pending_;
  std::string error_;
  int status_ = -1;
  // Where the streams are no descriptors to poll (Windows): the system's handles and the
  // threads that read them.
  struct SystemParts;
  std::unique_ptr<SystemParts> system_;
};

}  // namespace nv::platform
