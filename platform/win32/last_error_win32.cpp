// The last error is the system's own per-thread code (GetLastError), so a program reads
// what a library it loaded set, as it does with any other system library. The detail
// words are per module and per thread.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "norvale/platform/last_error.h"
#include "wide.h"

namespace nv::platform {
namespace {
thread_local char last_error_detail_text[160] = {};
}  // namespace

uint32_t last_error() { return ::GetLastError(); }

void set_last_error(uint32_t code) {
  // The detail first: reaching a thread-local may itself touch the system's code.
  last_error_detail_text[0] = '\0';
  ::SetLastError(code);
}

std::string last_error_detail() {
  const DWORD code = ::GetLastError();
  std::string detail = last_error_detail_text;
  ::SetLastError(code);
  return detail;
}

void set_last_error_detail(const std::string& detail) {
  const DWORD code = ::GetLastError();
  size_t n = std::min(detail.size(), sizeof last_error_detail_text - 1);
  std::memcpy(last_error_detail_text, detail.data(), n);
  last_error_detail_text[n] = '\0';
  ::SetLastError(code);
}

namespace win32 {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr,
                                nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string system_message(uint32_t code) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n && text) message = narrow(std::wstring_view(text, n));
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace win32
}  // namespace nv::platform
