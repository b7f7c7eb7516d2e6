// The registry's key tree: names compared without regard to case, values in the order
// they were set, access settings, and paths through the tree.
#include <algorithm>

#include "norvale/platform/registry.h"

namespace nv::platform {

// Only the type and the field that matches it are set; the other fields keep their defaults.
RegValue RegValue::string(std::string text) {
  RegValue v;
  v.type = kRegString;
  v.text = std::move(text);
  return v;
}

RegValue RegValue::dword(uint32_t number) {
  RegValue v;
  v.type = kRegNumber;
  v.number = number;
  return v;
}

// The type is taken as given, so the same bytes can be stored under any type code the caller
// names; only the bytes field is filled.
RegValue RegValue::binary(std::vector<uint8_t> bytes, uint32_t type) {
  RegValue v;
  v.type = type;
  v.bytes = std::move(bytes);
  return v;
}

// Only ASCII A to Z are lowered; every other byte, including each byte of a UTF-8 sequence, is
// kept, so "Run" and "RUN" fold alike but accented letters in different case stay distinct. This
// folded form is the key that value_index_ stores.
std::string reg_fold(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {
inline unsigned char fold_char(char c) {
  return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}
}  // namespace

// Folding never changes a name's length, so unequal sizes settle the answer before any byte is
// looked at.
bool reg_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold_char(a[i]) != fold_char(b[i])) return false;
  }
  return true;
}

