// Console streams of a library under test, captured in memory.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "norvale/link/traits.h"

namespace nv::test {

class CapturedStream {
 public:
  CapturedStream() { stream_ = open_memstream(&data_, &size_); }
  ~CapturedStream() {
    std::fclose(stream_);
    std::free(data_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;
  std::FILE* stream() { return stream_; }
  std::string text() {
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  std::FILE* stream_;
};

struct CapturedConsole {
  CapturedStream out;
  CapturedStream err;
  nv::link::Console console() { return {out.stream(), err.stream()}; }
};

}  // namespace nv::test
