// Where a command handler's text goes: into the caller's buffer, bounded by its size,
// or, when there is no buffer, onto the console.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "norvale/platform/compiler.h"

namespace nv::serial {

class Reply {
 public:
  // Empties out (when given). size counts the whole buffer, terminating NUL included.
  Reply(char* out, size_t size, std::FILE* console);

  // Appends formatted text, cut where the buffer ends.
  void append(const char* format, ...) NV_PRINTF(2, 3);
  void append_text(const char* text);
  // Starts the text afresh with formatted text.
  void set(const char* format, ...) NV_PRINTF(2, 3);
  void clear();

  bool to_buffer() const { return out_ != nullptr; }
  size_t length() const { return length_; }

 private:
  void vappend(const char* format, va_list args);

  char* out_;
  size_t size_;
  size_t length_ = 0;
  std::FILE* console_;
};

}  // namespace nv::serial
