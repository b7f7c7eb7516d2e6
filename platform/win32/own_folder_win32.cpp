// Folders of this user's own on Windows, held open: each entry is opened relative to the
// open handle of the folder that holds it (NtCreateFile with a root directory, the
// system's openat), never through a reparse point, and checked to sit in that folder.
// Held folders are open without delete sharing, so no one renames or replaces them
// while they are held.
//
// Wine (8) makes no reparse points (FSCTL_SET_REPARSE_POINT answers 50, and
// CreateSymbolicLink answers TRUE and makes nothing), and it follows a Unix symbolic link
// even when the open asks for the reparse point itself, without marking it: what was
// opened is then told by its final path, which names the link's target. That check also
// holds on Windows, where a reparse point is refused by its attribute first.
// The system's status codes come from ntstatus.h, not windows.h.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>
#include <aclapi.h>

#include <memory>
#include <vector>

#include "norvale/platform/last_error.h"
#include "norvale/platform/own_folder.h"
#include "file_io_win32.h"
#include "wide.h"

namespace nv::platform {
namespace {

using win32::Handle;

uint32_t fail(uint32_t code) {
  set_last_error(code);
  return code;
}

uint32_t fail_status(NTSTATUS status) { return fail(::RtlNtStatusToDosError(status)); }

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL |
                                      SYNCHRONIZE;
// Held folders may be read and written through, never renamed or removed by others.
constexpr ULONG kHeldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens `name`, one part of a path, below the open folder `dir`, not following it when it
// is a reparse point.
NTSTATUS open_below(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG sharing, ULONG disposition,
                    ULONG options, Handle& out) {
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  NTSTATUS status = ::NtCreateFile(&handle, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, sharing,
                                   disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                                   nullptr, 0);
  out.reset(NT_SUCCESS(status) ? handle : nullptr);
  return status;
}

std::wstring final_path(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
}

bool same_text(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The entry is what its name in `dir` names: no reparse point, and not the target of a
// link that the system followed all the same.
bool sits_in(HANDLE entry, HANDLE dir, const std::wstring& name) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  std::wstring folder = final_path(dir), path = final_path(entry);
  if (folder.empty() || path.empty()) return false;
  if (folder.back() != L'\\') folder += L'\\';
  return same_text(path, folder + name);
}

// The owner of the open entry is this user: the user itself, or the owner the user's new
// objects get (an elevated administrator's files belong to the Administrators group).
bool owned_by_user(HANDLE entry) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  std::unique_ptr<void, decltype(&::LocalFree)> held(descriptor, &::LocalFree);
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  Handle token_held(token);
  auto query = [&](TOKEN_INFORMATION_CLASS what) {
    DWORD size = 0;
    ::GetTokenInformation(token, what, nullptr, 0, &size);
    std::vector<BYTE> bytes(size);
    if (size == 0 || !::GetTokenInformation(token, what, bytes.data(), size, &size)) bytes.clear();
    return bytes;
  };
  std::vector<BYTE> user = query(TokenUser), default_owner = query(TokenOwner);
  return (!user.empty() && ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid)) ||
         (!default_owner.empty() && ::EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(default_owner.data())->Owner));
}

// Opens the folder `name` below `dir` when it is a folder of this user's own: 0 or the
// code. `make`: made first when missing. `extra`: more access to the held folder.
uint32_t open_own(HANDLE dir, const std::wstring& name, Handle& out, bool make = false, ACCESS_MASK extra = 0) {
  NTSTATUS status = open_below(dir, name, kFolderAccess | extra, kHeldSharing, make ? FILE_OPEN_IF : FILE_OPEN,
                               FILE_DIRECTORY_FILE, out);
  // Something that is no folder is not ours to go through.
  if (status == STATUS_NOT_A_DIRECTORY) return fail(kErrAccessDenied);
  if (!NT_SUCCESS(status)) return fail_status(status);
  if (!sits_in(out.get(), dir, name) || !owned_by_user(out.get())) {
    out.reset();
    return fail(kErrAccessDenied);
  }
  return kErrSuccess;
}

