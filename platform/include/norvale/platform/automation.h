// Automation objects by program identifier, the way the libraries above us expect of
// their platform: the identifier and the class id are looked up in the registry
// (system_registry(), so only an emulated system has classes), the serving shared object
// is loaded from the class key's InprocServer32 path, and a process may register objects
// of its own as the running instance of a class. On Windows all of it is the system's own
// automation (CLSIDFromProgID, CoCreateInstance of in-process servers, the running object
// table, IDispatch); the registry arguments of the lookups are not read there.
//
// The C interface of an object is norvale/automation.h. Results here are the platform's
// error codes (last_error.h): 0 success, kErrFileNotFound an identifier or class that is
// not registered, kErrModNotFound / kErrProcNotFound a serving object that does not load,
// kErrGenFailure an object that refused to be created.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/automation.h"
#include "norvale/platform/dynlib.h"
#include "norvale/platform/registry.h"

namespace nv::platform {

// Per-thread start and end of automation use. automation_initialize answers 0 the first
// time on a thread and 1 when the thread already was initialised; every such call must be
// matched by automation_uninitialize once done. On Windows it answers -1 for a thread
// whose apartment is of the other kind, which needs (and takes) no uninitialising.
int32_t automation_initialize();
void automation_uninitialize();

// The registry that holds classes: the system's when it is emulated or Windows; nullptr
// on live Linux, which has none (and whose registry view is costly to build).
Registry* class_registry();

// The class id ("{...}") of a program identifier: HKEY_CLASSES_ROOT\<progid>\CLSID.
uint32_t clsid_from_progid(Registry& reg, std::string_view progid, std::string& clsid);

// One argument or result of a call, owned here (texts are copied in and out).
struct AutoValue {
  enum class Kind : uint8_t { Empty, Number, Bool, Text };
  Kind kind = Kind::Empty;
  bool by_ref = false;  // in/out: the object may change it
  int32_t number = 0;   // Number, Bool (0/1)
  std::string text;

  static AutoValue in_number(int32_t n) { return {Kind::Number, false, n, {}}; }
  static AutoValue ref_number(int32_t n) { return {Kind::Number, true, n, {}}; }
  static AutoValue in_text(std::string t) { return {Kind::Text, false, 0, std::move(t)}; }
  static AutoValue ref_text() { return {Kind::Text, true, 0, {}}; }
};

// The driver of one bound object: holds one reference (and the shared object that
// serves it) until release() or destruction.
class AutoObject {
 public:
  AutoObject() = default;
  ~AutoObject() { release(); }
  AutoObject(AutoObject&& other) noexcept;
  AutoObject& operator=(AutoObject&& other) noexcept;
  AutoObject(const AutoObject&) = delete;
  AutoObject& operator=(const AutoObject&) = delete;

  bool bound() const { return object_ != nullptr; }
  // Takes over one reference (and the library that must outlive it).
  void attach(NvDispatch* object, DynamicLibrary library = {});
  void release();

  // Calls the method; args are updated from the object's in/out values. NV_S_OK or the
  // object's failure (NV_E_FAILED when nothing is bound).
  int32_t invoke(int32_t dispid, std::vector<AutoValue>& args, AutoValue* result = nullptr);

 private:
  NvDispatch* object_ = nullptr;
  DynamicLibrary library_;
};

// The running instance of the class, when a process registered one (a new reference).
uint32_t get_active_object(std::string_view clsid, AutoObject& out);
// A new instance from the shared object of the class key's InprocServer32 value.
uint32_t create_instance(Registry& reg, std::string_view clsid, AutoObject& out);

// Registers `object` (one reference is taken) as the running instance of the class for
// this process; `cookie` names the registration. kErrInsufficientBuffer when the table is
// full. The table is one per process: a program that exports nv_platform_running_objects
// (nv_share_last_error in CMake) has its libraries use its own. On Windows it is the
// system's running object table, on a thread where automation is initialised.
uint32_t register_active_object(std::string_view clsid, NvDispatch* object, uint32_t& cookie);
uint32_t revoke_active_object(uint32_t cookie);

// Registers the class of a shared object under a program identifier, as the serving
// object's installer would: HKEY_CLASSES_ROOT\<progid>\CLSID = clsid,
// HKEY_CLASSES_ROOT\CLSID\<clsid>\InprocServer32 = library and, when given, the class
// key's "ConfigFile" value. unregister_class removes both keys.
uint32_t register_class(Registry& reg, std::string_view progid, std::string_view clsid, std::string_view library,
                        std::string_view config);
uint32_t unregister_class(Registry& reg, std::string_view progid);

}  // namespace nv::platform
