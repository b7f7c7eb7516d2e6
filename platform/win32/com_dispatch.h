// Our automation objects (NvDispatch) and the system's (IDispatch), each seen as the
// other: a system object driven through AutoObject, and one of ours offered to the
// system (a running instance, or an instance that an in-process server hands out).
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "norvale/automation.h"

namespace nv::platform::win32 {

// The reference count and queries of an object that offers one interface (and IUnknown).
template <class Interface>
class OneInterface : public Interface {
 public:
  explicit OneInterface(const IID& iid) : iid_(iid) {}
  OneInterface(const OneInterface&) = delete;
  OneInterface& operator=(const OneInterface&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~OneInterface() = default;

 private:
  const IID& iid_;
  std::atomic<ULONG> refs_{1};
};

// An NvDispatch whose calls go to IDispatch::Invoke; takes over the given reference.
NvDispatch* dispatch_of_system_object(IDispatch* object);

// An IDispatch (with one reference) that serves calls through `object`, which it holds a
// reference of its own to. `names[i]` is the name of dispatch id i + 1, for
// GetIDsOfNames; a name that is nullptr or "" has none.
IDispatch* system_object_of(NvDispatch* object, std::span<const char* const> names = {});

// How many objects made by system_object_of in this module are still alive.
long live_system_objects();

// The class id as "{...}" text, and back (false for a text that is none).
std::string clsid_text(const CLSID& clsid);
bool clsid_of_text(const std::string& text, CLSID& clsid);

// The platform's error code (last_error.h) for a failed result of the system's automation.
uint32_t error_of_hresult(HRESULT hr);

}  // namespace nv::platform::win32
