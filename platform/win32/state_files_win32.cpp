// State files on Windows: the user's local application-data folder, files in it made with
// an access list for the user alone and replaced by a new file moved over the name.
#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "norvale/platform/last_error.h"
#include "norvale/platform/paths.h"
#include "norvale/platform/state_files.h"
#include "owner_only.h"
#include "wide.h"

namespace nv::platform {
namespace {

using win32::Handle;

// Records the code as the last error before building the message, so each failure reported through
// `reason` here also leaves its code for the caller.
std::string with_code(const std::string& what, DWORD code) {
  set_last_error(code);
  return what + ": " + win32::system_message(code);
}

bool is_folder_attributes(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The SID of the calling user, in `buffer`.
PSID token_user(std::vector<unsigned char>& buffer) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  // The first call, with no buffer, only reports the size needed. A size of zero leaves the buffer
  // empty and the result null. The SID returned points into `buffer`, so it is valid only while
  // the caller keeps that buffer.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  buffer.resize(size);
  bool ok = size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  return ok ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid : nullptr;
}

// Whether the open file's owner is the calling user.
bool owned_by_this_user(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // A failure to read the owner, or to find the calling user, counts as not owned, so the caller
  // refuses the file.
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
    return false;
  // Declared here because `user` points into it until EqualSid has run.
  std::vector<unsigned char> buffer;
  PSID user = token_user(buffer);
  bool same = owner && user && ::EqualSid(owner, user);
  ::LocalFree(descriptor);
  return same;
}

}  // namespace

std::string state_dir() {
  wchar_t* folder = nullptr;
  std::string base;
  // The string is freed whether or not the lookup succeeded. An empty base gives an empty result,
  // meaning no state folder.
  if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &folder) == S_OK && folder)
    base = win32::narrow(folder);
  ::CoTaskMemFree(folder);
  if (base.empty()) return {};
  // Ends in a separator so that file names can be appended directly.
  return join_path(base, "norvale") + kPathSeparator;
}

std::string replacement_name(const std::string& path) {
  // The process number keeps two processes replacing the same file from sharing one temporary
  // name: "a.json" in process 1234 is written as "a.json.new.1234".
  return path + ".new." + std::to_string(::GetCurrentProcessId());
}

bool make_state_folders(const std::string& folder, std::string& reason) {
  win32::OwnerOnly security;
  // Each level in turn, past the drive ("C:\") or the share ("\\server\share\").
  size_t start = folder.rfind(':', 2) != std::string::npos ? 3 : 0;
  // For a share path such as \\server\share\a, start moves to the separator after the share name,
  // so neither the server nor the share is ever created. A share path with no further separator
  // starts at its end.
  if (folder.size() > 2 && is_path_separator(folder[0]) && is_path_separator(folder[1])) {
    start = folder.find_first_of("\\/", 2);
    start = start == std::string::npos ? folder.size() : folder.find_first_of("\\/", start + 1);
    if (start == std::string::npos) start = folder.size();
  }
  // Each separator, and the end of the string, closes one prefix: for C:\a\b the prefixes tried
  // are C:\a and then C:\a\b. Empty prefixes, and those ending in a separator (doubled
  // separators), are skipped.
  for (size_t end = start; end <= folder.size(); ++end) {
    if (end < folder.size() && !is_path_separator(folder[end])) continue;
    const std::string part = folder.substr(0, end);
    if (part.empty() || is_path_separator(part.back())) continue;
    const std::wstring name = win32::wide(part);
    // A folder that already exists keeps its own access list; only folders created here get the
    // owner-only one.
    if (is_folder_attributes(::GetFileAttributesW(name.c_str()))) continue;
    // ERROR_ALREADY_EXISTS is tolerated, so another process creating the same level at the same
    // moment is not a failure. A plain file with that name also passes here and is caught by the
    // check after the loop.
    if (!::CreateDirectoryW(name.c_str(), security.get()) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      reason = with_code("cannot create " + part, ::GetLastError());
      return false;
    }
  }
  // Confirms that the whole path is a folder; it fails with ERROR_DIRECTORY when some level exists
  // as a plain file.
  if (!is_folder_attributes(::GetFileAttributesW(win32::wide(folder).c_str()))) {
    reason = with_code("cannot use " + folder, ERROR_DIRECTORY);
    return false;
  }
  return true;
}

