// NvDispatch and IDispatch in terms of each other. Arguments cross as numbers (VT_I4),
// booleans (VT_BOOL), texts (VT_BSTR, UTF-16 there, UTF-8 here) and references to those
// for in/out values; the system passes them last first.
#include "com_dispatch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "norvale/platform/last_error.h"
#include "norvale/platform/registry.h"
#include "wide.h"

namespace nv::platform::win32 {
namespace {

// Counts OwnObject instances that are alive: the constructor adds one and the destructor takes one
// away, and live_system_objects reads it.
std::atomic<long> live_objects{0};

// Copies into a buffer from std::malloc, so each NvVariant text this file makes is released with
// std::free. Returns nullptr when the allocation fails.
char* copy_text(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

BSTR bstr_of(const char* utf8) {
  const std::wstring text = wide(utf8 ? utf8 : "");
  return ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// A null BSTR gives "". The length comes from SysStringLen, not from a terminator, so embedded
// nulls are kept.
std::string text_of(BSTR text) { return text ? narrow(std::wstring_view(text, ::SysStringLen(text))) : std::string(); }

// Strips the by-reference flag so that an in/out value is switched on as its plain kind.
int32_t kind_of(const NvVariant& v) { return v.type & ~NV_VT_BYREF; }

// Our value of a plain (not by-reference) system value; false for a kind we do not take.
bool value_of(const VARIANT& in, NvVariant& out) {
  // Starts empty. When the text copy fails, the type stays text while the text is null, and the
  // function returns false.
  out = NvVariant{NV_VT_EMPTY, 0, nullptr};
  switch (V_VT(&in)) {
    case VT_EMPTY: return true;
    case VT_BOOL: out.type = NV_VT_BOOL; out.number = V_BOOL(&in) != VARIANT_FALSE; return true;
    case VT_BSTR:
      out.type = NV_VT_TEXT;
      out.text = copy_text(text_of(V_BSTR(&in)));
      return out.text != nullptr;
    // Any other kind is taken only if VariantChangeType can make a VT_I4 of it, for example a
    // VT_I2 holding 7 becomes the number 7.
    default: {
      VARIANT number;
      ::VariantInit(&number);
      if (FAILED(::VariantChangeType(&number, const_cast<VARIANT*>(&in), 0, VT_I4))) return false;
      out.type = NV_VT_I4;
      out.number = V_I4(&number);
      return true;
    }
  }
}

// The system's value of ours (out is taken as empty).
HRESULT system_value_of(const NvVariant& in, VARIANT& out) {
  ::VariantInit(&out);
  // Goes by kind_of, so the by-reference flag of `in` has no effect here.
  switch (kind_of(in)) {
    case NV_VT_EMPTY: return S_OK;
    case NV_VT_I4: V_VT(&out) = VT_I4; V_I4(&out) = in.number; return S_OK;
    case NV_VT_BOOL: V_VT(&out) = VT_BOOL; V_BOOL(&out) = in.number ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
    case NV_VT_TEXT:
      V_VT(&out) = VT_BSTR;
      V_BSTR(&out) = bstr_of(in.text);
      if (V_BSTR(&out)) return S_OK;
      V_VT(&out) = VT_EMPTY;
      return E_OUTOFMEMORY;
    default: return DISP_E_BADVARTYPE;
  }
}

// Any code of ours not listed becomes E_FAIL.
HRESULT hresult_of(int32_t code) {
  switch (code) {
    case NV_S_OK: return S_OK;
    case NV_E_MEMBER_NOT_FOUND: return DISP_E_MEMBERNOTFOUND;
    case NV_E_BAD_ARGUMENTS: return DISP_E_BADPARAMCOUNT;
    case NV_E_NO_CLASS: return CLASS_E_CLASSNOTAVAILABLE;
    default: return E_FAIL;
  }
}

// Every success code, S_FALSE included, becomes NV_S_OK. DISP_E_EXCEPTION and other failures not
// listed become NV_E_FAILED.
int32_t code_of(HRESULT hr) {
  if (SUCCEEDED(hr)) return NV_S_OK;
  switch (hr) {
    case DISP_E_MEMBERNOTFOUND:
    case DISP_E_UNKNOWNNAME: return NV_E_MEMBER_NOT_FOUND;
    case DISP_E_BADPARAMCOUNT:
    case DISP_E_TYPEMISMATCH:
    case DISP_E_PARAMNOTOPTIONAL:
    case DISP_E_BADVARTYPE:
    case DISP_E_NONAMEDARGS: return NV_E_BAD_ARGUMENTS;
    case CLASS_E_CLASSNOTAVAILABLE: return NV_E_NO_CLASS;
    default: return NV_E_FAILED;
  }
}

// ---------------------------------------------------------------------------------------
// A system object as ours.

struct SystemObject {
  NvDispatch iface;  // first: the object's address is the interface's
  // Starts at 1 in dispatch_of_system_object.
  std::atomic<uint32_t> refs;
  // The reference handed to dispatch_of_system_object, released when refs reaches zero.
  IDispatch* object;
};

// Holds only for an NvDispatch made by dispatch_of_system_object, whose table is
// kSystemObjectTable.
SystemObject* system_object(NvDispatch* self) { return reinterpret_cast<SystemObject*>(self); }

uint32_t system_add_ref(NvDispatch* self) { return ++system_object(self)->refs; }

uint32_t system_release(NvDispatch* self) {
  SystemObject* o = system_object(self);
  const uint32_t left = --o->refs;
  if (left == 0) {
    o->object->Release();
    delete o;
  }
  return left;
}

// `args` is in our order, but DISPPARAMS wants the last argument first. With count 3, args[0] goes
// to passed[2] and args[2] goes to passed[0].
int32_t system_invoke(NvDispatch* self, int32_t dispid, NvVariant* args, int32_t count, NvVariant* result) {
  if (count < 0 || (count > 0 && !args)) return NV_E_BAD_ARGUMENTS;
  const size_t n = static_cast<size_t>(count);
  // The values an in/out argument points to live in `held`.
  std::vector<VARIANT> passed(n), held(n);
  HRESULT hr = S_OK;
  for (size_t i = 0; i < n; ++i) {
    ::VariantInit(&passed[i]);
    ::VariantInit(&held[i]);
  }
  for (size_t i = 0; i < n && SUCCEEDED(hr); ++i) {
    VARIANT& arg = passed[n - 1 - i];
    if (!(args[i].type & NV_VT_BYREF)) {
      hr = system_value_of(args[i], arg);
      continue;
    }
    hr = system_value_of(args[i], held[i]);
    if (FAILED(hr)) break;
    // The reference keeps the kind of the held value. An empty in/out value takes the default
    // case, a VT_VARIANT reference to held[i], so the callee can store any kind there.
    V_VT(&arg) = static_cast<VARTYPE>(VT_BYREF | V_VT(&held[i]));
    switch (V_VT(&held[i])) {
      case VT_I4: V_I4REF(&arg) = &V_I4(&held[i]); break;
      case VT_BOOL: V_BOOLREF(&arg) = &V_BOOL(&held[i]); break;
      case VT_BSTR: V_BSTRREF(&arg) = &V_BSTR(&held[i]); break;
      default: V_VT(&arg) = VT_BYREF | VT_VARIANT; V_VARIANTREF(&arg) = &held[i]; break;
    }
  }
  VARIANT returned;
  ::VariantInit(&returned);
  if (SUCCEEDED(hr)) {
    DISPPARAMS params{passed.data(), nullptr, static_cast<UINT>(n), 0};
    EXCEPINFO exception{};
    UINT bad_argument = 0;
    hr = system_object(self)->object->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                             &returned, &exception, &bad_argument);
    // Only the strings are freed. The failure itself still goes back, as NV_E_FAILED.
    if (hr == DISP_E_EXCEPTION) {
      ::SysFreeString(exception.bstrSource);
      ::SysFreeString(exception.bstrDescription);
      ::SysFreeString(exception.bstrHelpFile);
    }
  }
  if (SUCCEEDED(hr)) {
    for (size_t i = 0; i < n; ++i) {
      if (!(args[i].type & NV_VT_BYREF)) continue;
      NvVariant now;
      // A value whose kind value_of does not take leaves the caller's argument unchanged.
      // Otherwise the old text is freed first, and the by-reference flag is put back because
      // value_of produces plain kinds.
      if (!value_of(held[i], now)) continue;
      std::free(args[i].text);
      args[i] = now;
      args[i].type |= NV_VT_BYREF;
    }
    // value_of can leave a text type with a null text, so a result it rejects is reset to empty.
    if (result && !value_of(returned, *result)) *result = NvVariant{NV_VT_EMPTY, 0, nullptr};
  }
  // Plain arguments own their texts; an in/out one's text is in `held`.
  for (size_t i = 0; i < n; ++i) {
    ::VariantClear(&passed[i]);
    ::VariantClear(&held[i]);
  }
  ::VariantClear(&returned);
  return code_of(hr);
}

// The entries are in the order add_ref, release, invoke.
const NvDispatchTable kSystemObjectTable = {system_add_ref, system_release, system_invoke};

// ---------------------------------------------------------------------------------------
// One of ours as a system object.

class OwnObject final : public OneInterface<IDispatch> {
 public:
  // Takes its own reference to `object`, so the caller keeps theirs. `names` is kept as a span,
  // not copied, so the array must outlive this object.
  OwnObject(NvDispatch* object, std::span<const char* const> names)
      : OneInterface(IID_IDispatch), object_(object), names_(names) {
    object_->table->add_ref(object_);
    ++live_objects;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }

  // Only names[0], the member, is looked up. Argument names get DISPID_UNKNOWN and make the result
  // DISP_E_UNKNOWNNAME. With names {"Open", "Close"}, "Close" matches at 1 and gets id 2. When two
  // entries match, the later one wins.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count > 0 && (!names || !ids)) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      // Only methods have names here, not their arguments.
      const std::string name = i == 0 && names[i] ? narrow(names[i]) : std::string();
      for (size_t at = 0; at < names_.size() && !name.empty(); ++at) {
        if (names_[at] && reg_equal(names_[at], name)) ids[i] = static_cast<DISPID>(at + 1);
      }
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT* bad_argument) override {
    // Property puts, and anything else that is neither a method call nor a property get, are
    // reported as a missing member.
    if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    if (!params) return E_INVALIDARG;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    const UINT n = params->cArgs;
    if (n > 0 && !params->rgvarg) return E_INVALIDARG;
    std::vector<NvVariant> args(n, NvVariant{NV_VT_EMPTY, 0, nullptr});
    // Where each in/out argument goes back to.
    std::vector<VARIANT*> targets(n, nullptr);
    HRESULT hr = S_OK;
    for (UINT i = 0; i < n && SUCCEEDED(hr); ++i) {
      // Reverses the system's last-first order into ours.
      VARIANT* arg = &params->rgvarg[n - 1 - i];
      bool taken = true;
      // For a VARIANT reference, the referenced VARIANT is both the source and the target, so
      // put_back may change its kind.
      if (V_VT(arg) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(arg)) {
        targets[i] = V_VARIANTREF(arg);
        taken = value_of(*targets[i], args[i]);
        args[i].type |= NV_VT_BYREF;
      } else if (V_VT(arg) & VT_BYREF) {
        if (!V_BYREF(arg)) {
          taken = false;
        } else {
          // For a typed reference, the target is the argument itself. The value is copied into a
          // temporary that is never cleared, because its BSTR still belongs to the caller.
          targets[i] = arg;
          VARIANT value;
          ::VariantInit(&value);
          switch (V_VT(arg) & ~VT_BYREF) {
            case VT_I4: V_VT(&value) = VT_I4; V_I4(&value) = *V_I4REF(arg); break;
            case VT_BOOL: V_VT(&value) = VT_BOOL; V_BOOL(&value) = *V_BOOLREF(arg); break;
            case VT_BSTR: V_VT(&value) = VT_BSTR; V_BSTR(&value) = *V_BSTRREF(arg); break;  // borrowed
            default: taken = false; break;
          }
          taken = taken && value_of(value, args[i]);
          args[i].type |= NV_VT_BYREF;
        }
      } else {
        taken = value_of(*arg, args[i]);
      }
      if (!taken) {
        hr = DISP_E_TYPEMISMATCH;
        // Reported in the system's order: with n = 3, a failure at i = 0 is argument 2.
        if (bad_argument) *bad_argument = n - 1 - i;
      }
    }
    NvVariant returned{NV_VT_EMPTY, 0, nullptr};
    // The object is called only when every argument has been converted.
    if (SUCCEEDED(hr)) hr = hresult_of(object_->table->invoke(object_, dispid, args.data(), static_cast<int32_t>(n), &returned));
    if (SUCCEEDED(hr)) {
      for (UINT i = 0; i < n; ++i) {
        if (targets[i]) put_back(args[i], *targets[i]);
      }
      // The result is converted only after a successful call. A result of a kind system_value_of
      // rejects turns the whole call into a failure.
      if (result) hr = system_value_of(returned, *result);
    }
    // Both the arguments and the result own malloc'd texts, whether they came from value_of or
    // from the object's invoke.
    for (NvVariant& arg : args) std::free(arg.text);
    std::free(returned.text);
    return hr;
  }

 private:
  // Private: the object goes only through Release reaching zero.
  ~OwnObject() override {
    object_->table->release(object_);
    --live_objects;
  }

  // Writes an in/out value back where the caller's reference points, in the kind it has.
  static void put_back(const NvVariant& value, VARIANT& target) {
    // This is the referent of a VARIANT reference, so it takes any kind. When the conversion
    // fails, the old contents are kept.
    if (!(V_VT(&target) & VT_BYREF)) {
      VARIANT now;
      if (FAILED(system_value_of(value, now))) return;
      ::VariantClear(&target);
      target = now;
      return;
    }
    // A typed reference keeps its kind. A value of another kind leaves it untouched, and a boolean
    // written to VT_I4 gives 0 or 1.
    switch (V_VT(&target) & ~VT_BYREF) {
      case VT_I4:
        if (kind_of(value) == NV_VT_I4 || kind_of(value) == NV_VT_BOOL) *V_I4REF(&target) = value.number;
        break;
      case VT_BOOL:
        if (kind_of(value) == NV_VT_I4 || kind_of(value) == NV_VT_BOOL)
          *V_BOOLREF(&target) = value.number ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      case VT_BSTR:
        if (kind_of(value) == NV_VT_TEXT) {
          // The new BSTR is made before the old one is freed, so a failed allocation keeps the old
          // text.
          BSTR text = bstr_of(value.text);
          if (!text) break;
          ::SysFreeString(*V_BSTRREF(&target));
          *V_BSTRREF(&target) = text;
        }
        break;
      default: break;
    }
  }

  NvDispatch* object_;
  std::span<const char* const> names_;
};

}  // namespace

NvDispatch* dispatch_of_system_object(IDispatch* object) {
  // refs starts at 1 and the caller's reference is taken over without an AddRef.
  return &(new SystemObject{{&kSystemObjectTable}, {1}, object})->iface;
}

IDispatch* system_object_of(NvDispatch* object, std::span<const char* const> names) {
  // OneInterface starts at one reference, which goes to the caller.
  return new OwnObject(object, names);
}

long live_system_objects() { return live_objects.load(); }

std::string clsid_text(const CLSID& clsid) {
  // A braced class id is 38 characters plus the terminator. StringFromGUID2 counts the terminator,
  // hence n - 1, and returns 0 on failure, which gives "".
  wchar_t text[40];
  const int n = ::StringFromGUID2(clsid, text, 40);
  return n > 1 ? narrow(std::wstring_view(text, static_cast<size_t>(n - 1))) : std::string();
}

bool clsid_of_text(const std::string& text, CLSID& clsid) {
  // Braced class ids only: the system's other parser would take a program identifier too.
  const std::wstring w = wide(text);
  return SUCCEEDED(::IIDFromString(w.c_str(), &clsid));
}

uint32_t error_of_hresult(HRESULT hr) {
  // Codes wrapped from the platform keep their low 16 bits: HRESULT_FROM_WIN32(2) gives 2.
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return HRESULT_CODE(hr);
  switch (hr) {
    case REGDB_E_CLASSNOTREG:
    case REGDB_E_READREGDB:
    case REGDB_E_KEYMISSING:
    case CO_E_CLASSSTRING:
    // A class id that cannot be found or read in the registry, or an object that is not available,
    // is reported as a file not found.
    case MK_E_UNAVAILABLE: return kErrFileNotFound;
    case CO_E_DLLNOTFOUND: return kErrModNotFound;
    case E_OUTOFMEMORY: return kErrNotEnoughMemory;
    case E_INVALIDARG: return kErrInvalidParameter;
    default: return kErrGenFailure;
  }
}

}  // namespace nv::platform::win32