// The folder above `path` (followed as any path is) and the last part of `path`.
uint32_t open_parent(const std::string& path, Handle& parent, std::wstring& name) {
  std::wstring full = win32::wide(path);
  while (full.size() > 1 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  size_t cut = full.find_last_of(L"\\/");
  std::wstring above = cut == std::wstring::npos ? L"." : full.substr(0, cut + 1);
  name = cut == std::wstring::npos ? full : full.substr(cut + 1);
  if (name.empty() || name == L"." || name == L"..") return fail(kErrAccessDenied);
  parent.reset(::CreateFileW(above.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!parent.valid()) return fail(::GetLastError());
  return kErrSuccess;
}

// The open sub-folder of `root` that holds the last part of `relative` ('/' or '\\'
// between parts), and that last part; `failed` names the sub-folder that was refused.
uint32_t walk(HANDLE root, const std::string& root_path, const std::string& relative, Handle& dir,
              std::wstring& name, bool make, std::string* failed) {
  if (!root) return fail(kErrInvalidHandle);
  HANDLE at = root;
  size_t start = 0;
  for (size_t cut = relative.find_first_of("\\/"); cut != std::string::npos;
       cut = relative.find_first_of("\\/", start)) {
    Handle sub;
    if (uint32_t rc = open_own(at, win32::wide(relative.substr(start, cut - start)), sub, make)) {
      if (failed) *failed = root_path + "\\" + relative.substr(0, cut);
      return rc;
    }
    dir.reset(sub.release());
    at = dir.get();
    start = cut + 1;
  }
  if (!dir.valid()) {
    // The held folder itself: a handle of its own, so that the caller may close it.
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), root, ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
      return fail(::GetLastError());
    }
    dir.reset(copy);
  }
  name = win32::wide(relative.substr(start));
  if (name.empty()) return fail(kErrInvalidParameter);
  return kErrSuccess;
}

FileWrite write_failed(FileWrite::Outcome outcome, uint32_t code) {
  FileWrite result;
  result.outcome = outcome;
  result.error = fail(code);
  return result;
}

// write_unshared_file() for the entry `name` of the open folder `dir`: a new file when
// none is there; a file that is there is opened, never made, and written only when it is
// what its name names.
FileWrite write_below(HANDLE dir, const std::wstring& name, std::string_view bytes) {
  constexpr ACCESS_MASK kAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  Handle file;
  NTSTATUS status = open_below(dir, name, kAccess, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE, file);
  bool made = NT_SUCCESS(status);
  if (status == STATUS_OBJECT_NAME_COLLISION) {
    status = open_below(dir, name, kAccess, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE, file);
  }
  if (status == STATUS_SHARING_VIOLATION) {
    // Another process holds it: left as it is, and counted as written at the very size.
    Handle peek;
    FILE_STANDARD_INFO info{};
    NTSTATUS looked = open_below(dir, name, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                 FILE_NON_DIRECTORY_FILE, peek);
    if (!NT_SUCCESS(looked) || !sits_in(peek.get(), dir, name) ||
        !::GetFileInformationByHandleEx(peek.get(), FileStandardInfo, &info, sizeof info)) {
      return write_failed(FileWrite::kNotOpened, kErrAccessDenied);
    }
    bool same = static_cast<uint64_t>(info.EndOfFile.QuadPart) == bytes.size();
    FileWrite result;
    result.outcome = same ? FileWrite::kAlreadyThere : FileWrite::kHeld;
    result.error = fail(same ? kErrSuccess : kErrSharingViolation);
    return result;
  }
  if (status == STATUS_FILE_IS_A_DIRECTORY) return write_failed(FileWrite::kNotOpened, kErrAccessDenied);
  if (!NT_SUCCESS(status)) return write_failed(FileWrite::kNotOpened, ::RtlNtStatusToDosError(status));
  if (!made && !sits_in(file.get(), dir, name)) return write_failed(FileWrite::kNotOpened, kErrAccessDenied);
  return win32::write_whole(file.get(), bytes);
}

