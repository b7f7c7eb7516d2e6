// What the command-line programs ask of the Windows backend: state files in the user's
// local application data, replaced whole; child processes with their output and status;
// one instance through a named mutex; paths with the system's separator; recordings in
// the forms a Windows build can write.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "norvale/platform/paths.h"
#include "norvale/platform/process.h"
#include "norvale/platform/single_instance.h"
#include "norvale/platform/state_files.h"
#include "norvale/platform/temp_dir.h"
#include "norvale/recordings/recording_tool.h"

namespace {

using namespace nv::platform;

// A fresh folder of the test's own in the temporary folder, removed afterwards.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    root_ = make_temp_folder("nv-programs", &error);
    ASSERT_FALSE(root_.empty()) << error;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string path(const std::string& relative) const { return root_ + "\\" + relative; }
  std::string root_;
};

TEST(WinStateFiles, StateFolderIsInTheLocalApplicationData) {
  const char* local = std::getenv("LOCALAPPDATA");
  ASSERT_NE(local, nullptr);
  const std::string dir = state_dir();
  EXPECT_EQ(dir, std::string(local) + "\\norvale\\");
}

using WinStateFile = Folder;

TEST_F(WinStateFile, WrittenWholeReplacedAndReadBack) {
  // The folders above it are made.
  const std::string file = path("a\\b\\upgrade-7.journal");
  std::string reason, bytes;
  ASSERT_TRUE(write_file_atomically(file, "first version, the longer one\n", reason)) << reason;
  ASSERT_EQ(read_private_file(file, 1024, bytes, reason), PrivateRead::Read) << reason;
  EXPECT_EQ(bytes, "first version, the longer one\n");
  // Replaced over an existing file, nothing of the old left, no new file beside it.
  ASSERT_TRUE(write_file_atomically(file, "second\n", reason)) << reason;
  ASSERT_EQ(read_private_file(file, 1024, bytes, reason), PrivateRead::Read) << reason;
  EXPECT_EQ(bytes, "second\n");
  EXPECT_FALSE(std::filesystem::exists(replacement_name(file)));
  ASSERT_TRUE(remove_file(file, reason)) << reason;
  EXPECT_EQ(read_private_file(file, 1024, bytes, reason), PrivateRead::Missing);
  EXPECT_TRUE(remove_file(file, reason)) << "gone already counts as removed";
}

TEST_F(WinStateFile, WhatIsNoFileOfTheUserIsNotRead) {
  std::string reason, bytes;
  ASSERT_TRUE(write_file_atomically(path("big"), std::string(100, 'x'), reason)) << reason;
  EXPECT_EQ(read_private_file(path("big"), 99, bytes, reason), PrivateRead::TooLarge);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(read_private_file(path("big"), 100, bytes, reason), PrivateRead::Read);
  ASSERT_TRUE(make_state_folders(path("folder\\inner"), reason)) << reason;
  EXPECT_EQ(read_private_file(path("folder"), 100, bytes, reason), PrivateRead::NotRegular);
  EXPECT_EQ(read_private_file(path("missing\\file"), 100, bytes, reason), PrivateRead::Missing);
  // A file where a folder is wanted.
  EXPECT_FALSE(make_state_folders(path("big\\below"), reason));
  EXPECT_FALSE(write_file_atomically(path("big\\below\\x"), "x", reason));
  EXPECT_NE(reason.find("big"), std::string::npos) << reason;
}

// The recordings' files are begun only where nothing is under the name yet.
TEST_F(WinStateFile, NewFilesOnlyWhereNothingIs) {
  std::FILE* file = create_new_file(path("part"));
  ASSERT_NE(file, nullptr);
  EXPECT_GE(std::fputs("written", file), 0);
  EXPECT_EQ(std::fclose(file), 0);
  errno = 0;
  EXPECT_EQ(create_new_file(path("part")), nullptr);
  EXPECT_EQ(errno, EEXIST);
  std::string reason, bytes;
  ASSERT_EQ(read_private_file(path("part"), 100, bytes, reason), PrivateRead::Read) << reason;
  EXPECT_EQ(bytes, "written") << "left as it was";
}

TEST(WinChildProcess, OutputLinesErrorTextAndStatus) {
  const std::string cmd = "C:\\windows\\system32\\cmd.exe";
  std::string reason;
  auto child = ChildProcess::start({cmd, "/c", "echo one& echo two& echo oops 1>&2& exit 3"}, reason);
  ASSERT_NE(child, nullptr) << reason;
  std::string line;
  ASSERT_TRUE(child->read_line(line));
  EXPECT_EQ(line, "one");
  ASSERT_TRUE(child->read_line(line));
  EXPECT_EQ(line, "two");
  EXPECT_FALSE(child->read_line(line));
  EXPECT_EQ(child->wait(), 3);
  EXPECT_NE(child->error_text().find("oops"), std::string::npos) << child->error_text();
  EXPECT_GT(child->pid(), 0);

  EXPECT_EQ(ChildProcess::start({"C:\\no\\such\\program.exe"}, reason), nullptr);
  EXPECT_NE(reason.find("C:\\no\\such\\program.exe: "), std::string::npos) << reason;
  EXPECT_EQ(ChildProcess::start({}, reason), nullptr);
}

