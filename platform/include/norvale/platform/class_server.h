// A shared object that serves automation classes tells the platform which: on Windows the
// platform makes it an in-process server of the system's own automation (the nv_class_server
// objects carry DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
// DllUnregisterServer, and hand out its NvCreateObject instances as IDispatch objects);
// elsewhere NvCreateObject alone is its entry.
#pragma once
#include <span>

namespace nv::platform {

struct ServedClass {
  const char* progid;
  const char* clsid;  // "{...}"
  // Method names by dispatch id, from 1 (for callers that look methods up by name).
  std::span<const char* const> methods;
};

// Defined by the serving shared object.
std::span<const ServedClass> served_classes();

}  // namespace nv::platform
