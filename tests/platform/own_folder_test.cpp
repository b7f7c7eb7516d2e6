// This user's folders and the single-instance lock: what is found under their names, left
// there by this user, another one, or a process that died, and what comes of it.
#include "norvale/platform/own_folder.h"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "norvale/platform/single_instance.h"
#include "test_support.h"

namespace {

using namespace nv::platform;
namespace fs = std::filesystem;

// lstat reports on a link itself rather than on its target. The value 0 stands for nothing there,
// as it does in the cases below.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// user_runtime_dir takes XDG_RUNTIME_DIR only when it is our folder with mode 0700. Otherwise it
// makes or reuses norvale-<euid> under TMPDIR at mode 0700.
TEST(UserRuntimeDir, TheSessionsFolderOnlyWhenItIsOursAndClosedElseOneOfOursInTemp) {
  nvtest::TempFolder temp;
  nvtest::ScopedEnv tmp("TMPDIR", temp.path().c_str());
  const std::string fallback = temp / ("norvale-" + std::to_string(::geteuid()));
  const std::string session = temp / "session";
  struct Case {
    const char* what;
    mode_t session_mode;  // 0: no such folder
    bool session_other_user;
    bool used;
  };
  const Case cases[] = {
      {"ours, closed", 0700, false, true},
      {"ours, open to others", 0755, false, false},
      {"another user's", 0700, true, false},
      {"missing", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The other-user case needs a second account. other_user_unavailable returns a reason when
    // there is none, and then the case is skipped.
    if (c.session_other_user && !nvtest::other_user_unavailable().empty()) continue;
    fs::remove_all(session);
    fs::remove_all(fallback);
    if (c.session_mode) {
      // Made at 0700 and then changed with chmod, so the mode is exact whatever the umask.
      ASSERT_EQ(::mkdir(session.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(session.c_str(), c.session_mode), 0);
      if (c.session_other_user) {
        ASSERT_EQ(::chown(session.c_str(), nvtest::kOtherUser, nvtest::kOtherUser), 0);
      }
    }
    // Given with a trailing slash, yet returned without one.
    nvtest::ScopedEnv xdg("XDG_RUNTIME_DIR", (session + "/").c_str());
    EXPECT_EQ(user_runtime_dir(), c.used ? session : fallback);
    if (!c.used) {
      EXPECT_EQ(mode_of(fallback), 0700u);
    }
    EXPECT_EQ(mode_of(session), c.session_mode) << "the session's folder is never changed";
  }

  // Our own folder in temp that others could enter is closed; a link or another user's
  // folder under its name is not used at all.
  nvtest::ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
  // Our own fallback folder, opened to everyone, is closed to 0700 and still used.
  ASSERT_EQ(::chmod(fallback.c_str(), 0777), 0);
  EXPECT_EQ(user_runtime_dir(), fallback);
  EXPECT_EQ(mode_of(fallback), 0700u);
  fs::remove_all(fallback);
  fs::create_directory_symlink(session, fallback);
  // A link at the fallback name yields no folder at all, even though it points to one of ours.
  EXPECT_EQ(user_runtime_dir(), std::nullopt);
  if (nvtest::other_user_unavailable().empty()) {
    fs::remove(fallback);
    ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
    ASSERT_EQ(::chown(fallback.c_str(), nvtest::kOtherUser, nvtest::kOtherUser), 0);
    // Another user's folder under the name is refused rather than taken over.
    EXPECT_EQ(user_runtime_dir(), std::nullopt);
  }
}

// Each case plants something at the lock path. A forked child then claims the lock and pauses, and
// a second claim from this process must fail until the child is killed.
TEST(InstanceLock, HeldWhileItsProcessLivesWhateverLayUnderTheName) {
  nvtest::TempFolder dir;
  const std::string path = dir / "wizard.lock";
  struct Case {
    const char* what;
    std::function<void()> leave;
  };
  const Case cases[] = {
      {"nothing", [] {}},
      {"garbage others may read", [&] {
         std::ofstream(path) << "\x01 no pid here \xff";
         ::chmod(path.c_str(), 0644);
       }},
      {"a file no one may read", [&] {
         std::ofstream(path) << "123\n";
         ::chmod(path.c_str(), 0);
       }},
      {"a link to another file", [&] {
         std::ofstream(dir / "target") << "keep";
         fs::create_symlink(dir / "target", path);
       }},
      {"a pipe", [&] { ::mkfifo(path.c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    c.leave();
    // Held by a process, which then dies without a word.
    int ready[2];
    // The pipe makes this process wait until the child has claimed, so the second claim cannot run
    // first.
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
      InstanceLock lock;
      bool held = lock.claim(path) == InstanceLock::Claim::Ours;
      // _exit leaves the child without running the exit handlers or the test framework's teardown
      // that it shares with this process.
      if (::write(ready[1], held ? "y" : "n", 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ASSERT_GT(holder, 0);
    char answer = 0;
    EXPECT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    {
      InstanceLock second;
      // Kept in its own scope so the object that failed to claim is gone before the child dies.
      EXPECT_EQ(second.claim(path), InstanceLock::Claim::HeldElsewhere);
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    InstanceLock next;
    // SIGKILL gave the child no chance to release the lock, and waitpid made sure it was gone
    // before this claim.
    EXPECT_EQ(next.claim(path), InstanceLock::Claim::Ours);
    // The group and other bits are cleared, whatever mode the planted file had.
    EXPECT_EQ(mode_of(path) & 077, 0u) << "no one else may hold it";
    // When a link was planted, its target must still read "keep".
    if (fs::exists(dir / "target")) {
      std::ifstream in(dir / "target");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
      fs::remove(dir / "target");
    }
  }
}

}  // namespace
