// The system's own registry written through the platform's registry functions: what one
// call writes, the next reads back in the same form, and the refusals carry the codes the
// emulated store gives.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvale/platform/last_error.h"
#include "norvale/platform/registry.h"

namespace {

using namespace nv::platform;

// Every test works below this one key; SetUp and TearDown delete it whole, so each test starts and
// ends without the values of an earlier run.
const char kBase[] = "HKEY_CURRENT_USER\\Software\\NorvaleRegistryTest";

// Whether the key's access list lets everyone delete it, inherited by the keys below.
bool everyone_may_delete(const std::string& below_current_user) {
  // The security functions name a current-user key as "CURRENT_USER\..." rather than with the
  // HKEY_ root, and the widening copies each char to one wchar_t, so this holds only for ASCII
  // paths.
  std::wstring name = L"CURRENT_USER\\";
  for (char c : below_current_user) name += static_cast<wchar_t>(c);
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // A key that cannot be read, such as one already deleted, counts as not granting the right.
  if (::GetNamedSecurityInfoW(name.c_str(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // Builds the well-known Everyone SID (world authority, one sub-authority) to compare each access
  // entry against.
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
  bool found = false;
  for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    // Only allow entries are weighed; deny entries, other kinds and entries GetAce cannot fetch
    // are skipped.
    if (!::GetAce(acl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    // All three must hold on one entry: it is for Everyone, it carries DELETE, and it is marked to
    // be inherited by the keys below.
    if (::EqualSid(reinterpret_cast<PSID>(&ace->SidStart), everyone) && (ace->Mask & DELETE) &&
        (ace->Header.AceFlags & CONTAINER_INHERIT_ACE)) {
      found = true;
    }
  }
  ::FreeSid(everyone);
  ::LocalFree(descriptor);
  return found;
}

class WinRegistry : public ::testing::Test {
 protected:
  // Deleting first as well clears a tree left by a run that stopped midway; on a missing key the
  // call only returns kErrFileNotFound, which is ignored.
  void SetUp() override { reg_delete_tree(reg, kBase); }
  void TearDown() override { reg_delete_tree(reg, kBase); }
  static std::string at(const std::string& below) { return std::string(kBase) + "\\" + below; }
  // The real registry of the running system, not the emulated store.
  Registry& reg = system_registry();
};

// Each kind is covered: a string with non-ASCII bytes, the default value under the empty name, a
// DWORD, raw bytes including 0 and 255, and bytes typed as a multi-string; equality compares type
// and bytes.
TEST_F(WinRegistry, ValuesOfEveryKindReadBackAsWritten) {
  const std::string key = at("Dev\\0001");
  const struct {
    const char* name;
    RegValue value;
  } cases[] = {
      {"Text", RegValue::string("COM7 \xc3\xa9t\xc3\xa9")},
      {"", RegValue::string("default")},
      {"Number", RegValue::dword(0x1e)},
      {"Bytes", RegValue::binary({1, 2, 0, 255})},
      {"Many", RegValue::binary({'a', 0, 0, 0, 0, 0}, kRegMultiString)},
  };
  // All values are written before any is read, so a later write to the same key must leave the
  // earlier values intact.
  for (const auto& c : cases) ASSERT_EQ(reg_set_value(reg, key, c.name, c.value), 0u) << c.name;
  for (const auto& c : cases) {
    RegValue back;
    ASSERT_EQ(reg_get_value(reg, key, c.name, back), 0u) << c.name;
    EXPECT_EQ(back, c.value) << c.name;
  }
  std::vector<std::string> names;
  // The Dev key was made only as a parent by reg_set_value, and listing it gives the leaf name
  // "0001", not the full path.
  ASSERT_EQ(reg_list_subkeys(reg, at("Dev"), names), 0u);
  EXPECT_EQ(names, std::vector<std::string>{"0001"});

  EXPECT_EQ(reg_delete_value(reg, key, "Number"), 0u);
  RegValue gone;
  EXPECT_EQ(reg_get_value(reg, key, "Number", gone), kErrFileNotFound);
  // Deleting a value twice fails the second time with not found, and the same code is left as the
  // last error.
  EXPECT_EQ(reg_delete_value(reg, key, "Number"), kErrFileNotFound);
  EXPECT_EQ(last_error(), kErrFileNotFound);
}

TEST_F(WinRegistry, TreesAreMadeAndDeletedWhole) {
  ASSERT_EQ(reg_create_key(reg, at("A\\B\\C")), 0u);
  ASSERT_EQ(reg_set_value(reg, at("A\\B"), "v", RegValue::dword(1)), 0u);
  EXPECT_EQ(reg_open_key(reg, at("A\\B\\C")), 0u);
  // A freshly made key carries no inherited delete right for Everyone; reg_grant_delete adds one.
  EXPECT_FALSE(everyone_may_delete("Software\\NorvaleRegistryTest\\A"));
  EXPECT_EQ(reg_grant_delete(reg, at("A")), 0u);
  EXPECT_TRUE(everyone_may_delete("Software\\NorvaleRegistryTest\\A"));
  EXPECT_EQ(reg_delete_tree(reg, at("A")), 0u);
  // Once the tree is gone, every call on it, a repeated delete included, reports not found.
  EXPECT_EQ(reg_open_key(reg, at("A")), kErrFileNotFound);
  EXPECT_EQ(reg_delete_tree(reg, at("A")), kErrFileNotFound);
  EXPECT_EQ(reg_grant_delete(reg, at("A")), kErrFileNotFound);
  EXPECT_EQ(reg_delete_value(reg, at("A"), "v"), kErrFileNotFound);
}

TEST_F(WinRegistry, RootsAndBadPathsAreRefused) {
  // A root itself is refused with access denied, and so is a path under an unknown root, rather
  // than not found.
  EXPECT_EQ(reg_delete_tree(reg, "HKEY_CURRENT_USER"), kErrAccessDenied);
  EXPECT_EQ(reg_create_key(reg, "HKEY_NO_SUCH_ROOT\\Key"), kErrAccessDenied);
  // An empty path, an empty component from a doubled separator, and a value name one longer than
  // kRegMaxValueName are each an invalid parameter.
  EXPECT_EQ(reg_set_value(reg, "", "v", RegValue::dword(1)), kErrInvalidParameter);
  EXPECT_EQ(reg_create_key(reg, at("a\\\\b")), kErrInvalidParameter);
  EXPECT_EQ(reg_set_value(reg, kBase, std::string(kRegMaxValueName + 1, 'n'), RegValue::dword(1)),
            kErrInvalidParameter);
  // A whole-tree change has no tree to run on here.
  EXPECT_EQ(reg.modify([](RegKey&) { return 0u; }), kErrAccessDenied);
}

}  // namespace
