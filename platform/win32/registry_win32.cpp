// The system's own registry, read through RegOpenKeyEx and its enumerations into the
// tree form the callers take. Read-only for now: every change answers access denied.
// snapshot() holds the keys that port discovery reads; snapshot_below() any subtree.
#include <windows.h>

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

struct RootKey {
  const char* name;
  HKEY key;
};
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
    if (rc == ERROR_MORE_DATA) {  // grew meanwhile
      name.resize(name.size() * 2 + 256);
      data.resize(data.size() * 2 + 256);
      --i;
      continue;
    }
    if (rc != ERROR_SUCCESS) return rc;
    into.set_value(win32::narrow(std::wstring_view(name.data(), name_size)), value_of(type, data, data_size));
  }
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
    if (::RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, child.out()) != ERROR_SUCCESS) continue;  // closed to us
    RegKey& sub = into.make_child(win32::narrow(std::wstring_view(name.data(), name_size)));
    if ((rc = read_key(child.get(), sub, depth - 1)) != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

// Adds the key at `path` with everything below it to `root`; a missing key adds nothing.
LSTATUS read_below(std::string_view path, RegKey& root) {
  std::vector<std::string_view> parts;
  if (!split_reg_path(path, parts)) return ERROR_INVALID_PARAMETER;
  const RootKey* top = nullptr;
  for (const RootKey& r : kRoots) {
    if (reg_equal(parts[0], r.name)) top = &r;
  }
  if (!top) return ERROR_SUCCESS;
  std::string rest;
  for (size_t i = 1; i < parts.size(); ++i) rest.append(i > 1 ? "\\" : "").append(parts[i]);
  OpenKey key;
  LSTATUS rc = ::RegOpenKeyExW(top->key, win32::wide(rest).c_str(), 0, KEY_READ, key.out());
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_ACCESS_DENIED) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  RegKey* at = &root.make_child(top->name, false);
  for (size_t i = 1; i < parts.size(); ++i) at = &at->make_child(parts[i], i + 1 == parts.size());
  return read_key(key.get(), *at, kRegMaxDepth - parts.size());
}

class SystemRegistry final : public Registry {
 public:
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

  uint32_t modify(const std::function<uint32_t(RegKey&)>&) override {
    set_last_error(kErrAccessDenied);
    return kErrAccessDenied;
  }

  std::string error_text() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  uint32_t read(std::string_view path, RegKey& tree) {
    LSTATUS rc = read_below(path, tree);
    if (rc == ERROR_SUCCESS) return kErrSuccess;
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = std::string(path) + ": " + win32::system_message(static_cast<uint32_t>(rc));
    set_last_error(static_cast<uint32_t>(rc));
    return static_cast<uint32_t>(rc);
  }

  mutable std::mutex mutex_;
  std::string error_;
};

}  // namespace

Registry& system_registry() {
  static SystemRegistry registry;
  return registry;
}

// The system itself, never an emulation of it.
std::optional<std::string> emulated_system_root() { return std::nullopt; }

std::optional<std::string> windows_directory() {
  wchar_t buffer[MAX_PATH + 1];
  UINT n = ::GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  return win32::narrow(std::wstring_view(buffer, n));
}

}  // namespace nv::platform
