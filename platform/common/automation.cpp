#include "norvale/platform/automation.h"

#include <cstdlib>
#include <cstring>

#include "norvale/platform/last_error.h"

#include "automation_common.h"

namespace nv::platform {
namespace {

void to_variant(const AutoValue& v, NvVariant& out) {
  out = NvVariant{NV_VT_EMPTY, 0, nullptr};
  switch (v.kind) {
    case AutoValue::Kind::Empty: break;
    case AutoValue::Kind::Number: out.type = NV_VT_I4; out.number = v.number; break;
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
  switch (in.type & ~NV_VT_BYREF) {
    case NV_VT_I4: out.kind = AutoValue::Kind::Number; out.number = in.number; break;
    case NV_VT_BOOL: out.kind = AutoValue::Kind::Bool; out.number = in.number != 0; break;
    case NV_VT_TEXT:
      out.kind = AutoValue::Kind::Text;
      out.text = in.text ? in.text : "";
      break;
    default: out.kind = AutoValue::Kind::Empty; break;
  }
  std::free(in.text);
  in.text = nullptr;
}

}  // namespace

AutoObject::AutoObject(AutoObject&& other) noexcept
    : object_(other.object_), library_(std::move(other.library_)) {
  other.object_ = nullptr;
}

AutoObject& AutoObject::operator=(AutoObject&& other) noexcept {
  if (this != &other) {
    release();
    object_ = other.object_;
    library_ = std::move(other.library_);
    other.object_ = nullptr;
  }
  return *this;
}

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
  if (!object_) return NV_E_FAILED;
  std::vector<NvVariant> raw(args.size());
  for (size_t i = 0; i < args.size(); ++i) to_variant(args[i], raw[i]);
  NvVariant ret{NV_VT_EMPTY, 0, nullptr};
  int32_t rc = object_->table->invoke(object_, dispid, raw.data(), static_cast<int32_t>(raw.size()), &ret);
  for (size_t i = 0; i < args.size(); ++i) {
    if (rc == NV_S_OK && args[i].by_ref) {
      from_variant(raw[i], args[i]);
      args[i].by_ref = true;
    } else {
      std::free(raw[i].text);
    }
  }
  AutoValue dropped;
  from_variant(ret, result && rc == NV_S_OK ? *result : dropped);
  return rc;
}

uint32_t register_class(Registry& reg, std::string_view progid, std::string_view clsid, std::string_view library,
                        std::string_view config) {
  if (!plausible_progid(progid) || !plausible_clsid(clsid) || library.empty()) {
    set_last_error(kErrInvalidParameter);
    return kErrInvalidParameter;
  }
  std::string prog_key = std::string(kClassRoots[0]) + "\\" + std::string(progid) + "\\CLSID";
  std::string class_key = std::string(kClassRoots[0]) + "\\CLSID\\" + std::string(clsid);
  return reg.modify([&](RegKey& root) -> uint32_t {
    RegKey* keys[2] = {};
    std::vector<std::string_view> parts;
    for (int i = 0; i < 2; ++i) {
      const std::string& path = i == 0 ? prog_key : class_key;
      if (!split_reg_path(path, parts)) return kErrInvalidParameter;
      RegKey* key = &root;
      for (auto part : parts) key = &key->make_child(part);
      keys[i] = key;
    }
    keys[0]->set_value("", RegValue::string(std::string(clsid)));
    keys[1]->make_child("InprocServer32").set_value("", RegValue::string(std::string(library)));
    if (config.empty()) keys[1]->remove_value("ConfigFile");
    else keys[1]->set_value("ConfigFile", RegValue::string(std::string(config)));
    return kErrSuccess;
  });
}

uint32_t unregister_class(Registry& reg, std::string_view progid) {
  std::string clsid;
  if (uint32_t rc = clsid_from_progid(reg, progid, clsid)) return rc;
  return reg.modify([&](RegKey& root) -> uint32_t {
    RegKey* classes = root.find(kClassRoots[0]);
    if (!classes) return kErrFileNotFound;
    classes->remove_child(progid);
    if (RegKey* ids = classes->child("CLSID")) ids->remove_child(clsid);
    return kErrSuccess;
  });
}

}  // namespace nv::platform
