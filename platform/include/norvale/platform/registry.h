// The registry: a tree of keys holding named, typed values, as the libraries above us
// expect of the platform they were written for. Two backends, chosen at run time
// (system_registry()):
//   - the emulated system: the text file <NORVALE_SYSTEM_ROOT>/registry.reg in the
//     registry export format, shared by every process that names that root;
//   - live Linux: a read-only view synthesised from the kernel's device tree (only the
//     keys that port discovery reads).
//
// Names of keys and values compare without regard to case (ASCII letters), as on the
// platform; they keep the spelling they were created with. Sub-keys are listed in
// case-blind alphabetical order. A path names a key from its root, parts separated by
// backslashes: "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum".
//
// Results are the platform's error codes (last_error.h): 0 success, kErrFileNotFound a
// missing key or value, kErrAccessDenied a protected key or a read-only backend,
// kErrInvalidParameter a bad name or path, kErrBadDatabase a store that does not parse or
// cannot be one (not a regular file, larger than kRegMaxStoreBytes), kErrNotEnoughMemory a
// change that would make the store larger than that, or memory that ran out.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nv::platform {

// Value types by the platform's numbers.
enum : uint32_t {
  kRegNone = 0,
  kRegString = 1,        // text (UTF-8 here)
  kRegExpandString = 2,  // kept as raw bytes
  kRegBinary = 3,
  kRegNumber = 4,        // 32-bit number ("dword")
  kRegMultiString = 7,   // kept as raw bytes
  kRegQword = 11,        // kept as raw bytes
};

// Longest key name part and value name the store takes.
inline constexpr size_t kRegMaxKeyName = 255;
inline constexpr size_t kRegMaxValueName = 16383;
// Deepest key, in levels from the root key (which counts): the platform's own limit.
inline constexpr size_t kRegMaxDepth = 512;
// Largest store file read or written. The platform limits keys and values, not the text
// of an export; 64 MiB holds several hundred thousand device keys (5 000 armbands take
// 2 MB) and is still read whole at once.
inline constexpr size_t kRegMaxStoreBytes = size_t{64} << 20;

struct RegValue {
  uint32_t type = kRegString;
  std::string text;            // kRegString
  uint32_t number = 0;         // kRegNumber
  std::vector<uint8_t> bytes;  // every other type

  static RegValue string(std::string text);
  static RegValue dword(uint32_t number);
  static RegValue binary(std::vector<uint8_t> bytes, uint32_t type = kRegBinary);
  bool operator==(const RegValue&) const = default;
};

// Who may delete a key (and write below it). Keys inherit from their parent unless a
// setting of their own says otherwise; the top keys allow everything.
enum class RegAccess : uint8_t {
  Inherit,
  SystemOnly,  // device keys of the platform: only the system may delete them
  Everyone,    // opened up (grant_delete)
};

// ASCII case folding used for every name comparison.
std::string reg_fold(std::string_view name);
bool reg_equal(std::string_view a, std::string_view b);

// Case-blind order and hash for containers looked up by any spelling of a name, without
// a folded copy per lookup.
struct RegFoldLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
struct RegFoldHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const;
};
struct RegFoldEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return reg_equal(a, b); }
};

class RegKey {
 public:
  explicit RegKey(std::string name = {}) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // Direct sub-key by name, or nullptr.
  const RegKey* child(std::string_view name) const;
  RegKey* child(std::string_view name);
  // Finds or creates the sub-key; one it creates is named for itself as given.
  RegKey& make_child(std::string_view name, bool named = true);
  bool remove_child(std::string_view name);
  // Sub-keys in case-blind alphabetical order.
  std::vector<const RegKey*> children() const;
  size_t child_count() const { return children_.size(); }

  // "" is the default value ("@" in the text form).
  const RegValue* value(std::string_view name) const;
  void set_value(std::string_view name, RegValue value);
  bool remove_value(std::string_view name);
  // Values in the order they were first set.
  const std::vector<std::pair<std::string, RegValue>>& values() const { return values_; }

