// The system's own registry, read through RegOpenKeyEx and its enumerations into the
// tree form the callers take, and changed key by key with RegCreateKeyEx and the rest
// (a whole tree to modify() is never at hand: that answers access denied).
// snapshot() holds the keys that port discovery reads; snapshot_below() any subtree.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "norvale/platform/last_error.h"
#include "norvale/platform/registry.h"
#include "norvale/platform/system_root.h"
#include "wide.h"

namespace nv::platform {
namespace {

// Pairs a root's name as paths spell it with the system's predefined handle for it; system_path
// matches the first part of a path against these names.
struct RootKey {
  const char* name;
  HKEY key;
};
// The five roots a path may start with; a path whose first part matches none of them lies outside
// the system, and system_path answers false for it.
const RootKey kRoots[] = {
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {"HKEY_USERS", HKEY_USERS},
    {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

// The keys port discovery reads.
const char* const kDiscoveryKeys[] = {
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum",
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum",
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\FTDIBUS\\Enum",
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\FTSER2K\\Enum",
};

// Owns one opened key and closes it when it goes out of scope, so every early return releases the
// handle; copying is deleted so the handle is closed exactly once.
class OpenKey {
 public:
  OpenKey() = default;
  ~OpenKey() {
    if (key_) ::RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// `size` is the byte count the system returned, which can be less than the buffer. For REG_SZ it
// is halved into characters and trailing NULs are dropped: "COM3" stored as 10 bytes gives 5
// characters, then "COM3". A DWORD of any other length, and every other type, is kept as raw bytes
// with its type.
RegValue value_of(DWORD type, const std::vector<BYTE>& data, DWORD size) {
  if (type == REG_SZ) {
    std::wstring_view text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
    return RegValue::string(win32::narrow(text));
  }
  if (type == REG_DWORD && size == 4) {
    DWORD number = 0;
    std::memcpy(&number, data.data(), 4);
    return RegValue::dword(number);
  }
  return RegValue::binary(std::vector<uint8_t>(data.begin(), data.begin() + size), type);
}

// Copies the open key's values and sub-keys (to `depth` more levels) into `into`.
LSTATUS read_key(HKEY key, RegKey& into, size_t depth) {
  DWORD subkeys = 0, longest_subkey = 0, values = 0, longest_name = 0, longest_data = 0;
  // The longest name and data lengths let one buffer serve every value and sub-key; the lengths
  // leave out the terminator, hence the extra room below.
  LSTATUS rc = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longest_subkey, nullptr, &values,
                                  &longest_name, &longest_data, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  std::wstring name(std::max<DWORD>(longest_name, longest_subkey) + 2, L'\0');
  std::vector<BYTE> data(longest_data + 2);
  for (DWORD i = 0;; ++i) {
    DWORD name_size = static_cast<DWORD>(name.size());
    DWORD data_size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    rc = ::RegEnumValueW(key, i, name.data(), &name_size, nullptr, &type, data.data(), &data_size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // Both buffers grow and --i, undone by the loop's ++i, asks for the same index again.
    if (rc == ERROR_MORE_DATA) {  // grew meanwhile
      name.resize(name.size() * 2 + 256);
      data.resize(data.size() * 2 + 256);
      --i;
      continue;
    }
    if (rc != ERROR_SUCCESS) return rc;
    // On success name_size is the name's length in characters without its terminator.
    into.set_value(win32::narrow(std::wstring_view(name.data(), name_size)), value_of(type, data, data_size));
  }
  // At depth 0 the key's values are read but its sub-keys are not listed.
  if (depth == 0) return ERROR_SUCCESS;
  for (DWORD i = 0;; ++i) {
    DWORD name_size = static_cast<DWORD>(name.size());
    rc = ::RegEnumKeyExW(key, i, name.data(), &name_size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_MORE_DATA) {
      name.resize(name.size() * 2 + 256);
      --i;
      continue;
    }
    if (rc != ERROR_SUCCESS) return rc;
    OpenKey child;
    // A sub-key this process may not open is skipped: it gets no child in the tree and does not
    // fail the read.
    if (::RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, child.out()) != ERROR_SUCCESS) continue;  // closed to us
    RegKey& sub = into.make_child(win32::narrow(std::wstring_view(name.data(), name_size)));
    // Any failure further down ends the whole read with that code.
    if ((rc = read_key(child.get(), sub, depth - 1)) != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

// A full path as the system takes it: one of its root keys and the path below that.
struct SystemPath {
  const RootKey* top = nullptr;
  std::vector<std::string_view> parts;  // the root's name first
  std::wstring below;
};

// False for a path outside the root keys the system has.
bool system_path(std::string_view path, SystemPath& out) {
  if (!split_reg_path(path, out.parts)) return false;
  for (const RootKey& r : kRoots) {
    if (reg_equal(out.parts[0], r.name)) out.top = &r;
  }
  std::string rest;
  // Rejoins the parts below the root: "HKEY_LOCAL_MACHINE\SYSTEM\Enum" gives L"SYSTEM\Enum"; a
  // bare root name gives an empty path, which opens the root itself.
  for (size_t i = 1; i < out.parts.size(); ++i) rest.append(i > 1 ? "\\" : "").append(out.parts[i]);
  out.below = win32::wide(rest);
  return out.top != nullptr;
}

// Adds the key at `path` with everything below it to `root`; a missing key adds nothing.
LSTATUS read_below(std::string_view path, RegKey& root) {
  SystemPath at_path;
  // An unsplittable path is an error; a well-formed path under an unknown root simply adds
  // nothing.
  if (!system_path(path, at_path)) return at_path.parts.empty() ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  const RootKey* top = at_path.top;
  const std::vector<std::string_view>& parts = at_path.parts;
  OpenKey key;
  LSTATUS rc = ::RegOpenKeyExW(top->key, at_path.below.c_str(), 0, KEY_READ, key.out());
  // A missing key and a key closed to us both count as absent: nothing is added and the read
  // succeeds.
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_ACCESS_DENIED) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  RegKey* at = &root.make_child(top->name, false);
  // Builds the chain of children from the root's name down to the key, so the tree keeps the full
  // path above what is read.
  for (size_t i = 1; i < parts.size(); ++i) at = &at->make_child(parts[i], i + 1 == parts.size());
  // The levels left below the key keep the whole tree within kRegMaxDepth: a key five parts down
  // may hold kRegMaxDepth minus five more levels.
  return read_key(key.get(), *at, kRegMaxDepth - parts.size());
}

class SystemRegistry final : public Registry {
 public:
  // Reads every discovery key into one new tree. The first failure returns its code and leaves
  // `root` as it was; keys that are absent do not fail.
  uint32_t snapshot(std::shared_ptr<const RegKey>& root) override {
    auto tree = std::make_shared<RegKey>();
    for (const char* path : kDiscoveryKeys) {
      if (uint32_t rc = read(path, *tree)) return rc;
    }
    root = std::move(tree);
    set_last_error(kErrSuccess);
    return kErrSuccess;
  }

  uint32_t snapshot_below(std::string_view path, std::shared_ptr<const RegKey>& root) override {
    auto tree = std::make_shared<RegKey>();
    if (uint32_t rc = read(path, *tree)) return rc;
    root = std::move(tree);
    set_last_error(kErrSuccess);
    return kErrSuccess;
  }

  // Changing a whole tree at once is refused; callers change keys one by one with the methods
  // below.
  uint32_t modify(const std::function<uint32_t(RegKey&)>&) override { return done(ERROR_ACCESS_DENIED); }

  uint32_t create_key(std::string_view path) override {
    OpenKey key;
    // Any missing keys along the path are made; the handle is only needed for that and closes on
    // return.
    return done(create(path, KEY_CREATE_SUB_KEY, key));
  }

  uint32_t set_value(std::string_view path, std::string_view name, const RegValue& value) override {
    OpenKey key;
    if (LSTATUS rc = create(path, KEY_SET_VALUE, key)) return done(rc);
    std::wstring text;
    const BYTE* data = nullptr;
    size_t size = 0;
    // Copied into a DWORD so that its address can be passed as the value's bytes.
    DWORD number = value.number;
    if (value.type == kRegString) {
      text = win32::wide(value.text);
      data = reinterpret_cast<const BYTE*>(text.c_str());
      // The terminator is written too: "COM3" is stored as 10 bytes.
      size = (text.size() + 1) * sizeof(wchar_t);
    } else if (value.type == kRegNumber) {
      data = reinterpret_cast<const BYTE*>(&number);
      size = sizeof number;
    } else {
      data = value.bytes.data();
      size = value.bytes.size();
    }
    if (size > MAXDWORD) return done(ERROR_INVALID_PARAMETER);
    return done(::RegSetValueExW(key.get(), win32::wide(name).c_str(), 0, value.type, data, static_cast<DWORD>(size)));
  }

  uint32_t delete_value(std::string_view path, std::string_view name) override {
    OpenKey key;
    // Opened without creating, so a missing key answers "file not found" rather than making it.
    if (LSTATUS rc = open(path, KEY_SET_VALUE, key)) return done(rc);
    return done(::RegDeleteValueW(key.get(), win32::wide(name).c_str()));
  }

  uint32_t delete_tree(std::string_view path) override {
    SystemPath at;
    // Unlike read_below, a path under an unknown root is "file not found" here.
    if (!system_path(path, at)) return done(at.parts.empty() ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
    if (at.parts.size() == 1) return done(ERROR_ACCESS_DENIED);  // the roots stay
    return done(::RegDeleteTreeW(at.top->key, at.below.c_str()));
  }

  // Everyone may read the key and delete it, and so the keys below, which inherit the entry.
  uint32_t grant_delete(std::string_view path) override {
    OpenKey key;
    // READ_CONTROL lets the key's access list be read, and WRITE_DAC lets it be replaced.
    if (LSTATUS rc = open(path, READ_CONTROL | WRITE_DAC, key)) return done(rc);
    PACL current = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `current` points into `descriptor`, so `descriptor` is freed only after the new list has
    // been built from it.
    DWORD rc = ::GetSecurityInfo(key.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &current,
                                 nullptr, &descriptor);
    if (rc != ERROR_SUCCESS) return done(static_cast<LSTATUS>(rc));
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    PACL granted = nullptr;
    if (!::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
      rc = ::GetLastError();
    } else {
      EXPLICIT_ACCESSW entry{};
      entry.grfAccessPermissions = KEY_READ | DELETE;
      entry.grfAccessMode = GRANT_ACCESS;
      entry.grfInheritance = CONTAINER_INHERIT_ACE;
      entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
      entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
      entry.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
      // Builds a new list from the existing entries plus this one; `current` itself is left
      // unchanged.
      rc = ::SetEntriesInAclW(1, &entry, current, &granted);
      if (rc == ERROR_SUCCESS) {
        rc = ::SetSecurityInfo(key.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, granted,
                               nullptr);
      }
    }
    // Runs on every path once the descriptor was obtained; `rc` carries the first failure through
    // to the result.
    if (granted) ::LocalFree(granted);
    if (everyone) ::FreeSid(everyone);
    ::LocalFree(descriptor);
    return done(static_cast<LSTATUS>(rc));
  }

  // The message of the most recent failed read; other methods report only through last_error().
  std::string error_text() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  uint32_t read(std::string_view path, RegKey& tree) {
    LSTATUS rc = read_below(path, tree);
    if (rc == ERROR_SUCCESS) return kErrSuccess;
    std::lock_guard<std::mutex> lock(mutex_);
    // The message names the path, so a caller can tell which of the discovery keys failed.
    error_ = std::string(path) + ": " + win32::system_message(static_cast<uint32_t>(rc));
    set_last_error(static_cast<uint32_t>(rc));
    return static_cast<uint32_t>(rc);
  }

  static LSTATUS open(std::string_view path, REGSAM access, OpenKey& key) {
    SystemPath at;
    // A path under an unknown root answers "file not found".
    if (!system_path(path, at)) return at.parts.empty() ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
    return ::RegOpenKeyExW(at.top->key, at.below.c_str(), 0, access, key.out());
  }

  // Opens the key, made with the keys above it where missing. A root key is opened as it is.
  static LSTATUS create(std::string_view path, REGSAM access, OpenKey& key) {
    SystemPath at;
    // A path under an unknown root answers "access denied", as if the system had refused to create
    // it.
    if (!system_path(path, at)) return at.parts.empty() ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED;
    return ::RegCreateKeyExW(at.top->key, at.below.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                             key.out(), nullptr);
  }

  // Every public change goes through here, so last_error() always matches the code returned,
  // success included.
  static uint32_t done(LSTATUS rc) {
    set_last_error(static_cast<uint32_t>(rc));
    return static_cast<uint32_t>(rc);
  }

  // Guards error_ only, since the single shared registry may be read from several threads.
  mutable std::mutex mutex_;
  std::string error_;
};

}  // namespace

Registry& system_registry() {
  // One per process, built on the first call; the language makes that initialisation safe across
  // threads.
  static SystemRegistry registry;
  return registry;
}

// The system itself, never an emulation of it.
std::optional<std::string> emulated_system_root() { return std::nullopt; }

std::optional<std::string> windows_directory() {
  wchar_t buffer[MAX_PATH + 1];
  // `n` is the length without the terminator; 0 means failure, and more than MAX_PATH is the size
  // the buffer would have needed, so both give no directory.
  UINT n = ::GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  return win32::narrow(std::wstring_view(buffer, n));
}

}  // namespace nv::platform
