// The library's registry functions and error texts, called directly.
#include "norvale/usb/usb_context.h"

#include "../platform/test_support.h"
#include "norvale/platform/registry.h"
#include "usb_system.h"

namespace {

using namespace nv::usb;

// Each row gives the three parts, the expected code and the expected path; a null path skips the
// path check. The rows show that a leading backslash on the second or third part is not doubled,
// an empty third part adds nothing, and an empty base or second part is rejected. Length: "S" plus
// a separator plus 253 characters makes 255, which fits. With 254 characters the path is 256 long
// and fails with kErrInsufficientBuffer.
TEST(UsbRegistryPath, JoinsPartsAndChecksTheBuffer) {
  struct Case {
    const char* base;
    std::string second, third;
    uint32_t rc;
    const char* path;
  } cases[] = {
      {"SYSTEM\\Enum", "USB", "", kErrSuccess, "SYSTEM\\Enum\\USB"},
      {"SYSTEM\\Enum", "\\USB", "", kErrSuccess, "SYSTEM\\Enum\\USB"},
      {"SYSTEM\\Enum", "USB", "\\Vid_1", kErrSuccess, "SYSTEM\\Enum\\USB\\Vid_1"},
      {"SYSTEM\\Enum", "USB", "Vid_1", kErrSuccess, "SYSTEM\\Enum\\USB\\Vid_1"},
      {"", "USB", "", kErrInvalidParameter, ""},
      {"SYSTEM", "", "x", kErrInvalidParameter, ""},
      {"S", std::string(253, 'k'), "", kErrSuccess, nullptr},   // 255 characters fit
      {"S", std::string(254, 'k'), "", kErrInsufficientBuffer, ""},
      {"S", "k", std::string(300, 'i'), kErrInsufficientBuffer, ""},
  };
  for (const auto& c : cases) {
    // The output starts as "untouched". Every failing row expects "", so a failing call must clear
    // the output, not leave it as it was.
    std::string path = "untouched";
    // The size of the second part is printed on a mismatch, which tells apart rows whose parts
    // differ only in length.
    EXPECT_EQ(build_registry_path(c.base, c.second, c.third, path), c.rc) << c.second.size();
    if (c.path) {
      EXPECT_EQ(path, c.path);
    }
  }
}

// Known codes show as uppercase hex without leading zeros and then the code's name, for example
// 1814 becomes 0x716. Codes the function does not name show the decimal value in the parentheses,
// as 87 gives "0x57 (87)".
TEST(UsbErrorText, NamesTheCodesItKnows) {
  EXPECT_EQ(error_text(2), "0x2 (ERROR_FILE_NOT_FOUND)");
  EXPECT_EQ(error_text(1814), "0x716 (ERROR_RESOURCE_NAME_NOT_FOUND)");
  EXPECT_EQ(error_text(0xE000020B), "0xE000020B (ERROR_NO_SUCH_DEVINST)");
  EXPECT_EQ(error_text(0xE000023F), "0xE000023F (ERROR_NO_AUTHENTICODE_CATALOG)");
  EXPECT_EQ(error_text(87), "0x57 (87)");
  EXPECT_EQ(error_text(1009), "0x3F1 (1009)");
}

class UsbRegistryFunctions : public ::testing::Test {
 protected:
  UsbRegistryFunctions() {
    // The store has two string values of 255 and 256 characters, the dword 0x1e (30), and the
    // subkeys A and b, so the tests can probe each value type, the buffer edge and the order of
    // subkey names.
    nvtest::write_text(root_ / "registry.reg",
                       "Windows Registry Editor Version 5.00\n"
                       "[HKEY_LOCAL_MACHINE\\SYSTEM\\K]\n"
                       "\"Text\"=\"abc\"\n\"Number\"=dword:0000001e\n"
                       "\"Long\"=\"" + std::string(255, 'x') + "\"\n"
                       "\"Longer\"=\"" + std::string(256, 'x') + "\"\n"
                       "[HKEY_LOCAL_MACHINE\\SYSTEM\\K\\A]\n[HKEY_LOCAL_MACHINE\\SYSTEM\\K\\b]\n");
    // The library logs into the same temporary folder, so log() reads exactly what these calls
    // wrote.
    usb_log().set_directory(root_.path());
  }
  std::string log() const { return nvtest::read_text(root_ / "nvlog.txt"); }