TEST(WinChildProcess, ArgumentsReachTheChildAsGiven) {
  // cmd.exe echoes its command line's rest as it is: the quoting is seen as made.
  std::string reason;
  auto child = ChildProcess::start({"C:\\windows\\system32\\cmd.exe", "/c", "echo", "two words", "plain"}, reason);
  ASSERT_NE(child, nullptr) << reason;
  std::string line;
  ASSERT_TRUE(child->read_line(line));
  EXPECT_EQ(line, "\"two words\" plain");
  EXPECT_EQ(child->wait(), 0);
}

TEST(WinChildProcess, EndsWithTheChildThoughItsOwnChildHoldsTheOutput) {
  // The child leaves a process of its own behind on the same output (as a program does
  // that makes the system start its desktop process): the child's end is the end.
  std::string reason;
  auto child = ChildProcess::start(
      {"C:\\windows\\system32\\cmd.exe", "/c", "start /b ping -n 600 127.0.0.1 >nul& echo left& exit 4"}, reason);
  ASSERT_NE(child, nullptr) << reason;
  std::string line;
  ASSERT_TRUE(child->read_line(line));
  EXPECT_EQ(line, "left");
  EXPECT_FALSE(child->read_line(line));
  EXPECT_EQ(child->wait(), 4);
}

TEST(WinInstanceLock, OneHolderAtATime) {
  const std::string name = "nv-programs-test-" + std::to_string(::GetCurrentProcessId());
  auto claim_elsewhere = [&] {
    InstanceLock::Claim claim{};
    // Another thread stands for another process: a mutex's holder is a thread.
    std::thread([&] {
      InstanceLock other;
      claim = other.claim(name);
    }).join();
    return claim;
  };
  {
    InstanceLock lock;
    ASSERT_EQ(lock.claim(name), InstanceLock::Claim::Ours);
    EXPECT_EQ(lock.claim(name), InstanceLock::Claim::Ours) << "claimed again by its holder";
    EXPECT_EQ(claim_elsewhere(), InstanceLock::Claim::HeldElsewhere);
  }
  EXPECT_EQ(claim_elsewhere(), InstanceLock::Claim::Ours) << "let go when the lock went";
}

TEST(WinPaths, TheSystemsSeparator) {
  struct Case {
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {
      {"C:\\Temp", "nvlog.txt", "C:\\Temp\\nvlog.txt"},
      {"C:\\Temp\\", "nvlog.txt", "C:\\Temp\\nvlog.txt"},
      {"C:/Temp/", "nvlog.txt", "C:/Temp/nvlog.txt"},
      {"", "nvlog.txt", "nvlog.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_path(c.folder, c.name), c.joined) << c.folder;
  EXPECT_EQ(file_name_of("C:\\x\\qlserial26.dll"), "qlserial26.dll");
  EXPECT_EQ(file_name_of("C:/x/qlserial26.dll"), "qlserial26.dll");
  EXPECT_EQ(file_name_of("qlserial26.dll"), "qlserial26.dll");
}

using WinRecordings = Folder;

TEST_F(WinRecordings, FormsWithoutTheirLibrariesAreRefusedByName) {
  const std::string input = path("saved.txt");
  std::ofstream(input) << "not a recording\n";
  struct Case {
    bool edf, sqlite;
    std::vector<std::string> messages;
  } cases[] = {
      {true, false, {"EDF+ files are not supported on this system"}},
      {false, true, {"SQLite archives are not supported on this system"}},
      {true, true, {"EDF+ files are not supported on this system", "SQLite archives are not supported on this system"}},
  };
  for (const Case& c : cases) {
    nv::recordings::RecordingTargets targets;
    std::string text;
    targets.text_into = &text;
    if (c.edf) targets.edf_folder = path("edf");
    if (c.sqlite) targets.sqlite_file = path("archive.db");
    targets.csv_folder = path("csv");
    const nv::recordings::ToolOutcome outcome = nv::recordings::convert_recording(input, 0, targets);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.messages, c.messages);
    EXPECT_TRUE(text.empty()) << "nothing written";
    EXPECT_FALSE(std::filesystem::exists(targets.csv_folder));
  }
}

}  // namespace
