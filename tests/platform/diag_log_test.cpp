/*
 * Tests the two diagnostic logs. Each entry starts with a 19-character time and ": ", and each
 * file lands in the temporary folder, which the fixture points at a fresh TempFolder through
 * TMPDIR. RotatingLog starts its file afresh once it exceeds 245760 bytes, keeps long messages
 * whole, and writes nothing when the full path would reach kMaxPath. AppendLog never starts
 * afresh, cuts messages to its buffer and takes a settable folder. Both keep their files at mode
 * 0600, do not write through links or block on a pipe, and leave the caller's last error as it
 * was.
 */
#include "norvale/diag/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "norvale/platform/last_error.h"
#include "norvale/platform/temp_dir.h"
#include "test_support.h"

namespace {

using nv::diag::AppendLog;
using nv::diag::RotatingLog;

// A missing file reads as the empty string.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A log as an earlier run left it: this user's, mode 0600.
void fill(const std::string& path, size_t size) {
  // Truncates any earlier content, so the file holds exactly size bytes of 'o'.
  std::ofstream(path, std::ios::binary) << std::string(size, 'o');
  ::chmod(path.c_str(), 0600);
}

// "Thu Jun 09 19:23:39: " then the message, nothing else.
std::string message_of(const std::string& entry) {
  static const std::regex prefix(
      "^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]: ");
  // The first 21 characters are the 19-character time plus ": ". Only their shape is checked, not
  // the actual time.
  std::string head = entry.substr(0, 21);
  EXPECT_TRUE(std::regex_search(head, prefix)) << head;
  // Shorter text gives an empty message, after the regex expectation above has already failed.
  return entry.size() < 21 ? std::string() : entry.substr(21);
}

class DiagLog : public ::testing::Test {
 protected:
  nvtest::TempFolder tmp_;
  // Declared after tmp_, so the folder exists before its path is read, because members are built
  // in declaration order.
  nvtest::ScopedEnv env_{"TMPDIR", tmp_.path().c_str()};
};

TEST(DiagLogPrefix, HasNineteenCharactersAndNoYear) {
  std::string prefix = nv::diag::entry_time_prefix();
  // "Thu Jun 09 19:23:39" has 3 + 1 + 3 + 1 + 2 + 1 + 8 = 19 characters.
  ASSERT_EQ(prefix.size(), 19u);
  EXPECT_EQ(message_of(prefix + ": x"), "x");
}

TEST_F(DiagLog, RotatingLogAppendsUpToTheLimitThenStartsAfresh) {
  RotatingLog log;
  EXPECT_EQ(log.path(), tmp_ / "nvlog.txt");
  log.set_name("nvcomm.txt");
  const std::string path = tmp_ / "nvcomm.txt";
  ASSERT_EQ(log.path(), path);

  struct Case {
    long existing;  // -1: no file
    bool kept;
  };
  // A file of 245760 bytes is kept, and one byte more starts it afresh. A missing or empty file
  // ends up holding only the new entry.
  const Case cases[] = {{-1, false}, {0, true}, {245760, true}, {245761, false}, {1000000, false}};
  for (const auto& c : cases) {
    ::unlink(path.c_str());
    if (c.existing >= 0) fill(path, static_cast<size_t>(c.existing));
    log.log("initComm: port = %s\n", "\\\\.\\COM7");
    std::string text = read_all(path);
    // The number of 'o' bytes that must still lead the file.
    size_t old = c.kept ? static_cast<size_t>(c.existing) : 0;
    ASSERT_GE(text.size(), old) << c.existing;
    EXPECT_EQ(text.substr(0, old), std::string(old, 'o')) << c.existing;
    EXPECT_EQ(message_of(text.substr(old)), "initComm: port = \\\\.\\COM7\n") << c.existing;
  }
}

TEST_F(DiagLog, RotatingLogKeepsLongMessagesWhole) {
  RotatingLog log;
  // Longer than AppendLog keeps (it cuts a 5000-character message below), yet RotatingLog writes
  // it whole.
  std::string big(100000, 'm');
  log.log("%s|%d\n", big.c_str(), 7);
  log.log("second\n");
  std::string text = read_all(tmp_ / "nvlog.txt");
  // The first entry ends at its own newline, so the second entry starts right after it.
  size_t split = text.find('\n') + 1;
  EXPECT_EQ(message_of(text.substr(0, split)), big + "|7\n");
  EXPECT_EQ(message_of(text.substr(split)), "second\n");
}

TEST_F(DiagLog, RotatingLogWritesNothingWhenThePathReaches260) {
  RotatingLog log;
  const std::string dir = nv::platform::temp_dir();
  // dir + fits has kMaxPath - 1 characters, the longest path still used, while dir + too_long has
  // exactly kMaxPath.
  const std::string fits(RotatingLog::kMaxPath - 1 - dir.size(), 'f');
  const std::string too_long(RotatingLog::kMaxPath - dir.size(), 'g');

  log.set_name(fits);
  EXPECT_EQ(log.path(), dir + fits);
  log.log("kept\n");
  EXPECT_EQ(message_of(read_all(dir + fits)), "kept\n");

  log.set_name(too_long);
  // A path that reaches kMaxPath leaves path() empty and stops writing.
  EXPECT_EQ(log.path(), "");
  log.log("dropped\n");
  EXPECT_NE(::access((dir + too_long).c_str(), F_OK), 0);

  // A name over 512 characters is not taken at all.
  log.set_name("short.txt");
  // A name of kMaxName + 1 characters is refused outright and short.txt stays. A name of kMaxName
  // characters is taken, but with the folder in front the path passes kMaxPath, so path() is empty
  // again.
  log.set_name(std::string(RotatingLog::kMaxName + 1, 'n'));
  EXPECT_EQ(log.path(), dir + "short.txt");
  log.set_name(std::string(RotatingLog::kMaxName, 'n'));
  EXPECT_EQ(log.path(), "");
}

TEST_F(DiagLog, FilesArePrivateAndNeverFollowLinks) {
  RotatingLog rotating;
  AppendLog appending("nvupgrade.txt");
  rotating.set_name("nvcomm.txt");

  rotating.log("a\n");
  appending.log("b\n");
  for (const char* name : {"nvcomm.txt", "nvupgrade.txt"}) {
    struct stat st {};
    ASSERT_EQ(::stat((tmp_ / name).c_str(), &st), 0) << name;
    // Only the permission bits are compared, so the file-type bits of st_mode do not matter.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }

  // A link planted under the log's name, to an existing file or to a new one.
  ::unlink((tmp_ / "nvcomm.txt").c_str());
  ::unlink((tmp_ / "nvupgrade.txt").c_str());
  fill(tmp_ / "victim", 3);
  // nvcomm.txt becomes a link to an existing file, nvupgrade.txt a link to a name that does not
  // exist yet, and the default name nvlog.txt a pipe.
  ASSERT_EQ(::symlink((tmp_ / "victim").c_str(), (tmp_ / "nvcomm.txt").c_str()), 0);
  ASSERT_EQ(::symlink((tmp_ / "created").c_str(), (tmp_ / "nvupgrade.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp_ / "nvlog.txt").c_str(), 0600), 0);
  // Set before logging, so the check below shows that logging restores the thread's last error.
  nv::platform::set_last_error(1234);
  rotating.log("a\n");
  appending.log("b\n");
  // A default-named log opens the pipe, and the test would hang if opening waited for a reader.
  RotatingLog().log("into a fifo: must not block\n");
  // The linked file keeps its three bytes, and the dangling link's target is never created.
  EXPECT_EQ(read_all(tmp_ / "victim"), "ooo");
  EXPECT_NE(::access((tmp_ / "created").c_str(), F_OK), 0);
  EXPECT_EQ(nv::platform::last_error(), 1234u) << "logging leaves the caller's error alone";
}

TEST_F(DiagLog, AFilePlantedUnderTheNameIsNeverWrittenThrough) {
  RotatingLog rotating;
  rotating.set_name("nvcomm.txt");
  const std::string path = tmp_ / "nvcomm.txt";
  struct stat st {};

  // Another user's file, open to everyone.
  fill(path, 7);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  // Changing the owner to 65534 needs the rights to chown.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  rotating.log("mine\n");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The planted file is replaced by a new one owned by the effective user at 0600, so its 7 bytes
  // are gone.
  EXPECT_EQ(message_of(read_all(path)), "mine\n") << "a fresh file, not the planted one";

  // Our own file, but readable by others.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // Even our own file is replaced when others can read it.
  rotating.log("again\n");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(message_of(read_all(path)), "again\n");

  // A second name of a large file: the rotation must not cut it.
  ::unlink(path.c_str());
  const std::string victim = tmp_ / "victim";
  // 300 KiB is past the 245760-byte limit, so the next entry rotates.
  fill(victim, 300 * 1024);
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  ASSERT_EQ(::link(victim.c_str(), path.c_str()), 0);
  rotating.log("linked\n");
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 300 * 1024);
  // The rotation removes the name instead of truncating the file, so the other name keeps all 300
  // KiB and is left with one link.
  EXPECT_EQ(st.st_nlink, 1u) << "the log's name no longer reaches it";
  EXPECT_EQ(message_of(read_all(path)), "linked\n");
}

TEST_F(DiagLog, AppendLogAlwaysAppendsAndCutsLongMessages) {
  AppendLog log("nvlog.txt");
  const std::string path = tmp_ / "nvlog.txt";
  EXPECT_EQ(log.path(), path);
  // 300000 bytes is past RotatingLog's limit, yet AppendLog still adds after it.
  fill(path, 300000);
  log.log("GetPortType: port %d\n", 7);
  std::string text = read_all(path);
  ASSERT_GT(text.size(), 300000u);
  EXPECT_EQ(message_of(text.substr(300000)), "GetPortType: port 7\n");

  ::unlink(path.c_str());
  log.log("%s", std::string(5000, 'x').c_str());
  // Of the 5000 characters, only kBufferSize - 1 remain after the prefix.
  EXPECT_EQ(message_of(read_all(path)), std::string(AppendLog::kBufferSize - 1, 'x'));
}

TEST_F(DiagLog, AppendLogDirectoryIsSettable) {
  AppendLog log("nvlog.txt");
  ASSERT_EQ(::mkdir((tmp_ / "logs").c_str(), 0700), 0);

  // The directory is given with its trailing slash, and the name is appended directly.
  EXPECT_TRUE(log.set_directory(tmp_ / "logs/"));
  EXPECT_EQ(log.path(), tmp_ / "logs/nvlog.txt");
  log.log("here\n");
  EXPECT_EQ(message_of(read_all(tmp_ / "logs/nvlog.txt")), "here\n");

  // A folder of kMaxDir characters is refused and the previous path stays. One of kMaxDir - 1
  // characters is taken, whether or not the folder exists.
  EXPECT_FALSE(log.set_directory(std::string(AppendLog::kMaxDir, 'd')));
  EXPECT_EQ(log.path(), tmp_ / "logs/nvlog.txt");
  EXPECT_TRUE(log.set_directory("/" + std::string(AppendLog::kMaxDir - 2, 'd')));

  // An empty folder returns the log to the temporary folder.
  EXPECT_TRUE(log.set_directory(""));
  EXPECT_EQ(log.path(), tmp_ / "nvlog.txt");
}

}  // namespace
