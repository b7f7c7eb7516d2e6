// A child's standard output, line by line, whatever reads its streams (process.h).
#include "norvale/platform/process.h"

namespace nv::platform {

bool ChildProcess::read_line(std::string& line) {
  for (;;) {
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
#ifdef _WIN32
      // A Windows program's text output ends its lines with "\r\n".
      if (!line.empty() && line.back() == '\r') line.pop_back();
#endif
      return true;
    }
    if (out_ < 0) {
      if (pending_.empty()) return false;
      line.swap(pending_);
      pending_.clear();
      return true;
    }
    if (!pump()) return false;
  }
}

}  // namespace nv::platform
