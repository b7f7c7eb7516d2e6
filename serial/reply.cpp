/*
 * Collects formatted text in a caller-owned buffer, keeping it NUL-terminated with length_ below
 * size_; without a buffer each append goes straight to the console stream. set empties the text
 * before appending.
 */
#include "reply.h"

#include <cstring>

namespace nv::serial {

Reply::Reply(char* out, size_t size, std::FILE* console) : out_(out), size_(size), console_(console) {
  clear();
}

void Reply::clear() {
  length_ = 0;
  if (out_ && size_) out_[0] = '\0';
}

void Reply::vappend(const char* format, va_list args) {
  if (!out_) {
    std::vfprintf(console_, format, args);
    return;
  }
  // A full buffer takes nothing more; this also covers size_ zero.
  if (length_ + 1 >= size_) return;
  int n = std::vsnprintf(out_ + length_, size_ - length_, format, args);
  if (n < 0) {
    out_[length_] = '\0';
    return;
  }
  length_ += static_cast<size_t>(n);
  // vsnprintf returns the untruncated length: with size_ 8, length_ 5 and ten characters, length_
  // becomes 15 and clamps to 7.
  if (length_ > size_ - 1) length_ = size_ - 1;
}

void Reply::append(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vappend(format, args);
  va_end(args);
}

void Reply::append_text(const char* text) { append("%s", text); }

void Reply::set(const char* format, ...) {
  clear();
  va_list args;
  va_start(args, format);
  vappend(format, args);
  va_end(args);
}

}  // namespace nv::serial
