// Folders of this user's own on Windows: what is written and removed is reached through
// the held folder, and what someone planted under a name (a link, a file where a folder
// belongs) is never gone through. Wine makes no reparse points; the links are Unix ones
// that windows_check.sh plants in the folder named by NV_WINE_LINKS.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "norvale/platform/last_error.h"
#include "norvale/platform/own_folder.h"
#include "norvale/platform/temp_dir.h"
#include "norvale/platform/text_file.h"

namespace {

using namespace nv::platform;

std::string contents(const std::string& path) {
  std::string bytes;
  return read_whole_file(path, bytes) ? bytes : "<missing>";
}

bool exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class WinOwnFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    temp_ = make_temp_folder("nvown", &error);
    ASSERT_FALSE(temp_.empty()) << error;
    path_ = temp_ + "\\nvusbdriver";
  }
  void TearDown() override {
    for (const char* file : {"\\nvusbdriver\\amd64\\ftd2xx.lib", "\\nvusbdriver\\amd64\\x", "\\nvusbdriver\\a.inf",
                             "\\nvusbdriver\\plain", "\\moved\\a.inf"}) {
      ::DeleteFileA((temp_ + file).c_str());
    }
    for (const char* folder : {"\\nvusbdriver\\amd64", "\\nvusbdriver", "\\moved", ""}) {
      ::RemoveDirectoryA((temp_ + folder).c_str());
    }
  }
  std::string temp_, path_;
};

TEST_F(WinOwnFolder, WritesAndRemovesThroughTheHeldFolderAndItsOwnSubFolders) {
  OwnFolder own;
  EXPECT_EQ(own.open(path_), kErrFileNotFound);
  ASSERT_EQ(own.create(path_), kErrSuccess);
  FileWrite w = own.write_file("amd64/ftd2xx.lib", "library");
  EXPECT_EQ(w.outcome, FileWrite::kWritten) << w.error;
  EXPECT_EQ(contents(path_ + "\\amd64\\ftd2xx.lib"), "library");
  // A file that is there is written afresh, not appended to.
  EXPECT_EQ(own.write_file("a.inf", "a longer first text").outcome, FileWrite::kWritten);
  EXPECT_EQ(own.write_file("a.inf", "second").outcome, FileWrite::kWritten);
  EXPECT_EQ(contents(path_ + "\\a.inf"), "second");

  // Held without delete sharing: no one renames the folder away meanwhile.
  EXPECT_FALSE(::MoveFileA(path_.c_str(), (temp_ + "\\moved").c_str()));
  EXPECT_TRUE(exists(path_ + "\\a.inf"));

  EXPECT_EQ(own.remove_folder("amd64"), kErrDirNotEmpty);
  EXPECT_EQ(own.remove(), kErrDirNotEmpty);
  EXPECT_EQ(own.remove_file("amd64"), kErrAccessDenied) << "a folder is no file to remove";
  EXPECT_EQ(own.remove_folder("a.inf"), kErrAccessDenied) << "a file is no folder to remove";
  EXPECT_EQ(own.remove_file("amd64/missing"), kErrFileNotFound);
  EXPECT_EQ(own.remove_file("amd64/ftd2xx.lib"), kErrSuccess);
  EXPECT_EQ(own.remove_folder("amd64"), kErrSuccess);
  EXPECT_EQ(own.remove_file("a.inf"), kErrSuccess);
  EXPECT_FALSE(exists(path_ + "\\amd64"));
  EXPECT_EQ(own.remove(), kErrSuccess);
  EXPECT_FALSE(exists(path_));

  // A file where a folder belongs is no folder of ours, neither held nor gone through.
  OwnFolder again;
  ASSERT_EQ(again.create(path_), kErrSuccess);
  ASSERT_EQ(again.write_file("plain", "x").outcome, FileWrite::kWritten);
  EXPECT_EQ(own.open(path_ + "\\plain"), kErrAccessDenied);
  w = again.write_file("plain/x", "y");
  EXPECT_EQ(w.outcome, FileWrite::kNoFolder);
  EXPECT_EQ(w.error, kErrAccessDenied);
  EXPECT_EQ(w.folder, path_ + "\\plain");
  EXPECT_EQ(contents(path_ + "\\plain"), "x");
}

TEST_F(WinOwnFolder, AFileHeldElsewhereIsLeftAndCountsAsWrittenAtTheSameSize) {
  OwnFolder own;
  ASSERT_EQ(own.create(path_), kErrSuccess);
  ASSERT_EQ(own.write_file("a.inf", "12345").outcome, FileWrite::kWritten);
  HANDLE held = ::CreateFileA((path_ + "\\a.inf").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(own.write_file("a.inf", "abcde").outcome, FileWrite::kAlreadyThere);
  FileWrite w = own.write_file("a.inf", "abc");
  EXPECT_EQ(w.outcome, FileWrite::kHeld);
  EXPECT_EQ(w.error, kErrSharingViolation);
  ::CloseHandle(held);
  EXPECT_EQ(contents(path_ + "\\a.inf"), "12345");
}

// The links of windows_check.sh, in a folder of their own:
//   folder-link -> a folder elsewhere, holding "kept"
//   file-link   -> the file "kept" elsewhere
//   dangling    -> a name elsewhere where nothing is
TEST(WinOwnFolderLinks, ALinkIsNeverHeldWrittenThroughOrRemoved) {
  const char* links = std::getenv("NV_WINE_LINKS");
  if (!links) GTEST_SKIP() << "needs the links that scripts/windows_check.sh plants (NV_WINE_LINKS)";
  const std::string dir = links;
  const char* elsewhere_env = std::getenv("NV_WINE_LINKS_TARGET");
  ASSERT_TRUE(elsewhere_env);
  const std::string elsewhere = elsewhere_env;
  ASSERT_EQ(contents(elsewhere + "\\kept"), "kept");

  OwnFolder own;
  EXPECT_EQ(own.open(dir + "\\folder-link"), kErrAccessDenied);
  EXPECT_EQ(own.create(dir + "\\folder-link"), kErrAccessDenied);
  ASSERT_EQ(own.open(dir), kErrSuccess);

  FileWrite w = own.write_file("folder-link/kept", "planted");
  EXPECT_EQ(w.outcome, FileWrite::kNoFolder);
  EXPECT_EQ(w.error, kErrAccessDenied);
  EXPECT_EQ(w.folder, dir + "\\folder-link");
  w = own.write_file("file-link", "planted");
  EXPECT_EQ(w.outcome, FileWrite::kNotOpened);
  EXPECT_EQ(w.error, kErrAccessDenied);
  w = own.write_file("dangling", "planted");
  EXPECT_EQ(w.outcome, FileWrite::kNotOpened);
  EXPECT_FALSE(exists(elsewhere + "\\new")) << "nothing is made where a link leads";

  EXPECT_EQ(own.remove_file("file-link"), kErrAccessDenied);
  EXPECT_EQ(own.remove_file("folder-link/kept"), kErrAccessDenied);
  EXPECT_EQ(own.remove_folder("folder-link"), kErrAccessDenied);
  EXPECT_EQ(contents(elsewhere + "\\kept"), "kept");
  EXPECT_EQ(contents(dir + "\\file-link"), "kept") << "the link stays";
}

}  // namespace
