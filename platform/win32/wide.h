// UTF-8 (our strings) to and from UTF-16 (the system's wide interfaces), and the system's
// text for an error code.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace nv::platform::win32 {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's own message for the code, without the closing line break; "error <code>"
// when it has none.
std::string system_message(uint32_t code);

// A handle closed when it goes (INVALID_HANDLE_VALUE and nullptr both mean none).
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace nv::platform::win32