  nvtest::TempFolder root_;
  // root_ is declared before env_, so the folder exists before the variable points at it. Both are
  // in place before the constructor body writes the store.
  nvtest::ScopedEnv env_{"NORVALE_SYSTEM_ROOT", root_.path().c_str()};
};

TEST_F(UsbRegistryFunctions, ReadsByTypeAndLogsOnlyWhatIsUnexpected) {
  uint32_t n = 0;
  std::string text;
  EXPECT_EQ(get_registry_number("SYSTEM\\K", "Number", n), kErrSuccess);
  EXPECT_EQ(n, 30u);
  // A string value read as a number fails with kErrInvalidData, and the log names the stored type
  // (1 for a Windows string value).
  EXPECT_EQ(get_registry_number("SYSTEM\\K", "Text", n), kErrInvalidData);
  EXPECT_NE(log().find("GetRegistryNumber: RegQueryValueEx(Text) returned unknown type 0x1.\n"), std::string::npos);
  EXPECT_EQ(get_registry_string("SYSTEM", "K", "", "Text", text), kErrSuccess);
  EXPECT_EQ(text, "abc");
  // 255 characters plus the terminator need 256 places. One more character gives kErrMoreData on
  // the next line.
  EXPECT_EQ(get_registry_string("SYSTEM\\K", "Long", text), kErrSuccess) << "255 characters and the terminator fit";
  EXPECT_EQ(get_registry_string("SYSTEM\\K", "Longer", text), kErrMoreData);
  // The log is taken first so the two not-found lookups below can be shown to add nothing to it.
  std::string before = log();
  EXPECT_EQ(get_registry_string("SYSTEM\\K", "Missing", text), kErrFileNotFound);
  EXPECT_EQ(get_registry_number("SYSTEM\\Nope", "Number", n), kErrFileNotFound);
  EXPECT_EQ(log(), before) << "a missing key or value is not logged";
  std::vector<std::string> names;
  // The names come back as "A" then "b", the order the keys appear in the store.
  EXPECT_EQ(enum_registry_keys("SYSTEM", "K", names), kErrSuccess);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b"}));
  // A 300-character middle part overflows the joined path, so the read fails with the
  // path-building error before any lookup.
  EXPECT_EQ(get_registry_number("S", std::string(300, 'p'), "", "Number", n), kErrInsufficientBuffer);
}

TEST_F(UsbRegistryFunctions, DeletingAMissingKeyAnswersNotFoundAfterThePermissionStep) {
  // A missing key is still logged as being deleted and still goes through the permission step.
  // That step's open fails with rc 2, and that code is returned.
  EXPECT_EQ(delete_registry_key("SYSTEM\\K\\Missing"), kErrFileNotFound);
  std::string text = log();
  EXPECT_NE(text.find("DeleteRegistryKey: deleting SYSTEM\\K\\Missing\n"), std::string::npos);
  EXPECT_NE(text.find("SetDeletePermission: RegOpenKeyEx returned rc = 2\n"), std::string::npos) << text;
  // This creates the subkey New, so the delete below must remove a key that has subkeys.
  EXPECT_EQ(set_registry_number("SYSTEM\\K\\New", "N", 4), kErrSuccess);
  EXPECT_EQ(delete_registry_key("SYSTEM\\K"), kErrSuccess);
  std::vector<std::string> names;
  // Enumerating the deleted key gives kErrFileNotFound, which shows the whole tree is gone.
  EXPECT_EQ(enum_registry_keys("SYSTEM", "K", names), kErrFileNotFound);
}

}  // namespace
