// Automation through the system's own: the class id from CLSIDFromProgID, instances from
// CoCreateInstance (in-process servers), running instances in the running object table,
// calls through IDispatch::Invoke (com_dispatch.h). The registry argument of the lookups
// is not read: the system keeps its classes itself.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include "norvale/platform/automation.h"
#include "norvale/platform/dynlib.h"
#include "norvale/platform/last_error.h"

#include "../common/automation_common.h"
#include "com_dispatch.h"
#include "wide.h"

namespace nv::platform {
namespace {

uint32_t fail(uint32_t code) {
  set_last_error(code);
  return code;
}

// The system answers a server that does not load with codes of its own choosing (Wine:
// access denied for a missing file, "DLL not found" for a missing entry point). The
// loader says precisely which it was, with the codes our callers know.
uint32_t server_load_error(const CLSID& clsid, HRESULT hr) {
  const std::wstring key = L"CLSID\\" + win32::wide(win32::clsid_text(clsid)) + L"\\InprocServer32";
  wchar_t path[MAX_PATH + 1];
  DWORD size = sizeof path;
  if (::RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &size) != ERROR_SUCCESS) {
    return win32::error_of_hresult(hr);
  }
  DynamicLibrary server;
  if (!server.load(win32::narrow(path))) return last_error();
  if (!server.symbol("DllGetClassObject")) return kErrProcNotFound;
  return win32::error_of_hresult(hr);
}

bool server_did_not_load(HRESULT hr) {
  return hr == E_ACCESSDENIED || hr == CO_E_DLLNOTFOUND || hr == CO_E_ERRORINDLL ||
         hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) ||
         hr == HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
}

}  // namespace

int32_t automation_initialize() {
  const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (hr == S_OK) return 0;
  if (hr == S_FALSE) return 1;
  // The thread is in the multi-threaded apartment (or cannot use automation at all):
  // nothing to undo.
  return -1;
}

void automation_uninitialize() { ::CoUninitialize(); }

Registry* class_registry() { return &system_registry(); }

uint32_t clsid_from_progid(Registry&, std::string_view progid, std::string& clsid) {
  if (!plausible_progid(progid)) return fail(kErrInvalidParameter);
  CLSID id;
  const HRESULT hr = ::CLSIDFromProgID(win32::wide(progid).c_str(), &id);
  if (FAILED(hr)) return fail(win32::error_of_hresult(hr));
  clsid = win32::clsid_text(id);
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

uint32_t get_active_object(std::string_view clsid, AutoObject& out) {
  CLSID id;
  if (!plausible_clsid(clsid) || !win32::clsid_of_text(std::string(clsid), id)) return fail(kErrFileNotFound);
  IUnknown* running = nullptr;
  HRESULT hr = ::GetActiveObject(id, nullptr, &running);
  if (FAILED(hr) || !running) return fail(FAILED(hr) ? win32::error_of_hresult(hr) : kErrFileNotFound);
  IDispatch* object = nullptr;
  hr = running->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object));
  running->Release();
  if (FAILED(hr) || !object) return fail(kErrGenFailure);
  out.attach(win32::dispatch_of_system_object(object));
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

uint32_t create_instance(Registry&, std::string_view clsid, AutoObject& out) {
  CLSID id;
  if (!plausible_clsid(clsid) || !win32::clsid_of_text(std::string(clsid), id)) return fail(kErrFileNotFound);
  IDispatch* object = nullptr;
  const HRESULT hr =
      ::CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object));
  if (FAILED(hr) || !object) {
    if (hr == REGDB_E_CLASSNOTREG) return fail(kErrFileNotFound);
    if (server_did_not_load(hr)) return fail(server_load_error(id, hr));
    // Refused by the server itself, as NvCreateObject refuses elsewhere.
    return fail(kErrGenFailure);
  }
  out.attach(win32::dispatch_of_system_object(object));
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

uint32_t register_active_object(std::string_view clsid, NvDispatch* object, uint32_t& cookie) {
  CLSID id;
  if (!object || !plausible_clsid(clsid) || !win32::clsid_of_text(std::string(clsid), id)) {
    return fail(kErrInvalidParameter);
  }
  IDispatch* offered = win32::system_object_of(object);
  DWORD registration = 0;
  const HRESULT hr = ::RegisterActiveObject(offered, id, ACTIVEOBJECT_STRONG, &registration);
  offered->Release();  // the table holds its own reference
  if (FAILED(hr)) return fail(win32::error_of_hresult(hr));
  cookie = registration;
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

uint32_t revoke_active_object(uint32_t cookie) {
  if (FAILED(::RevokeActiveObject(cookie, nullptr))) return fail(kErrInvalidParameter);
  set_last_error(kErrSuccess);
  return kErrSuccess;
}

}  // namespace nv::platform
