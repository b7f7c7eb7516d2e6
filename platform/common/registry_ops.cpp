// Operations on a registry by full path, as the platform's registry functions offer them;
// the backends (file, fixed tree, live view) are in their own files.
#include "norvale/platform/last_error.h"
#include "norvale/platform/registry.h"

namespace nv::platform {

namespace {

// The key at a path of the snapshot, or an error.
uint32_t find_in_snapshot(Registry& reg, std::string_view path, std::shared_ptr<const RegKey>& root,
                          const RegKey*& key) {
  if (!reg_valid_path(path)) return kErrInvalidParameter;
  if (uint32_t rc = reg.snapshot_below(path, root)) return rc;
  key = root->find(path);
  return key ? kErrSuccess : kErrFileNotFound;
}

}  // namespace

uint32_t reg_open_key(Registry& reg, std::string_view path) {
  std::shared_ptr<const RegKey> root;
  const RegKey* key = nullptr;
  return find_in_snapshot(reg, path, root, key);
}

uint32_t reg_get_value(Registry& reg, std::string_view path, std::string_view name, RegValue& out) {
  std::shared_ptr<const RegKey> root;
  const RegKey* key = nullptr;
  if (uint32_t rc = find_in_snapshot(reg, path, root, key)) return rc;
  const RegValue* value = key->value(name);
  if (!value) return kErrFileNotFound;
  out = *value;
  return kErrSuccess;
}

uint32_t reg_list_subkeys(Registry& reg, std::string_view path, std::vector<std::string>& names) {
  names.clear();
  std::shared_ptr<const RegKey> root;
  const RegKey* key = nullptr;
  if (uint32_t rc = find_in_snapshot(reg, path, root, key)) return rc;
  for (const RegKey* child : key->children()) names.push_back(child->name());
  return kErrSuccess;
}

uint32_t reg_create_key(Registry& reg, std::string_view path) {
  std::vector<std::string_view> parts;
  if (!split_reg_path(path, parts)) return kErrInvalidParameter;
  return reg.modify([&](RegKey& root) {
    RegKey* key = &root;
    for (auto part : parts) key = &key->make_child(part);
    return kErrSuccess;
  });
}

uint32_t reg_set_value(Registry& reg, std::string_view path, std::string_view name, RegValue value) {
  std::vector<std::string_view> parts;
  if (!split_reg_path(path, parts) || name.size() > kRegMaxValueName) return kErrInvalidParameter;
  return reg.modify([&](RegKey& root) {
    RegKey* key = &root;
    for (auto part : parts) key = &key->make_child(part);
    key->set_value(name, value);
    return kErrSuccess;
  });
}

uint32_t reg_delete_value(Registry& reg, std::string_view path, std::string_view name) {
  std::vector<std::string_view> parts;
  if (!split_reg_path(path, parts)) return kErrInvalidParameter;
  return reg.modify([&](RegKey& root) {
    RegKey* key = root.find(path);
    if (!key || !key->remove_value(name)) return kErrFileNotFound;
    return kErrSuccess;
  });
}

uint32_t reg_delete_tree(Registry& reg, std::string_view path) {
  std::vector<std::string_view> parts;
  if (!split_reg_path(path, parts)) return kErrInvalidParameter;
  return reg.modify([&](RegKey& root) {
    RegKey* parent = &root;
    RegAccess inherited = RegAccess::Everyone;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      parent = parent->child(parts[i]);
      if (!parent) return kErrFileNotFound;
      if (parent->access() != RegAccess::Inherit) inherited = parent->access();
    }
    const RegKey* key = parent->child(parts.back());
    if (!key) return kErrFileNotFound;
    if (parts.size() == 1) return kErrAccessDenied;  // the roots stay
    if (!reg_tree_deletable(*key, inherited)) return kErrAccessDenied;
    parent->remove_child(parts.back());
    return kErrSuccess;
  });
}

namespace {
void open_up(RegKey& key) {
  for (const RegKey* child : key.children()) {
    RegKey* c = key.child(child->name());
    if (c->access() == RegAccess::SystemOnly) c->set_access(RegAccess::Inherit);
    open_up(*c);
  }
}
}  // namespace

uint32_t reg_grant_delete(Registry& reg, std::string_view path) {
  std::vector<std::string_view> parts;
  if (!split_reg_path(path, parts)) return kErrInvalidParameter;
  return reg.modify([&](RegKey& root) {
    RegKey* key = root.find(path);
    if (!key) return kErrFileNotFound;
    key->set_access(RegAccess::Everyone);
    open_up(*key);  // the grant is inherited by the keys below
    return kErrSuccess;
  });
}

}  // namespace nv::platform
