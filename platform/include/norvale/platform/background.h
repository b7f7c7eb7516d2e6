// A service that puts itself in the background once it is ready (the virtual armband's
// --background): the program splits before it starts any thread; the process that was
// started waits until the background one says that it serves (or gives up), passes on
// what it said and ends, so that a script goes on only once the service is there.
#pragma once
#include <string>

namespace nv::platform {

class Background {
 public:
  // Call before any thread exists. Returns in the background process (true: carry on,
  // then call ready() or failed()). The process that was started never returns: it ends
  // with 0 after ready(), 1 after failed() or when the background process ends without a
  // word. False with `reason` when the program could not split.
  bool start(std::string& reason);
  // Serving: `text` goes to the starting process's standard output, and this process lets
  // go of the terminal (its standard streams go nowhere from now on).
  void ready(const std::string& text);
  // Not serving after all: `text` goes to the starting process's standard error.
  void failed(const std::string& text);

 private:
  void tell(char kind, const std::string& text);
  int pipe_ = -1;
};

}  // namespace nv::platform
