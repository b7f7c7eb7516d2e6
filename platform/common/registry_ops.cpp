// Operations on a registry by full path, as the platform's registry functions offer them;
// the backends (file, fixed tree, live view) are in their own files.
#include "norvale/platform/last_error.h"
#include "norvale/platform/registry.h"

namespace nv::platform {

namespace {

// The key at a path of the snapshot, or an error.
uint32_t find_in_snapshot(Registry& reg, std::string_view path, std::shared_ptr<const RegKey>& root,
                          const RegKey*& key) {
  // The path is checked before any snapshot is taken.
  if (!reg_valid_path(path)) return kErrInvalidParameter;
  if (uint32_t rc = reg.snapshot_below(path, root)) return rc;
  // key points into the tree that root holds, so the caller must keep root alive while it uses
  // key.
  key = root->find(path);
  return key ? kErrSuccess : kErrFileNotFound;
}

}  // namespace

// This only reports whether the key exists; the snapshot is dropped on return.
uint32_t reg_open_key(Registry& reg, std::string_view path) {
  std::shared_ptr<const RegKey> root;
  const RegKey* key = nullptr;
  return find_in_snapshot(reg, path, root, key);
}

// On any error, out is left as it was. The value name is matched without regard to case.
uint32_t reg_get_value(Registry& reg, std::string_view path, std::string_view name, RegValue& out) {
  std::shared_ptr<const RegKey> root;
  const RegKey* key = nullptr;
  if (uint32_t rc = find_in_snapshot(reg, path, root, key)) return rc;
  const RegValue* value = key->value(name);
  if (!value) return kErrFileNotFound;
  out = *value;
  return kErrSuccess;
}

// The list is cleared first, so an error returns it empty. Names come in folded order.
uint32_t reg_list_subkeys(Registry& reg, std::string_view path, std::vector<std::string>& names) {
  names.clear();
  std::shared_ptr<const RegKey> root;
  const RegKey* key = nullptr;
  if (uint32_t rc = find_in_snapshot(reg, path, root, key)) return rc;
  for (const RegKey* child : key->children()) names.push_back(child->name());
  return kErrSuccess;
}

namespace {
// children() hands out const pointers, so each child is looked up again by name to get one that
// can be changed. SystemOnly keys turn to Inherit and so take the grant from above; keys set to
// Everyone are left alone.
void open_up(RegKey& key) {
  for (const RegKey* child : key.children()) {
    RegKey* c = key.child(child->name());
    if (c->access() == RegAccess::SystemOnly) c->set_access(RegAccess::Inherit);
    open_up(*c);
  }
}

// This creates every missing key and returns the deepest one. The result of the split is not
// checked, because the public callers validate the path first.
RegKey& make_path(RegKey& root, std::string_view path) {
  std::vector<std::string_view> parts;
  split_reg_path(path, parts);
  RegKey* key = &root;
  for (auto part : parts) key = &key->make_child(part);
  return *key;
}
}  // namespace

uint32_t Registry::create_key(std::string_view path) {
  return modify([&](RegKey& root) {
    make_path(root, path);
    return kErrSuccess;
  });
}

uint32_t Registry::set_value(std::string_view path, std::string_view name, const RegValue& value) {
  return modify([&](RegKey& root) {
    make_path(root, path).set_value(name, value);
    return kErrSuccess;
  });
}

uint32_t Registry::delete_value(std::string_view path, std::string_view name) {
  return modify([&](RegKey& root) {
    RegKey* key = root.find(path);
    if (!key || !key->remove_value(name)) return kErrFileNotFound;
    return kErrSuccess;
  });
}

// The parts are views into path, which outlives the modify call. inherited ends as the nearest
// explicit setting among the ancestors, or Everyone. For "HKEY_A\\B\\C", the loop walks HKEY_A and
// B, and C is the key to delete.
uint32_t Registry::delete_tree(std::string_view path) {
  std::vector<std::string_view> parts;
  split_reg_path(path, parts);
  return modify([&](RegKey& root) {
    RegKey* parent = &root;
    RegAccess inherited = RegAccess::Everyone;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      parent = parent->child(parts[i]);
      if (!parent) return kErrFileNotFound;
      if (parent->access() != RegAccess::Inherit) inherited = parent->access();
    }
    const RegKey* key = parent->child(parts.back());
    if (!key) return kErrFileNotFound;
    // The existence check comes first, so a missing root key reports not found rather than denied.
    if (parts.size() == 1) return kErrAccessDenied;  // the roots stay
    if (!reg_tree_deletable(*key, inherited)) return kErrAccessDenied;
    parent->remove_child(parts.back());
    return kErrSuccess;
  });
}

// Only this key is set to Everyone; the keys below lose SystemOnly and take the grant through
// inheritance.
uint32_t Registry::grant_delete(std::string_view path) {
  return modify([&](RegKey& root) {
    RegKey* key = root.find(path);
    if (!key) return kErrFileNotFound;
    key->set_access(RegAccess::Everyone);
    open_up(*key);  // the grant is inherited by the keys below
    return kErrSuccess;
  });
}

uint32_t reg_create_key(Registry& reg, std::string_view path) {
  return reg_valid_path(path) ? reg.create_key(path) : kErrInvalidParameter;
}

// Besides checking the path, the value name is limited to kRegMaxValueName.
uint32_t reg_set_value(Registry& reg, std::string_view path, std::string_view name, RegValue value) {
  if (!reg_valid_path(path) || name.size() > kRegMaxValueName) return kErrInvalidParameter;
  return reg.set_value(path, name, value);
}

uint32_t reg_delete_value(Registry& reg, std::string_view path, std::string_view name) {
  return reg_valid_path(path) ? reg.delete_value(path, name) : kErrInvalidParameter;
}

uint32_t reg_delete_tree(Registry& reg, std::string_view path) {
  return reg_valid_path(path) ? reg.delete_tree(path) : kErrInvalidParameter;
}

uint32_t reg_grant_delete(Registry& reg, std::string_view path) {
  return reg_valid_path(path) ? reg.grant_delete(path) : kErrInvalidParameter;
}

}  // namespace nv::platform
