// The library's registry functions and shared state: every unexpected failure is logged
// once, here, with the path or value name and a readable error name; a missing key or
// value is an ordinary answer and is not logged.

#include "norvale/platform/device_setup.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/registry.h"
#include "norvale/platform/system_root.h"
#include "norvale/platform/temp_dir.h"
#include "norvale/usb/usb_context.h"

namespace nv::usb {

using nv::platform::RegValue;

nv::diag::AppendLog& usb_log() {
  static nv::diag::AppendLog log("nvlog.txt");
  return log;
}

std::string error_text(uint32_t code) {
  // The codes the log names, with the platform's own names for them.
  static const nv::platform::ErrorName kNames[] = {
      {kErrFileNotFound, "ERROR_FILE_NOT_FOUND"},
      {kErrAccessDenied, "ERROR_ACCESS_DENIED"},
      {nv::platform::kErrSharingViolation, "ERROR_SHARING_VIOLATION"},
      {nv::platform::kErrInvalidFlags, "ERROR_INVALID_FLAGS"},
      {nv::platform::kErrResourceDataNotFound, "ERROR_RESOURCE_DATA_NOT_FOUND"},
      {nv::platform::kErrResourceTypeNotFound, "ERROR_RESOURCE_TYPE_NOT_FOUND"},
      {nv::platform::kErrResourceNameNotFound, "ERROR_RESOURCE_NAME_NOT_FOUND"},
      {nv::platform::kErrNoDriverSelected, "ERROR_NO_DRIVER_SELECTED"},
      {nv::platform::kErrNoSuchDevinst, "ERROR_NO_SUCH_DEVINST"},
      {nv::platform::kErrNoCatalogForOemInf, "ERROR_NO_CATALOG_FOR_OEM_INF"},
      {nv::platform::kErrNoAuthenticodeCatalog, "ERROR_NO_AUTHENTICODE_CATALOG"},
  };
  return nv::platform::error_text(code, kNames, true);
}

bool emulated_system() { return nv::platform::emulated_system_root().has_value(); }

std::string& driver_source_dir() {
  static std::string dir;
  return dir;
}

std::string driver_dir() {
  std::string temp = nv::platform::temp_dir();
  temp.pop_back();
  return temp + "/nvusbdriver";
}

namespace {

std::string full(const std::string& path) { return "HKEY_LOCAL_MACHINE\\" + path; }

// Within one exported call the registry is looked at once per key read (the emulated
// store then reads only those parts of its file) or, for the live view, walked once as a
// whole, instead of once per value. A change drops what was read. Each part costs a look
// at the whole file, so a call that reads more than kPartsPerCall of them (a listing of
// many devices) reads the whole store once instead and takes the rest from that.
// The state lives on the heap for the length of the outermost scope: a thread_local with
// a destructor would keep this library loaded until the calling thread ends, and the
// dispatch libraries unload it after every call.
constexpr size_t kPartsPerCall = 8;
struct CallSnapshots {
  bool emulated = emulated_system();
  std::shared_ptr<const nv::platform::RegKey> whole;
  std::vector<std::pair<std::string, std::shared_ptr<const nv::platform::RegKey>>> below;  // by folded path
};
thread_local int t_scope_depth = 0;
thread_local CallSnapshots* t_snapshots = nullptr;

class CallRegistry final : public nv::platform::Registry {
 public:
  uint32_t snapshot(std::shared_ptr<const nv::platform::RegKey>& root) override {
    if (t_snapshots && t_snapshots->whole) {
      root = t_snapshots->whole;
      return kErrSuccess;
    }
    uint32_t rc = nv::platform::system_registry().snapshot(root);
    if (rc == kErrSuccess && t_snapshots) t_snapshots->whole = root;
    return rc;
  }
  uint32_t snapshot_below(std::string_view path, std::shared_ptr<const nv::platform::RegKey>& root) override {
    if (!t_snapshots || t_snapshots->whole || !t_snapshots->emulated) return snapshot(root);
    std::string folded = nv::platform::reg_fold(path);
    for (const auto& [held, tree] : t_snapshots->below) {
      if (held == folded) {
        root = tree;
        return kErrSuccess;
      }
    }
    if (t_snapshots->below.size() == kPartsPerCall) return snapshot(root);
    uint32_t rc = nv::platform::system_registry().snapshot_below(path, root);
    if (rc == kErrSuccess) t_snapshots->below.emplace_back(std::move(folded), root);
    return rc;
  }
  uint32_t modify(const std::function<uint32_t(nv::platform::RegKey&)>& change) override {
    drop_call_snapshot();
    return nv::platform::system_registry().modify(change);
  }
  // Changes go to the system's registry as it makes them (a live one has no tree to modify).
  uint32_t create_key(std::string_view path) override {
    drop_call_snapshot();
    return nv::platform::system_registry().create_key(path);
  }
  uint32_t set_value(std::string_view path, std::string_view name, const RegValue& value) override {
    drop_call_snapshot();
    return nv::platform::system_registry().set_value(path, name, value);
  }
  uint32_t delete_value(std::string_view path, std::string_view name) override {
    drop_call_snapshot();
    return nv::platform::system_registry().delete_value(path, name);
  }
  uint32_t delete_tree(std::string_view path) override {
    drop_call_snapshot();
    return nv::platform::system_registry().delete_tree(path);
  }
  uint32_t grant_delete(std::string_view path) override {
    drop_call_snapshot();
    return nv::platform::system_registry().grant_delete(path);
  }
  std::string error_text() const override { return nv::platform::system_registry().error_text(); }
};

nv::platform::Registry& registry() {
  static CallRegistry instance;
  return instance;
}

// A store that does not parse says where, once per failing call.
void note_store_failure(uint32_t rc) {
  if (rc == nv::platform::kErrBadDatabase) NV_USB_LOG("Registry: %s\n", registry().error_text().c_str());
}

uint32_t open_failure(const char* fn, const std::string& path, uint32_t rc) {
  note_store_failure(rc);
  NV_USB_LOG("%s: RegOpenKeyEx(%s) returned %s.\n", fn, path.c_str(), error_text(rc).c_str());
  return rc;
}

// The key at `path` of the call's snapshot, or why not (a missing key is not logged).
uint32_t find_key(const char* fn, const std::string& path, std::shared_ptr<const nv::platform::RegKey>& root,
                  const nv::platform::RegKey*& key) {
  const std::string where = full(path);
  uint32_t rc = nv::platform::reg_valid_path(where) ? registry().snapshot_below(where, root) : kErrInvalidParameter;
  if (rc != kErrSuccess) return open_failure(fn, path, rc);
  key = root->find(where);
  return key ? kErrSuccess : kErrFileNotFound;
}

// A missing key or value is not logged.
uint32_t read_value(const char* fn, const std::string& path, const std::string& name, RegValue& value) {
  std::shared_ptr<const nv::platform::RegKey> root;
  const nv::platform::RegKey* key = nullptr;
  if (uint32_t rc = find_key(fn, path, root, key)) return rc;
  const RegValue* held = key->value(name);
  if (!held) return kErrFileNotFound;
  value = *held;
  return kErrSuccess;
}

uint32_t as_string(const std::string& name, const RegValue& value, std::string& text, size_t capacity) {
  if (value.type != nv::platform::kRegString) {
    NV_USB_LOG("GetRegistryString: RegQueryValueEx(%s) returned unknown type 0x%X.\n", name.c_str(), value.type);
    return kErrInvalidData;
  }
  if (value.text.size() + 1 > capacity) return kErrMoreData;  // the caller decides what that means
  text = value.text;
  return kErrSuccess;
}

}  // namespace

CallScope::CallScope() {
  if (t_scope_depth++ == 0) t_snapshots = new CallSnapshots();
}

void drop_call_snapshot() {
  if (!t_snapshots) return;
  t_snapshots->whole.reset();
  t_snapshots->below.clear();
}

CallScope::~CallScope() {
  if (--t_scope_depth == 0) {
    delete t_snapshots;
    t_snapshots = nullptr;
  }
}

uint32_t build_registry_path(std::string_view base, std::string_view second, std::string_view third,
                             std::string& path) {
  path.clear();
  if (base.empty() || second.empty()) return kErrInvalidParameter;
  std::string out(base);
  for (std::string_view part : {second, third}) {
    if (part.empty()) continue;
    if (part.front() != '\\') out += '\\';
    out += part;
  }
  if (out.size() >= kPathBuffer) return kErrInsufficientBuffer;
  path = std::move(out);
  return kErrSuccess;
}

uint32_t get_registry_number(const std::string& path, const std::string& name, uint32_t& number) {
  RegValue value;
  if (uint32_t rc = read_value("GetRegistryNumber", path, name, value)) return rc;
  if (value.type != nv::platform::kRegNumber) {
    NV_USB_LOG("GetRegistryNumber: RegQueryValueEx(%s) returned unknown type 0x%X.\n", name.c_str(), value.type);
    return kErrInvalidData;
  }
  number = value.number;
  return kErrSuccess;
}

uint32_t get_registry_number(std::string_view base, std::string_view second, std::string_view third,
                             const std::string& name, uint32_t& number) {
  std::string path;
  if (uint32_t rc = build_registry_path(base, second, third, path)) return rc;
  return get_registry_number(path, name, number);
}

uint32_t get_registry_string(const std::string& path, const std::string& name, std::string& text, size_t capacity) {
  RegValue value;
  if (uint32_t rc = read_value("GetRegistryString", path, name, value)) return rc;
  return as_string(name, value, text, capacity);
}

uint32_t RegistryKeyReader::open(const std::string& path) { return find_key("GetRegistryString", path, root_, key_); }

uint32_t RegistryKeyReader::get_string(const std::string& name, std::string& text, size_t capacity) const {
  const RegValue* held = key_ ? key_->value(name) : nullptr;
  return held ? as_string(name, *held, text, capacity) : kErrFileNotFound;
}

uint32_t get_registry_string(std::string_view base, std::string_view second, std::string_view third,
                             const std::string& name, std::string& text, size_t capacity) {
  std::string path;
  if (uint32_t rc = build_registry_path(base, second, third, path)) return rc;
  return get_registry_string(path, name, text, capacity);
}

uint32_t enum_registry_keys(std::string_view base, std::string_view sub, std::vector<std::string>& names) {
  names.clear();
  std::string path;
  if (uint32_t rc = build_registry_path(base, sub, {}, path)) return rc;
  uint32_t rc = nv::platform::reg_list_subkeys(registry(), full(path), names);
  if (rc == kErrFileNotFound) return rc;
  if (rc != kErrSuccess) {
    note_store_failure(rc);
    NV_USB_LOG("EnumRegistryKeys: RegOpenKeyEx(%s) returned %s.\n", path.c_str(), error_text(rc).c_str());
  }
  return rc;
}

uint32_t set_registry_number(const std::string& path, const std::string& name, uint32_t number) {
  uint32_t rc = nv::platform::reg_set_value(registry(), full(path), name, RegValue::dword(number));
  if (rc != kErrSuccess) {
    note_store_failure(rc);
    NV_USB_LOG("SetRegistryNumber: RegCreateKeyEx(%s) returned %s.\n", path.c_str(), error_text(rc).c_str());
  }
  return rc;
}

uint32_t set_delete_permission(const std::string& path) {
  NV_USB_LOG("SetDeletePermission: %s\n", path.c_str());
  uint32_t rc = nv::platform::reg_open_key(registry(), full(path));
  if (rc != kErrSuccess) {
    note_store_failure(rc);
    NV_USB_LOG("SetDeletePermission: RegOpenKeyEx returned rc = %ld\n", static_cast<long>(rc));
    return rc;
  }
  rc = nv::platform::reg_grant_delete(registry(), full(path));
  if (rc != kErrSuccess) {
    NV_USB_LOG("SetDeletePermission: SetNamedSecurityInfo returned error code %ld\n", static_cast<long>(rc));
  }
  return rc;
}

uint32_t delete_registry_key(const std::string& path) {
  NV_USB_LOG("DeleteRegistryKey: deleting %s\n", path.c_str());
  if (uint32_t rc = set_delete_permission(path)) return rc;
  uint32_t rc = nv::platform::reg_delete_tree(registry(), full(path));
  if (rc != kErrSuccess) {
    NV_USB_LOG("DeleteRegistryKey: could not delete key %s, rc = 0x%lX\n", path.c_str(), static_cast<unsigned long>(rc));
  }
  return rc;
}

}  // namespace nv::usb