  RegAccess access() const { return access_; }
  void set_access(RegAccess access) { access_ = access; }

  // Whether the key was named for itself (made by name, or given a section of its own in
  // the text read) rather than only implied by a key below it. The text form gives an
  // implied key without values or access setting no section of its own, so that what is
  // written grows with what was read, however deep the keys nest.
  bool named() const { return named_; }
  void set_named(bool named) { named_ = named; }

  // A key below this one by a relative path ("a\b\c"), or nullptr.
  const RegKey* find(std::string_view path) const;
  RegKey* find(std::string_view path);

 private:
  static constexpr size_t kNoPlace = static_cast<size_t>(-1);
  size_t place_of(std::string_view name) const;

  // Keys of the children are views of their own names, which never change and never
  // move (each child lives on the heap).
  std::string name_;
  std::map<std::string_view, std::unique_ptr<RegKey>, RegFoldLess> children_;
  std::vector<std::pair<std::string, RegValue>> values_;
  // Name -> place in values_, kept once a key has many values: a device list key holds
  // hundreds, and a scan looks up every one of them. Fewer are searched in order.
  static constexpr size_t kIndexFrom = 16;
  std::unordered_map<std::string, size_t, RegFoldHash, RegFoldEqual> value_index_;
  RegAccess access_ = RegAccess::Inherit;
  bool named_ = true;
};

// Splits a path at backslashes; false for an empty path, an empty part, a part longer
// than kRegMaxKeyName or more than kRegMaxDepth parts.
bool split_reg_path(std::string_view path, std::vector<std::string_view>& parts);
// The same test without the parts.
bool reg_valid_path(std::string_view path);

// ---------------------------------------------------------------------------------------
// The text form ("Windows Registry Editor Version 5.00", [key] sections, "name"="text",
// "name"=dword:0000001e, "name"=hex:01,02 or hex(N):..., @= for the default value,
// backslashes, quotes and line breaks (\n, \r) escaped inside strings, ';' comments on
// lines of their own or after a value). Read from UTF-8 (with or without a byte-order mark)
// or UTF-16LE with its byte-order mark, LF or CRLF; format_registry_text() gives UTF-8 with
// LF, which the file store writes in the file's own form (text_file.h). A key's own access
// setting travels as the comment "; access: system" or "; access: everyone" inside its
// section, which other readers of the format ignore. A section naming a key deeper than
// kRegMaxDepth levels is refused with its line. A value whose name or text holds a lone
// surrogate (UTF-16 that no UTF-8 text holds) is left out and the rest is read.

struct RegParseError {
  int line = 0;  // 1-based; 0 for the file as a whole (encoding)
  std::string message;
  std::string text() const;  // "line 12: ..."
};

// Parses the text into `root` (whose children become the top keys, HKEY_LOCAL_MACHINE and
// so on). Empty input is an empty registry. On failure `root` is left unchanged.
// With `below` (a key path), only the sections of that key and of the keys under it are
// read; the others are skipped unchecked, so the tree holds that part alone.
bool parse_registry_text(std::string_view bytes, RegKey& root, RegParseError& error, std::string_view below = {});
// Checks a whole UTF-8 text as the parser would, without building the tree, and notes
// where each section begins: found once, for reading its parts many times.
struct RegSectionPlace {
  std::string_view path;  // as written between the brackets
  size_t offset;          // of the section's line
};
bool index_registry_text(std::string_view text, std::vector<RegSectionPlace>& places, RegParseError& error);

// The same for text already decoded to UTF-8 (without a byte-order mark, lone surrogates
// marked as LoneSurrogate::Mark writes them). With the index of a text that passed its
// check, a part is read without looking at the rest.
bool parse_registry_utf8(std::string_view text, RegKey& root, RegParseError& error, std::string_view below = {},
                         const std::vector<RegSectionPlace>* index = nullptr);
