// The user's temporary folder (GetTempPath) and files in it that are this user's alone:
// made with an access list that admits only their owner, never opened through a link.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <random>

#include "norvale/platform/last_error.h"
#include "norvale/platform/temp_dir.h"
#include "owner_only.h"
#include "wide.h"

namespace nv::platform {
namespace {

using win32::Handle;
using win32::OwnerOnly;

HANDLE open_no_follow(const std::wstring& path, DWORD disposition, SECURITY_ATTRIBUTES* security) {
  return ::CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, FILE_SHARE_READ, security,
                       disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A plain file with one name: not a link, a folder or a second name of another file.
bool plain_file(HANDLE h, uint64_t* size) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return false;
  *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
         info.nNumberOfLinks == 1;
}

std::FILE* fail(DWORD code) {
  set_last_error(code);
  return nullptr;
}

}  // namespace

std::string temp_dir() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  std::string path = n ? win32::narrow(std::wstring_view(buffer, n)) : std::string("C:\\");
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  return path;
}

std::string make_temp_folder(const std::string& prefix, std::string* error) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 pick(seed());
  OwnerOnly security;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = temp_dir() + prefix + ".";
    for (int i = 0; i < 6; ++i) path += kLetters[pick() % (sizeof kLetters - 1)];
    if (::CreateDirectoryW(win32::wide(path).c_str(), security.get())) return path;
    DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS) {
      *error = win32::system_message(code);
      set_last_error(code);
      return {};
    }
  }
  *error = win32::system_message(ERROR_ALREADY_EXISTS);
  set_last_error(ERROR_ALREADY_EXISTS);
  return {};
}

std::FILE* open_private_file(const std::string& path, FileMode mode, uint64_t restart_above) {
  const std::wstring name = win32::wide(path);
  OwnerOnly security;
  Handle file(open_no_follow(name, OPEN_ALWAYS, security.get()));
  if (!file.valid()) return fail(::GetLastError());
  uint64_t size = 0;
  if (!plain_file(file.get(), &size)) {
    // A link, or a second name of some other file: never written through. A fresh file
    // takes its place when the name can be removed.
    FILE_DISPOSITION_INFO remove{TRUE};
    if (!::SetFileInformationByHandle(file.get(), FileDispositionInfo, &remove, sizeof remove)) {
      return fail(::GetLastError());
    }
    file.reset();
    file.reset(open_no_follow(name, CREATE_NEW, security.get()));
    if (!file.valid()) return fail(::GetLastError());
    if (!plain_file(file.get(), &size)) return fail(ERROR_ACCESS_DENIED);
  }
  if (mode == FileMode::Truncate || size > restart_above) {
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(file.get(), zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.get())) {
      return fail(::GetLastError());
    }
  }
  const int flags = _O_WRONLY | _O_BINARY | (mode == FileMode::Append ? _O_APPEND : 0);
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), flags);
  if (fd < 0) return fail(ERROR_TOO_MANY_OPEN_FILES);
  file.release();
  std::FILE* stream = ::_fdopen(fd, mode == FileMode::Append ? "ab" : "wb");
  if (!stream) {
    ::_close(fd);
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return stream;
}

}  // namespace nv::platform
