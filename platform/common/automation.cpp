/*
 * Converts between AutoValue and the NvVariant that a dispatch object takes, calls the object
 * through its method table, and writes or removes the registry keys that register a class.
 * AutoObject owns one NvDispatch together with the DynamicLibrary its code came from, and hands
 * both over on a move. invoke turns the arguments into variants and calls the object. On success
 * it reads back only the by-reference arguments, and in every case it frees the text buffers it or
 * the object allocated. register_class writes the server path, then the config value, then the
 * program identifier; unregister_class removes them in the opposite direction.
 */
#include "norvale/platform/automation.h"

#include <cstdlib>
#include <cstring>

#include "norvale/platform/last_error.h"

#include "automation_common.h"

namespace nv::platform {
namespace {

// Starts from an empty variant so that unused fields are zero. Text is copied with its NUL into a
// malloc buffer, which is later released with free. If malloc fails, text stays null while the
// type still says text.
void to_variant(const AutoValue& v, NvVariant& out) {
  out = NvVariant{NV_VT_EMPTY, 0, nullptr};
  switch (v.kind) {
    case AutoValue::Kind::Empty: break;
    case AutoValue::Kind::Number: out.type = NV_VT_I4; out.number = v.number; break;
    // A Bool goes out as exactly 0 or 1, whatever number the AutoValue held.
    case AutoValue::Kind::Bool: out.type = NV_VT_BOOL; out.number = v.number != 0; break;
    case AutoValue::Kind::Text:
      out.type = NV_VT_TEXT;
      out.text = static_cast<char*>(std::malloc(v.text.size() + 1));
      if (out.text) std::memcpy(out.text, v.text.c_str(), v.text.size() + 1);
      break;
  }
  if (v.by_ref) out.type |= NV_VT_BYREF;
}

// Reads back what the object left, whatever kind it chose; frees its text.
void from_variant(NvVariant& in, AutoValue& out) {
  // The by-reference bit is masked off, so a by-reference I4 still reads as a number; any type not
  // listed reads as Empty. A null text reads as an empty string.
  switch (in.type & ~NV_VT_BYREF) {
    case NV_VT_I4: out.kind = AutoValue::Kind::Number; out.number = in.number; break;
    case NV_VT_BOOL: out.kind = AutoValue::Kind::Bool; out.number = in.number != 0; break;
    case NV_VT_TEXT:
      out.kind = AutoValue::Kind::Text;
      out.text = in.text ? in.text : "";
      break;
    default: out.kind = AutoValue::Kind::Empty; break;
  }
  // The pointer is reset after the free so that the variant no longer points at released memory.
  std::free(in.text);
  in.text = nullptr;
}

}  // namespace

// The source's object pointer is cleared so that its own release does not release the object a
// second time.
AutoObject::AutoObject(AutoObject&& other) noexcept
    : object_(other.object_), library_(std::move(other.library_)) {
  other.object_ = nullptr;
}

AutoObject& AutoObject::operator=(AutoObject&& other) noexcept {
  if (this != &other) {
    // The object and library held now are let go before the other's are taken over.
    release();
    object_ = other.object_;
    library_ = std::move(other.library_);
    other.object_ = nullptr;
  }
  return *this;
}

// Any object held before is released, and its library unloaded, before the new pair is stored.
void AutoObject::attach(NvDispatch* object, DynamicLibrary library) {
  release();
  object_ = object;
  library_ = std::move(library);
}

void AutoObject::release() {
  // The object first: its code lives in the library.
  if (object_) object_->table->release(object_);
  object_ = nullptr;
  library_.unload();
}

int32_t AutoObject::invoke(int32_t dispid, std::vector<AutoValue>& args, AutoValue* result) {
  // With no object attached nothing is called and NV_E_FAILED is returned.
  if (!object_) return NV_E_FAILED;
  std::vector<NvVariant> raw(args.size());
  for (size_t i = 0; i < args.size(); ++i) to_variant(args[i], raw[i]);
  NvVariant ret{NV_VT_EMPTY, 0, nullptr};
  int32_t rc = object_->table->invoke(object_, dispid, raw.data(), static_cast<int32_t>(raw.size()), &ret);
  // Only a successful call hands by-reference arguments back. After a failure, or for by-value
  // arguments, only the text buffer is freed, so args keep what the caller put in.
  for (size_t i = 0; i < args.size(); ++i) {
    if (rc == NV_S_OK && args[i].by_ref) {
      from_variant(raw[i], args[i]);
      args[i].by_ref = true;
    } else {
      std::free(raw[i].text);
    }
  }
  // The return variant always goes through from_variant so that its text is freed. It is read into
  // `dropped` when no result is wanted or the call failed, which leaves *result untouched.
  AutoValue dropped;
  from_variant(ret, result && rc == NV_S_OK ? *result : dropped);
  return rc;
}

uint32_t register_class(Registry& reg, std::string_view progid, std::string_view clsid, std::string_view library,
                        std::string_view config) {
  // Any of these rejections is returned as kErrInvalidParameter and also recorded as the last
  // error.
  if (!plausible_progid(progid) || !plausible_clsid(clsid) || library.empty()) {
    set_last_error(kErrInvalidParameter);
    return kErrInvalidParameter;
  }
  // Key by key, through the operations every registry backend has (a system's own
  // registry is never at hand as a whole tree); the program identifier last, so that it
  // never names a class that is not there yet.
  const std::string class_key = std::string(kClassRoots[0]) + "\\CLSID\\" + std::string(clsid);
  // For example, clsid "{X}" gives the key HKEY_CLASSES_ROOT\CLSID\{X}\InprocServer32, whose
  // default value is the library path.
  uint32_t rc = reg_set_value(reg, class_key + "\\InprocServer32", "", RegValue::string(std::string(library)));
  // An empty config removes a ConfigFile value left by an earlier registration. If there is none,
  // the resulting not-found still counts as success.
  if (rc == kErrSuccess && config.empty()) {
    rc = reg_delete_value(reg, class_key, "ConfigFile");
    if (rc == kErrFileNotFound) rc = kErrSuccess;
  } else if (rc == kErrSuccess) {
    rc = reg_set_value(reg, class_key, "ConfigFile", RegValue::string(std::string(config)));
  }
  if (rc == kErrSuccess) {
    rc = reg_set_value(reg, std::string(kClassRoots[0]) + "\\" + std::string(progid) + "\\CLSID", "",
                       RegValue::string(std::string(clsid)));
  }
  set_last_error(rc);
  return rc;
}

uint32_t unregister_class(Registry& reg, std::string_view progid) {
  std::string clsid;
  // A program identifier that cannot be resolved ends the call with that code, and no last error
  // is set here.
  if (uint32_t rc = clsid_from_progid(reg, progid, clsid)) return rc;
  // The program identifier first: it is what finds the class.
  uint32_t rc = reg_delete_tree(reg, std::string(kClassRoots[0]) + "\\" + std::string(progid));
  // A program identifier key that is already gone does not stop the class key from being removed,
  // and a class key that is already gone counts as success.
  if (rc == kErrSuccess || rc == kErrFileNotFound) {
    rc = reg_delete_tree(reg, std::string(kClassRoots[0]) + "\\CLSID\\" + clsid);
    if (rc == kErrFileNotFound) rc = kErrSuccess;
  }
  set_last_error(rc);
  return rc;
}

}  // namespace nv::platform