std::string format_registry_text(const RegKey& root);

// ---------------------------------------------------------------------------------------
// The registry service. Both operations are safe to call from several threads; the
// emulated backend is also safe between processes.

class Registry {
 public:
  virtual ~Registry() = default;

  // The current tree (a snapshot that later changes do not touch). 0, or
  // kErrBadDatabase when the store does not parse (error_text() says where).
  virtual uint32_t snapshot(std::shared_ptr<const RegKey>& root) = 0;

  // A tree that holds at least the key at `path` with everything under it, as snapshot()
  // would give them; other keys may be missing. For readers of a few keys of a large
  // store. The file backend then reads and checks only that part of the file.
  virtual uint32_t snapshot_below(std::string_view path, std::shared_ptr<const RegKey>& root) {
    (void)path;
    return snapshot(root);
  }

  // Runs `change` on the freshest tree under the store's lock and keeps the result when
  // it answers 0; its other answers are passed on and the store stays as it was. A store
  // that does not parse is never changed (kErrBadDatabase); a read-only backend answers
  // kErrAccessDenied without running `change`. The file backend keeps the file's mode, and
  // its owner where the process may set it. Nothing is thrown.
  virtual uint32_t modify(const std::function<uint32_t(RegKey& root)>& change) = 0;

  // What went wrong with the store itself (parse error with its line, I/O failure).
  virtual std::string error_text() const = 0;

  // Changes by full path, called through the reg_* functions below with paths they
  // checked. These run modify() on the tree; a backend over a system's own registry makes
  // them there instead, where a whole tree is never at hand.
  virtual uint32_t create_key(std::string_view path);
  virtual uint32_t set_value(std::string_view path, std::string_view name, const RegValue& value);
  virtual uint32_t delete_value(std::string_view path, std::string_view name);
  virtual uint32_t delete_tree(std::string_view path);
  virtual uint32_t grant_delete(std::string_view path);
};

// The registry of the system the process runs on: the emulated store when
// NORVALE_SYSTEM_ROOT names a folder, else the live view (or an empty read-only registry
// where there is none). Follows changes of the variable between calls.
Registry& system_registry();

// A registry kept in the given file (tests, tools), refused when larger than `max_bytes`.
std::unique_ptr<Registry> open_file_registry(const std::string& path, size_t max_bytes = kRegMaxStoreBytes);
// A read-only registry over a fixed tree.
std::unique_ptr<Registry> make_fixed_registry(std::shared_ptr<const RegKey> root);

// ---------------------------------------------------------------------------------------
// Operations on a registry by full path. Each answers 0 or an error code.

// A key exists (0) or not (kErrFileNotFound).
uint32_t reg_open_key(Registry& reg, std::string_view path);
uint32_t reg_get_value(Registry& reg, std::string_view path, std::string_view name, RegValue& out);
// The names of the key's sub-keys, in order.
uint32_t reg_list_subkeys(Registry& reg, std::string_view path, std::vector<std::string>& names);
// Creates the key (and its parents) when needed.
uint32_t reg_create_key(Registry& reg, std::string_view path);
uint32_t reg_set_value(Registry& reg, std::string_view path, std::string_view name, RegValue value);
uint32_t reg_delete_value(Registry& reg, std::string_view path, std::string_view name);
// Deletes the key and everything below it; kErrAccessDenied, and nothing deleted, when
// any key of the tree may only be deleted by the system.
uint32_t reg_delete_tree(Registry& reg, std::string_view path);
// Lets everyone read and delete the key and the keys below it.
uint32_t reg_grant_delete(Registry& reg, std::string_view path);
// Whether an ordinary process may delete the key tree at `key`, given the access that the
// key inherits from above.
bool reg_tree_deletable(const RegKey& key, RegAccess inherited);
// Whether two key trees hold the same names, values and access settings throughout.
bool reg_trees_equal(const RegKey& a, const RegKey& b);

}  // namespace nv::platform