// Orders names by their folded bytes taken as unsigned, and a name that is a folded prefix of the
// other sorts first: "Run" against "RUNONCE" matches for three bytes, then 3 < 7 gives true.
bool RegFoldLess::operator()(std::string_view a, std::string_view b) const {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;  // names mostly share their spelling
  for (; i < n; ++i) {
    unsigned char x = fold_char(a[i]), y = fold_char(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Each byte is folded before hashing, so any two names that reg_equal holds equal hash to the same
// value.
size_t RegFoldHash::operator()(std::string_view name) const {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : name) h = (h ^ fold_char(c)) * 1099511628211ull;
  return static_cast<size_t>(h);
}


// children_ is ordered by RegFoldLess, so the lookup ignores case.
const RegKey* RegKey::child(std::string_view name) const {
  auto it = children_.find(name);
  return it == children_.end() ? nullptr : it->second.get();
}

RegKey* RegKey::child(std::string_view name) {
  auto it = children_.find(name);
  return it == children_.end() ? nullptr : it->second.get();
}

// A child that matches in any case is returned as it is: its stored spelling and its named flag
// are kept, and no new key is made.
RegKey& RegKey::make_child(std::string_view name, bool named) {
  // Stored text lists sub-keys in order, so a new one mostly goes last.
  auto it = !children_.empty() && RegFoldLess()(children_.rbegin()->first, name) ? children_.end()
                                                                                 : children_.lower_bound(name);
  if (it != children_.end() && reg_equal(it->first, name)) return *it->second;
  auto key = std::make_unique<RegKey>(std::string(name));
  RegKey& made = *key;
  made.named_ = named;
  // The map's key is a view into the child's own name_, which stays put on the heap for as long as
  // the map owns the child.
  children_.emplace_hint(it, std::string_view(made.name_), std::move(key));
  return made;
}

// Erasing the owning pointer destroys the child together with every key below it.
bool RegKey::remove_child(std::string_view name) {
  auto it = children_.find(name);
  if (it == children_.end()) return false;
  children_.erase(it);
  return true;
}

// The children come in the map's folded-name order, not the order they were made.
std::vector<const RegKey*> RegKey::children() const {
  std::vector<const RegKey*> out;
  out.reserve(children_.size());
  for (const auto& [name, key] : children_) out.push_back(key.get());
  return out;
}

// Once value_index_ is built, lookups go through it; below kIndexFrom values they scan the list
// with reg_equal.
size_t RegKey::place_of(std::string_view name) const {
  if (!value_index_.empty()) {
    auto it = value_index_.find(name);
    return it == value_index_.end() ? kNoPlace : it->second;
  }
  for (size_t i = 0; i < values_.size(); ++i) {
    if (reg_equal(values_[i].first, name)) return i;
  }
  return kNoPlace;
}

const RegValue* RegKey::value(std::string_view name) const {
  size_t place = place_of(name);
  return place == kNoPlace ? nullptr : &values_[place].second;
}

// Overwriting keeps both the first spelling of the name and its place in the order.
void RegKey::set_value(std::string_view name, RegValue value) {
  if (size_t place = place_of(name); place != kNoPlace) {
    values_[place].second = std::move(value);
    return;
  }
  values_.emplace_back(std::string(name), std::move(value));
  if (!value_index_.empty()) {
    value_index_.emplace(reg_fold(name), values_.size() - 1);
  } else if (values_.size() == kIndexFrom) {
    for (size_t i = 0; i < values_.size(); ++i) value_index_.emplace(reg_fold(values_[i].first), i);
  }
}

// Erasing shifts every later value down one place, so each index above the removed place is
// lowered to match.
bool RegKey::remove_value(std::string_view name) {
  const size_t place = place_of(name);
  if (place == kNoPlace) return false;
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(place));
  if (!value_index_.empty()) {
    // place_of found the name through this same index, so this lookup finds an entry.
    value_index_.erase(value_index_.find(name));
    for (auto& [folded, index] : value_index_)
      if (index > place) --index;
  }
  return true;
}

// The path is relative to this key. An empty path, an empty part (leading, trailing or doubled
// backslash) or an over-long part gives nullptr; "A\\\\B" stops at its empty second part.
const RegKey* RegKey::find(std::string_view path) const {
  if (path.empty()) return nullptr;
  const RegKey* key = this;
  for (;;) {
    size_t end = path.find('\\');
    std::string_view part = path.substr(0, end);
    if (part.empty() || part.size() > kRegMaxKeyName) return nullptr;
    key = key->child(part);
    if (!key) return nullptr;
    if (end == std::string_view::npos) return key;
    path.remove_prefix(end + 1);
  }
}

// The const search is reused; casting its result back is sound because this object is not const.
RegKey* RegKey::find(std::string_view path) {
  return const_cast<RegKey*>(static_cast<const RegKey*>(this)->find(path));
}

// The parts are views into path and are valid only while its text lives. On failure, parts may
// hold the parts read so far.
bool split_reg_path(std::string_view path, std::vector<std::string_view>& parts) {
  parts.clear();
  if (path.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part.size() > kRegMaxKeyName || parts.size() == kRegMaxDepth) return false;
    parts.push_back(part);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// This applies the same checks as split_reg_path without storing anything; "A\\B" passes with
// depth 2.
bool reg_valid_path(std::string_view path) {
  if (path.empty()) return false;
  for (size_t start = 0, depth = 1;; ++depth) {
    size_t end = path.find('\\', start);
    size_t length = (end == std::string_view::npos ? path.size() : end) - start;
    if (length == 0 || length > kRegMaxKeyName || depth > kRegMaxDepth) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Names compare exactly, with case; values compare in order; children are compared in pairs in
// folded order. The named flag is not compared.
bool reg_trees_equal(const RegKey& a, const RegKey& b) {
  if (a.name() != b.name() || a.values() != b.values() || a.access() != b.access()) return false;
  auto ac = a.children(), bc = b.children();
  if (ac.size() != bc.size()) return false;
  for (size_t i = 0; i < ac.size(); ++i) {
    if (!reg_trees_equal(*ac[i], *bc[i])) return false;
  }
  return true;
}

// An Inherit key takes the setting from above. One SystemOnly key anywhere in the subtree blocks
// the delete: Everyone, then Inherit, then SystemOnly gives false.
bool reg_tree_deletable(const RegKey& key, RegAccess inherited) {
  RegAccess own = key.access() == RegAccess::Inherit ? inherited : key.access();
  if (own == RegAccess::SystemOnly) return false;
  for (const RegKey* child : key.children()) {
    if (!reg_tree_deletable(*child, own)) return false;
  }
  return true;
}

}  // namespace nv::platform
