// Files and folders by path on Windows. Writing without sharing is the system's own share
// mode; links are left to the folders' owners for now (replace_with_link refuses).
#include <windows.h>

#include <algorithm>

#include "norvale/platform/files.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/text_file.h"
#include "file_io_win32.h"
#include "wide.h"

namespace nv::platform {
namespace {

using win32::Handle;

// The system's code is read before set_last_error runs, so the returned code and last_error()
// agree.
uint32_t result_of(BOOL ok) {
  uint32_t code = ok ? static_cast<uint32_t>(kErrSuccess) : static_cast<uint32_t>(::GetLastError());
  set_last_error(code);
  return code;
}

// The folder is filled only by callers that report kNoFolder.
FileWrite failed(FileWrite::Outcome outcome, DWORD code, std::string folder = {}) {
  FileWrite result;
  result.outcome = outcome;
  result.error = code;
  result.folder = std::move(folder);
  set_last_error(code);
  return result;
}

}  // namespace

FileWrite win32::write_whole(HANDLE file, std::string_view bytes) {
  // SetEndOfFile at the handle's position, which the caller keeps at the start, drops any older
  // and longer content before the write.
  if (!::SetEndOfFile(file)) return failed(FileWrite::kNotWritten, ::GetLastError());
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    // Each call asks for at most 1 GiB, so the count fits a DWORD; for example, 3 GiB takes three
    // such calls when each one writes in full.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    // A call that succeeds but writes zero bytes would loop forever, so it is reported as
    // ERROR_DISK_FULL.
    if (!::WriteFile(file, bytes.data() + done, chunk, &n, nullptr) || n == 0) {
      return failed(FileWrite::kNotWritten, n == 0 ? ERROR_DISK_FULL : ::GetLastError());
    }
    done += n;
  }
  set_last_error(kErrSuccess);
  return {};
}

FileWrite write_unshared_file(const std::string& path, std::string_view bytes) {
  // The folders above it, each made when missing.
  for (size_t slash = path.find_first_of("\\/", 3); slash != std::string::npos;
       slash = path.find_first_of("\\/", slash + 1)) {
    // The search starts at index 3, which skips the root of a path like C:\a\b\f.txt, so C:\a and
    // then C:\a\b are made. A folder that already exists counts as made.
    std::string folder = path.substr(0, slash);
    if (!::CreateDirectoryW(win32::wide(folder).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return failed(FileWrite::kNoFolder, ::GetLastError(), folder);
    }
  }
  const std::wstring name = win32::wide(path);
  // Share mode 0 keeps all other openers out while this is written. OPEN_ALWAYS does not truncate
  // (write_whole does that), and the reparse flag opens a link itself, not its target.
  Handle file(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    DWORD code = ::GetLastError();
    if (code != ERROR_SHARING_VIOLATION) return failed(FileWrite::kNotOpened, code);
    // Another process holds it: left as it is, and counted as written at the very size.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Only the size is compared, and only for files under 4 GiB, since the high size word must be
    // zero.
    bool same = ::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeHigh == 0 &&
                data.nFileSizeLow == bytes.size();
    FileWrite result;
    result.outcome = same ? FileWrite::kAlreadyThere : FileWrite::kHeld;
    result.error = same ? kErrSuccess : kErrSharingViolation;
    set_last_error(result.error);
    return result;
  }
  return win32::write_whole(file.get(), bytes);
}

uint32_t delete_file(const std::string& path) { return result_of(::DeleteFileW(win32::wide(path).c_str())); }

uint32_t remove_empty_folder(const std::string& path) {
  return result_of(::RemoveDirectoryW(win32::wide(path).c_str()));
}

bool path_exists(const std::string& path) {
  // Any failure to read the attributes, not only a missing path, gives false.
  return ::GetFileAttributesW(win32::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_folder(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(win32::wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool replace_with_link(const std::string& /*target*/, const std::string& /*link*/, std::string* error) {
  *error = "links are not supported on this platform";
  set_last_error(kErrNotSupported);
  return false;
}

void remove_link_to(const std::string& /*link*/, const std::string& /*target*/) {}

bool read_whole_file(const std::string& path, std::string& bytes) {
  bytes.clear();
  // Sharing read and write lets a file that another process is writing still be read.
  Handle file(::CreateFileW(win32::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    set_last_error(::GetLastError());
    return false;
  }
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    // On a read failure, bytes keeps what was read so far.
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      set_last_error(::GetLastError());
      return false;
    }
    // A successful read of zero bytes marks the end of the file.
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  set_last_error(kErrSuccess);
  return true;
}

}  // namespace nv::platform
