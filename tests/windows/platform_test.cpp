// The Windows backend's own rules: port names as the system's devices, the last error as
// the system's, the temporary folder from the system, private files never written through
// a second name.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "norvale/platform/dynlib.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/port_name.h"
#include "norvale/platform/temp_dir.h"
#include "norvale/platform/text_file.h"

namespace {

using namespace nv::platform;

// Accepted forms become the upper-case "\\.\COMn" device with leading zeros dropped, so
// "\\.\com07" becomes "\\.\COM7". COM0, a bare COM, trailing text, paths and other device names
// give no device.
TEST(WinPortName, ComNamesOfEveryFormAreTheSystemsDevices) {
  struct Case {
    const char* name;
    const char* device;  // nullptr: no port
  } cases[] = {
      {"COM7", "\\\\.\\COM7"},      {"com7", "\\\\.\\COM7"},     {"\\\\.\\COM7", "\\\\.\\COM7"},
      {"\\\\.\\com07", "\\\\.\\COM7"}, {"COM007", "\\\\.\\COM7"}, {"COM256", "\\\\.\\COM256"},
      {"COM0", nullptr},            {"COM", nullptr},            {"LPT1", nullptr},
      {"notaport", nullptr},        {"COM7x", nullptr},          {"C:\\dev\\com7", nullptr},
      {"/dev/ttyS6", nullptr},      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = resolve_port_name(c.name);
    if (c.device) {
      ASSERT_TRUE(device.has_value());
      EXPECT_EQ(*device, c.device);
      // The number read from the device must equal the number read from the original name: 7 for
      // "COM007" and for "\\.\COM7".
      EXPECT_EQ(port_number_of_device(*device), port_number(c.name));
    } else {
      EXPECT_FALSE(device.has_value());
    }
  }
  EXPECT_EQ(port_number_of_device("COM7"), std::nullopt) << "only the device form is a device";
}

// The dispatch libraries look for a generation library beside themselves by this.
TEST(WinLoader, FolderOfAPathTakesEitherSeparator) {
  // The trailing separator is kept, the split is at the last separator of either kind, and a bare
  // file name gives "".
  EXPECT_EQ(folder_of("C:\\Program Files\\Norvale\\qlcomm5.dll"), "C:\\Program Files\\Norvale\\");
  EXPECT_EQ(folder_of("Z:\\work/bin\\qlcomm5.dll"), "Z:\\work/bin\\");
  EXPECT_EQ(folder_of("Z:\\work\\bin/qlcomm5.dll"), "Z:\\work\\bin/");
  EXPECT_EQ(folder_of("qlcomm5.dll"), "");
  // The module holding folder_of lies in the program's own folder.
  EXPECT_EQ(folder_of(module_path_of(reinterpret_cast<const void*>(&folder_of))), folder_of(program_path()));
}

TEST(WinLastError, IsTheSystemsOwnCodeAndKeepsItsDetail) {
  set_last_error(kErrSharingViolation);
  // The portable code is the system's own value, so set_last_error shows through GetLastError.
  EXPECT_EQ(::GetLastError(), 32u);
  set_last_error_detail("held by armband-sim");
  EXPECT_EQ(last_error(), kErrSharingViolation) << "the detail must not disturb the code";
  EXPECT_EQ(last_error_detail(), "held by armband-sim");
  ::SetLastError(ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(last_error(), kErrModNotFound);
  set_last_error(kErrSuccess);
  // Setting success also clears the detail.
  EXPECT_EQ(last_error_detail(), "");
}

TEST(WinTempDir, IsTheSystemsAndPrivateFilesReplaceASecondName) {
  const std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '\\');
  std::string error;
  const std::string folder = make_temp_folder("nvtest", &error);
  ASSERT_FALSE(folder.empty()) << error;

  const std::string other = folder + "\\other.txt";
  const std::string log = folder + "\\log.txt";
  {
    std::FILE* f = std::fopen(other.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("someone else's", f);
    std::fclose(f);
  }
  // The log's name is a second name of another file: a fresh file takes its place.
  ASSERT_TRUE(::CreateHardLinkA(log.c_str(), other.c_str(), nullptr));
  // The log's name is a hard link to other.txt, yet "ours" lands only in log.txt while other.txt
  // keeps its text.
  std::FILE* f = open_private_file(log, FileMode::Append);
  ASSERT_TRUE(f) << last_error();
  std::fputs("ours", f);
  std::fclose(f);
  std::string bytes;
  ASSERT_TRUE(read_whole_file(other, bytes));
  EXPECT_EQ(bytes, "someone else's");
  ASSERT_TRUE(read_whole_file(log, bytes));
  EXPECT_EQ(bytes, "ours");

  // Appending goes on; past the limit the file starts afresh.
  f = open_private_file(log, FileMode::Append);
  ASSERT_TRUE(f);
  std::fputs("+more", f);
  std::fclose(f);
  ASSERT_TRUE(read_whole_file(log, bytes));
  EXPECT_EQ(bytes, "ours+more");
  // With a limit of 4, the 9 bytes of "ours+more" are past it, so only "new" remains.
  f = open_private_file(log, FileMode::Append, 4);
  ASSERT_TRUE(f);
  std::fputs("new", f);
  std::fclose(f);
  ASSERT_TRUE(read_whole_file(log, bytes));
  EXPECT_EQ(bytes, "new");

  ::DeleteFileA(log.c_str());
  ::DeleteFileA(other.c_str());
  // This succeeds only on an empty folder, so nothing else may be left in it.
  EXPECT_TRUE(::RemoveDirectoryA(folder.c_str()));
}

TEST(WinTempDir, MissingFileIsFileNotFound) {
  std::string bytes;
  EXPECT_FALSE(read_whole_file(temp_dir() + "nvtest-no-such-file", bytes));
  // The failed read leaves kErrFileNotFound as the last error.
  EXPECT_EQ(last_error(), kErrFileNotFound);
}

}  // namespace
