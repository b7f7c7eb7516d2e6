#include "norvale/platform/last_error.h"

#include <gtest/gtest.h>

namespace {

using nv::platform::error_text;
using nv::platform::ErrorName;

// Each log names its own codes and shows the others in its own way.
TEST(LastError, ErrorTextNamesOnlyWhatTheLogsTableNames) {
  const ErrorName names[] = {{2, "ERROR_FILE_NOT_FOUND"}, {0xE000023F, "ERROR_NO_AUTHENTICODE_CATALOG"}};
  EXPECT_EQ(error_text(2, names, false), "0x2 (ERROR_FILE_NOT_FOUND)");
  EXPECT_EQ(error_text(0xE000023F, names, true), "0xE000023F (ERROR_NO_AUTHENTICODE_CATALOG)");
  EXPECT_EQ(error_text(87, names, false), "0x57");
  EXPECT_EQ(error_text(87, names, true), "0x57 (87)");
  EXPECT_EQ(error_text(0xE0000203, names, true), "0xE0000203 (-536870397)");  // as a signed number
  EXPECT_EQ(error_text(2, {}, false), "0x2");
}

}  // namespace