// Removes the open entry when its disposition may be set: 0 or the code.
uint32_t delete_open(HANDLE entry) {
  FILE_DISPOSITION_INFO gone{TRUE};
  if (!::SetFileInformationByHandle(entry, FileDispositionInfo, &gone, sizeof gone)) return fail(::GetLastError());
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

}  // namespace

OwnFolder::~OwnFolder() { Handle closed(static_cast<HANDLE>(handle_)); }

uint32_t OwnFolder::open(const std::string& path) {
  Handle closed(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  Handle parent, held;
  std::wstring name;
  if (uint32_t rc = open_parent(path, parent, name)) return rc;
  // Held with the right to remove it: remove() takes this very folder, whatever its name
  // leads to by then.
  if (uint32_t rc = open_own(parent.get(), name, held, false, DELETE)) return rc;
  handle_ = held.release();
  path_ = path;
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

uint32_t OwnFolder::create(const std::string& path) {
  // The folders above it, each made when missing; the last one through its parent.
  std::string above = path;
  while (!above.empty() && (above.back() == '\\' || above.back() == '/')) above.pop_back();
  for (size_t cut = above.find_first_of("\\/", 3); cut != std::string::npos && cut + 1 < above.size();
       cut = above.find_first_of("\\/", cut + 1)) {
    const std::wstring folder = win32::wide(above.substr(0, cut));
    DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return fail(::GetLastError());
    }
  }
  Handle parent, made;
  std::wstring name;
  if (uint32_t rc = open_parent(path, parent, name)) return rc;
  NTSTATUS status = open_below(parent.get(), name, kFolderAccess, kHeldSharing, FILE_OPEN_IF, FILE_DIRECTORY_FILE,
                               made);
  if (status == STATUS_NOT_A_DIRECTORY) return fail(kErrAccessDenied);
  if (!NT_SUCCESS(status)) return fail_status(status);
  made.reset();
  return open(path);
}

FileWrite OwnFolder::write_file(const std::string& relative, std::string_view bytes) {
  Handle dir;
  std::wstring name;
  FileWrite result;
  if (uint32_t rc = walk(static_cast<HANDLE>(handle_), path_, relative, dir, name, true, &result.folder)) {
    result.outcome = FileWrite::kNoFolder;
    result.error = rc;
    if (result.folder.empty()) result.folder = path_;
    return result;
  }
  return write_below(dir.get(), name, bytes);
}

uint32_t OwnFolder::remove_entry(const std::string& relative, bool folder) {
  Handle dir, entry;
  std::wstring name;
  if (uint32_t rc = walk(static_cast<HANDLE>(handle_), path_, relative, dir, name, false, nullptr)) return rc;
  NTSTATUS status = open_below(dir.get(), name, DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                               folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE, entry);
  // Not what this user placed: a folder where a file was asked for, or the other way.
  if (status == STATUS_NOT_A_DIRECTORY || status == STATUS_FILE_IS_A_DIRECTORY) return fail(kErrAccessDenied);
  if (!NT_SUCCESS(status)) return fail_status(status);
  if (!sits_in(entry.get(), dir.get(), name) || !owned_by_user(entry.get())) return fail(kErrAccessDenied);
  return delete_open(entry.get());
}

uint32_t OwnFolder::remove_file(const std::string& relative) { return remove_entry(relative, false); }

uint32_t OwnFolder::remove_folder(const std::string& relative) { return remove_entry(relative, true); }

uint32_t OwnFolder::remove() {
  if (!handle_) return fail(kErrInvalidHandle);
  // No one could rename the held folder: removing it by its handle removes what the name
  // still leads to.
  if (uint32_t rc = delete_open(static_cast<HANDLE>(handle_))) return rc;
  Handle closed(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  return kErrSuccess;
}

}  // namespace nv::platform
