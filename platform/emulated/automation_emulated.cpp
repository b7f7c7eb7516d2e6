// Automation on a system without its own (Linux): classes are registered in the emulated
// registry, an instance comes from the NvCreateObject of the shared object the class key
// names, and the running instances are a table per process (running_objects.h).
#include <cstring>
#include <mutex>

#include "norvale/platform/automation.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/system_root.h"

#include "../common/automation_common.h"
#include "running_objects.h"

namespace nv::platform {
namespace {

// register_active_object copies a clsid and its null terminator into this field.
static_assert(sizeof(NvRunningObjects::Entry::clsid) >= kClsidCapacity);

// Per-thread nesting: the first initialize on a thread returns 0, later ones 1, and uninitialize
// never takes the count below zero.
thread_local int automation_depth = 0;

// Tries each of kClassRoots in order and takes the first non-empty string value; a missing, empty
// or non-string value falls through to the next root, and none at all gives kErrFileNotFound.
uint32_t class_value(Registry& reg, const std::string& below, std::string_view name, std::string& text) {
  for (const char* root : kClassRoots) {
    RegValue value;
    if (reg_get_value(reg, std::string(root) + "\\" + below, name, value) != kErrSuccess) continue;
    if (value.type != kRegString || value.text.empty()) continue;
    text = value.text;
    return kErrSuccess;
  }
  set_last_error(kErrFileNotFound);
  return kErrFileNotFound;
}

}  // namespace

int32_t automation_initialize() { return automation_depth++ == 0 ? 0 : 1; }
void automation_uninitialize() {
  if (automation_depth > 0) --automation_depth;
}

// Classes are looked up only on an emulated system root; without one there is no registry.
Registry* class_registry() { return emulated_system_root() ? &system_registry() : nullptr; }

uint32_t clsid_from_progid(Registry& reg, std::string_view progid, std::string& clsid) {
  if (!plausible_progid(progid)) {
    set_last_error(kErrInvalidParameter);
    return kErrInvalidParameter;
  }
  std::string text;
  // The default value (empty name) of the ProgID's CLSID subkey holds the class id; one that fails
  // plausible_clsid counts as not found.
  if (uint32_t rc = class_value(reg, std::string(progid) + "\\CLSID", "", text)) return rc;
  if (!plausible_clsid(text)) {
    set_last_error(kErrFileNotFound);
    return kErrFileNotFound;
  }
  clsid = text;
  return kErrSuccess;
}

uint32_t get_active_object(std::string_view clsid, AutoObject& out) {
  NvRunningObjects& table = *nv_platform_running_objects();
  std::lock_guard<std::mutex> lock(table.lock);
  for (auto& e : table.entries) {
    // Takes the first live entry matching by reg_equal and adds a reference for the caller while
    // the table is still locked.
    if (e.object && reg_equal(e.clsid, clsid)) {
      e.object->table->add_ref(e.object);
      out.attach(e.object);
      return kErrSuccess;
    }
  }
  set_last_error(kErrFileNotFound);
  return kErrFileNotFound;
}

uint32_t create_instance(Registry& reg, std::string_view clsid, AutoObject& out) {
  if (!plausible_clsid(clsid)) {
    set_last_error(kErrFileNotFound);
    return kErrFileNotFound;
  }
  std::string key = "CLSID\\" + std::string(clsid);
  std::string path;
  // The InprocServer32 default value names the shared object; ConfigFile is optional and passed as
  // an empty string when absent.
  if (uint32_t rc = class_value(reg, key + "\\InprocServer32", "", path)) return rc;
  std::string config;
  if (class_value(reg, key, "ConfigFile", config) != kErrSuccess) config.clear();

  DynamicLibrary library;
  if (!library.load(path)) return last_error();
  auto create = library.function<NvCreateObjectFn>(NV_CREATE_OBJECT_SYMBOL);
  if (!create) return last_error();
  NvDispatch* object = nullptr;
  std::string id(clsid);
  // A failure code, a null object or an object without a method table are all reported as
  // kErrGenFailure.
  if (create(id.c_str(), config.c_str(), &object) != NV_S_OK || !object || !object->table) {
    set_last_error(kErrGenFailure);
    return kErrGenFailure;
  }
  out.attach(object, std::move(library));
  return kErrSuccess;
}

uint32_t register_active_object(std::string_view clsid, NvDispatch* object, uint32_t& cookie) {
  if (!object || !plausible_clsid(clsid)) {
    set_last_error(kErrInvalidParameter);
    return kErrInvalidParameter;
  }
  NvRunningObjects& table = *nv_platform_running_objects();
  std::lock_guard<std::mutex> lock(table.lock);
  for (auto& e : table.entries) {
    if (e.object) continue;
    // Uses the first free slot.
    std::memcpy(e.clsid, clsid.data(), clsid.size());
    e.clsid[clsid.size()] = '\0';
    object->table->add_ref(object);
    e.object = object;
    e.cookie = table.next_cookie++;
    // Cookies skip 0 after wrapping: after handing out 0xFFFFFFFF the next one is 1.
    if (table.next_cookie == 0) table.next_cookie = 1;
    cookie = e.cookie;
    return kErrSuccess;
  }
  set_last_error(kErrInsufficientBuffer);
  return kErrInsufficientBuffer;
}

uint32_t revoke_active_object(uint32_t cookie) {
  NvDispatch* object = nullptr;
  {
    NvRunningObjects& table = *nv_platform_running_objects();
    std::lock_guard<std::mutex> lock(table.lock);
    for (auto& e : table.entries) {
      if (e.object && e.cookie == cookie) {
        object = e.object;
        // Emptying the entry frees its slot; the reference taken at registration is dropped below.
        e = {};
        break;
      }
    }
  }
  if (!object) {
    set_last_error(kErrInvalidParameter);
    return kErrInvalidParameter;
  }
  object->table->release(object);  // outside the lock: the object may call back in
  return kErrSuccess;
}

}  // namespace nv::platform
