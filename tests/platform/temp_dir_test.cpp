/*
 * Checks two helpers. temp_dir reads TMPDIR, falls back to "/tmp/" when it is unset or empty, and
 * adds a trailing separator only when one is missing, so "/" stays "/". open_private_file opens a
 * file with mode 0600, either appending or truncating, and returns null for a symlink, a FIFO or a
 * folder under the name. The second test opens one file three times in a row, so each expected
 * text builds on the one before.
 */
#include "norvale/platform/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "test_support.h"

namespace {

using namespace nv::platform;

TEST(TempDir, FromTheEnvironmentWithTrailingSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "/tmp/"}, {"", "/tmp/"}, {"/var/x", "/var/x/"}, {"/var/x/", "/var/x/"}, {"/", "/"},
  };
  for (const auto& [value, want] : cases) {
    nvtest::ScopedEnv env("TMPDIR", value);
    EXPECT_EQ(temp_dir(), want) << (value ? value : "(unset)");
  }
}

TEST(TempDir, PrivateFilesAppendOrTruncate) {
  nvtest::TempFolder dir;
  const std::string path = dir / "f.txt";
  // The steps depend on their order: the second Append adds to "ab" to give "abcd", and the
  // Truncate then empties the file before it writes "e".
  for (const auto& [mode, text, want] : {std::tuple{FileMode::Append, "ab", "ab"},
                                         std::tuple{FileMode::Append, "cd", "abcd"},
                                         std::tuple{FileMode::Truncate, "e", "e"}}) {
    std::FILE* f = open_private_file(path, mode);
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), want);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Links, FIFOs and folders under the name are refused, at once.
  ASSERT_EQ(::symlink(path.c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // "." names the folder itself. Every name is tried in both modes, and each attempt must return
  // null.
  for (const char* name : {"link", "fifo", "."}) {
    for (FileMode mode : {FileMode::Append, FileMode::Truncate}) {
      EXPECT_EQ(open_private_file(dir / name, mode), nullptr) << name;
    }
  }
  // The file still reads "e", so a Truncate through "link" did not empty the file the link points
  // at.
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "e");
}

}  // namespace