bool write_file_atomically(const std::string& path, std::string_view bytes, std::string& reason) {
  size_t cut = path.size();
  while (cut > 0 && !is_path_separator(path[cut - 1])) --cut;
  // The folder is everything before the last separator: C:\s\a.json gives C:\s, \a.json gives \,
  // and a bare name gives the current folder ".".
  const std::string folder = cut == 0 ? "." : path.substr(0, cut == 1 ? 1 : cut - 1);
  if (!make_state_folders(folder, reason)) return false;

  // The new content goes to a temporary name beside the target, opened with no sharing and without
  // following a link at that name. It is then moved over the target.
  const std::string temp = replacement_name(path);
  const std::wstring temp_name = win32::wide(temp);
  win32::OwnerOnly security;
  // A leftover of an earlier process with our number is ours to replace.
  Handle file(::CreateFileW(temp_name.c_str(), GENERIC_WRITE | DELETE, 0, security.get(), CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    reason = with_code("cannot create " + temp, ::GetLastError());
    return false;
  }
  // Each failure after the temporary file exists closes it and deletes it, so no partial file
  // stays under the temporary name.
  auto fail = [&](const std::string& what, DWORD code) {
    reason = with_code(what, code);
    file.reset();
    ::DeleteFileW(temp_name.c_str());
    return false;
  };
  for (size_t done = 0; done < bytes.size();) {
    DWORD n = 0;
    // Chunks are capped at 1 GiB so that the count fits a DWORD. A write that reports zero bytes
    // is taken as a full disk, which also stops the loop from spinning.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!::WriteFile(file.get(), bytes.data() + done, chunk, &n, nullptr) || n == 0)
      return fail("cannot write " + temp, n == 0 ? ERROR_DISK_FULL : ::GetLastError());
    done += n;
  }
  // Flushed before the move, so the content reaches the disk before the target name points at it.
  if (!::FlushFileBuffers(file.get())) return fail("cannot write " + temp, ::GetLastError());
  // Closed before the move: the file was opened without sharing, and the move must open it again.
  file.reset();
  if (!::MoveFileExW(temp_name.c_str(), win32::wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail("cannot replace " + path, ::GetLastError());
  return true;
}

PrivateRead read_private_file(const std::string& path, size_t limit, std::string& bytes, std::string& reason) {
  // Cleared first and filled only on success, so every other result leaves `bytes` empty.
  bytes.clear();
  const std::wstring name = win32::wide(path);
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder too, so that it is told apart from a file.
  Handle file(::CreateFileW(name.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    DWORD code = ::GetLastError();
    // A missing file or folder gets its own result, apart from other open failures.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      reason = with_code(path, code);
      return PrivateRead::Missing;
    }
    reason = with_code("cannot read " + path, code);
    return PrivateRead::Failed;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    reason = with_code("cannot read " + path, ::GetLastError());
    return PrivateRead::Failed;
  }
  // Links and folders are refused, as are handles that are not disk files.
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      ::GetFileType(file.get()) != FILE_TYPE_DISK) {
    reason = path + " is not a regular file";
    set_last_error(kErrAccessDenied);
    return PrivateRead::NotRegular;
  }
  // A file that another user owns is refused even when it can be read.
  if (!owned_by_this_user(file.get())) {
    reason = path + " belongs to another user";
    set_last_error(kErrAccessDenied);
    return PrivateRead::NotOwned;
  }
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Checked before any read, so an oversized file costs no reads.
  if (size > limit) {
    reason = path + " is larger than " + std::to_string(limit) + " bytes";
    return PrivateRead::TooLarge;
  }
  std::string data;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      reason = with_code("cannot read " + path, ::GetLastError());
      return PrivateRead::Failed;
    }
    if (n == 0) break;
    data.append(buffer, n);
    // Checked again while reading, since the reads may return more than the size reported when the
    // file was opened.
    if (data.size() > limit) {
      reason = path + " is larger than " + std::to_string(limit) + " bytes";
      return PrivateRead::TooLarge;
    }
  }
  bytes = std::move(data);
  return PrivateRead::Read;
}

// The system's C library takes no "x" in fopen's mode (Wine's ignores it): CREATE_NEW does
// the same.
std::FILE* create_new_file(const std::string& path) {
  HANDLE file = ::CreateFileW(win32::wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Both "exists" codes map to EEXIST, so callers can tell a name already taken from any other
    // failure, which becomes EACCES.
    errno = ::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
    return nullptr;
  }
  // Once this succeeds, the descriptor owns the handle. If it fails, the handle is closed by hand.
  // If the stream cannot be made, closing the descriptor also closes the handle.
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = ::_fdopen(fd, "wb");
  if (!stream) ::_close(fd);
  return stream;
}

bool remove_file(const std::string& path, std::string& reason) {
  if (::DeleteFileW(win32::wide(path).c_str())) return true;
  DWORD code = ::GetLastError();
  // A file that is already gone counts as removed.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
  reason = with_code("cannot remove " + path, code);
  return false;
}

}  // namespace nv::platform
