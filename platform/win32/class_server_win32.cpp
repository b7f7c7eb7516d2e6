// The entries that make a shared object serving classes (class_server.h) an in-process
// server of the system's automation: the class factory behind DllGetClassObject, and the
// registration that regsvr32 asks for. An instance is set up from the class key's
// "ConfigFile" value, as the class registration of the emulated system does it.
#include <windows.h>
#include <objbase.h>
#include <olectl.h>

#include <atomic>
#include <string>

#include "norvale/automation.h"
#include "norvale/platform/automation.h"
#include "norvale/platform/class_server.h"
#include "norvale/platform/dynlib.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/registry.h"
#include "com_dispatch.h"

extern "C" int32_t NvCreateObject(const char* clsid, const char* config, NvDispatch** object);

namespace nv::platform {
namespace {

std::atomic<long> live_factories{0};
std::atomic<long> server_locks{0};

const ServedClass* served_class(const std::string& clsid) {
  for (const ServedClass& c : served_classes()) {
    if (reg_equal(c.clsid, clsid)) return &c;
  }
  return nullptr;
}

std::string class_key(const ServedClass& c) { return std::string("HKEY_CLASSES_ROOT\\CLSID\\") + c.clsid; }

std::string config_of(const ServedClass& c) {
  RegValue value;
  if (reg_get_value(system_registry(), class_key(c), "ConfigFile", value) != kErrSuccess ||
      value.type != kRegString) {
    return {};
  }
  return value.text;
}

HRESULT hresult_of_error(uint32_t code) { return code ? HRESULT_FROM_WIN32(code) : S_OK; }

class Factory final : public win32::OneInterface<IClassFactory> {
 public:
  explicit Factory(const ServedClass& served) : OneInterface(IID_IClassFactory), served_(served) { ++live_factories; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    NvDispatch* object = nullptr;
    const int32_t rc = NvCreateObject(served_.clsid, config_of(served_).c_str(), &object);
    if (rc == NV_E_NO_CLASS) return CLASS_E_CLASSNOTAVAILABLE;
    if (rc != NV_S_OK || !object) return E_FAIL;
    IDispatch* offered = win32::system_object_of(object, served_.methods);
    object->table->release(object);  // the offered object holds its own reference
    const HRESULT hr = offered->QueryInterface(riid, out);
    offered->Release();
    return hr;
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) ++server_locks;
    else --server_locks;
    return S_OK;
  }

 private:
  ~Factory() override { --live_factories; }

  const ServedClass& served_;
};

}  // namespace
}  // namespace nv::platform

using namespace nv::platform;

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const ServedClass* served = served_class(win32::clsid_text(clsid));
  if (!served) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new Factory(*served);
  const HRESULT hr = factory->QueryInterface(riid, out);
  factory->Release();
  return hr;
}

STDAPI DllCanUnloadNow() {
  return win32::live_system_objects() == 0 && live_factories == 0 && server_locks == 0 ? S_OK : S_FALSE;
}

// HKEY_CLASSES_ROOT\<ProgID>\CLSID and CLSID\{...}\InprocServer32 (this file, in the
// single-threaded apartment its callers use); a configuration file already set there is
// kept.
STDAPI DllRegisterServer() {
  const std::string path = module_path_of(reinterpret_cast<const void*>(&DllRegisterServer));
  if (path.empty()) return SELFREG_E_CLASS;
  Registry& reg = system_registry();
  for (const ServedClass& c : served_classes()) {
    uint32_t rc = register_class(reg, c.progid, c.clsid, path, config_of(c));
    if (rc == kErrSuccess) {
      rc = reg_set_value(reg, class_key(c) + "\\InprocServer32", "ThreadingModel", RegValue::string("Apartment"));
    }
    if (rc == kErrSuccess) rc = reg_set_value(reg, class_key(c) + "\\ProgID", "", RegValue::string(c.progid));
    if (rc != kErrSuccess) return hresult_of_error(rc);
  }
  return S_OK;
}

STDAPI DllUnregisterServer() {
  Registry& reg = system_registry();
  for (const ServedClass& c : served_classes()) {
    const uint32_t rc = unregister_class(reg, c.progid);
    if (rc != kErrSuccess && rc != kErrFileNotFound) return hresult_of_error(rc);
  }
  return S_OK;
}
