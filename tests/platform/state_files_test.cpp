// The user's state folder and its private files: where the folder is, a file replaced
// whole and privately, and a reader that takes only this user's plain files.
#include "norvale/platform/state_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// An absolute XDG_STATE_HOME gets "norvale/" appended, and repeated trailing slashes collapse, so
// "/var/lib/me//" gives "/var/lib/me/norvale/". A relative, empty or unset value falls back to
// HOME plus ".local/state/norvale/", and a trailing slash on HOME is not doubled.
TEST(StateDir, XdgStateHomeWhenAbsoluteElseTheHomeFolder) {
  struct {
    const char* xdg;
    const char* home;
    std::string folder;
  } cases[] = {
      {"/var/lib/me", "/home/me", "/var/lib/me/norvale/"},
      {"/var/lib/me//", "/home/me", "/var/lib/me/norvale/"},
      {"relative/state", "/home/me", "/home/me/.local/state/norvale/"},  // not absolute: ignored
      {"", "/home/me/", "/home/me/.local/state/norvale/"},
      {nullptr, "/home/me", "/home/me/.local/state/norvale/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    // A null value unsets the variable instead of setting it empty, so the "" case and the nullptr
    // case test different paths. ScopedEnv restores both variables at the end of each iteration.
    nvtest::ScopedEnv xdg("XDG_STATE_HOME", c.xdg);
    nvtest::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(nv::platform::state_dir(), c.folder);
  }
}

// lstat reports a link itself, not the file it points to. The 07777 mask drops the file-type bits,
// so 0600 matches only an owner read-write file with no setuid, setgid or sticky bit.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(StateFiles, ReplacedWholeAndPrivately) {
  nvtest::TempFolder folder;
  const std::string path = folder / "state/norvale/upgrade-7.journal";
  std::string reason;
  const mode_t old_mask = ::umask(0);  // nothing of the user's setting may open the file to others
  bool written = nv::platform::write_file_atomically(path, "first\n", reason);
  ::umask(old_mask);
  ASSERT_TRUE(written) << reason;
  EXPECT_EQ(mode_of(path), 0600u);
  // Neither folder existed before the write, so the call created both, each with mode 0700.
  EXPECT_EQ(mode_of(folder / "state"), 0700u);
  EXPECT_EQ(mode_of(folder / "state/norvale"), 0700u);
  // The 17-byte length keeps the NUL in the middle; the const char* constructor would stop at
  // "second". The read-back therefore shows that the contents are written by length.
  ASSERT_TRUE(nv::platform::write_file_atomically(path, std::string("second\0with a NUL", 17), reason)) << reason;

  std::string bytes;
  ASSERT_EQ(nv::platform::read_private_file(path, 1000, bytes, reason), nv::platform::PrivateRead::Read) << reason;
  EXPECT_EQ(bytes, std::string("second\0with a NUL", 17));
  size_t files = 0;
  // A temporary file left beside the target by the replacement would make this count 2.
  for (const auto& entry : fs::directory_iterator(folder / "state/norvale")) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u) << "no new file is left beside it";

  EXPECT_TRUE(nv::platform::remove_file(path, reason)) << reason;
  // Removing a path that is already gone still reports success.
  EXPECT_TRUE(nv::platform::remove_file(path, reason)) << "gone already";
  EXPECT_FALSE(fs::exists(path));

  // A folder that cannot be made: no file, and the reason names the place.
  std::ofstream(folder / "blocked") << "a file, not a folder";
  // "blocked" is a regular file, so "blocked/norvale" cannot be created and nothing is written.
  EXPECT_FALSE(nv::platform::write_file_atomically(folder / "blocked/norvale/x", "x", reason));
  EXPECT_NE(reason.find(folder / "blocked"), std::string::npos) << reason;
}

TEST(StateFiles, ReadsOnlyThisUsersPlainFiles) {
  using nv::platform::PrivateRead;
  nvtest::TempFolder folder;
  std::ofstream(folder / "plain") << "0123456789";
  // The link points at a readable plain file with the right contents, so a NotRegular result shows
  // that links are refused rather than followed.
  fs::create_symlink(folder / "plain", folder / "link");
  fs::create_directory(folder / "folder");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  // "plain" holds exactly 10 bytes: a limit of 10 reads it and a limit of 9 refuses it, so the
  // limit is an inclusive maximum size. "plain/below" is a path under a regular file and counts as
  // Missing.
  struct {
    std::string name;
    size_t limit;
    PrivateRead result;
  } cases[] = {
      {"plain", 10, PrivateRead::Read},         {"plain", 9, PrivateRead::TooLarge},
      {"missing", 10, PrivateRead::Missing},    {"link", 10, PrivateRead::NotRegular},
      {"folder", 10, PrivateRead::NotRegular},  {"fifo", 10, PrivateRead::NotRegular},  // and no wait for a writer
      {"plain/below", 10, PrivateRead::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // bytes starts as "old" so that the check below shows every refused read clears the output.
    std::string bytes = "old", reason;
    EXPECT_EQ(nv::platform::read_private_file(folder / c.name, c.limit, bytes, reason), c.result) << reason;
    if (c.result == PrivateRead::Read) {
      EXPECT_EQ(bytes, "0123456789");
    } else {
      EXPECT_EQ(bytes, "");
      // On any refusal, the reason contains the full path that was asked for.
      EXPECT_NE(reason.find(folder / c.name), std::string::npos) << reason;
    }
  }
}

TEST(StateFiles, AnotherUsersFileIsNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  nvtest::TempFolder folder;
  std::ofstream(folder / "theirs") << "not for us";
  // 65534 is the same id as nvtest::kOtherUser.
  ASSERT_EQ(::chown((folder / "theirs").c_str(), 65534, 65534), 0);
  std::string bytes, reason;
  EXPECT_EQ(nv::platform::read_private_file(folder / "theirs", 100, bytes, reason), nv::platform::PrivateRead::NotOwned);
  EXPECT_EQ(bytes, "");
  // The reason gives the owner's numeric user id.
  EXPECT_NE(reason.find("belongs to another user (user id 65534)"), std::string::npos) << reason;
}

}  // namespace
