// One wizard per user: other users' wizards, locks and sockets, in a temporary folder that
// all users share, neither stop a start nor speak for this user's wizard.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <QProcess>
#include <QStandardPaths>
#include <QUuid>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "../platform/test_support.h"
#include "norvale/wizard/ui/startup.h"
#include "window_fixture.h"

namespace nv::wizard::ui::test {
namespace {

namespace fs = std::filesystem;

// A temporary folder shared by all users, as /tmp is, which is this process's one for the
// length of a test, without a session folder of its own.
class SingleInstanceAcrossUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = nvtest::other_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(::chmod(shared_.path().c_str(), 01777), 0);
  }

  // Short: the socket's path must fit a socket address.
  static QString unique_name() { return "nvt-" + QUuid::createUuid().toString(QUuid::Id128).left(12); }

  // The first local socket below the shared folder owned by `uid` (named `name` when given).
  std::string find_socket(uid_t uid, const QString& name = {}) const {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(shared_.path(), ec); !ec && it != fs::end(it); it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != uid) continue;
      if (name.isEmpty() || it->path().filename() == name.toStdString()) return it->path();
    }
    return {};
  }

  // Starts bandwizard as the other user, with the shared temporary folder.
  void start_other_users_wizard(QProcess& p, const QString& name) {
    QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (setpriv.isEmpty()) GTEST_SKIP() << "needs setpriv to start a program as a second user";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NORVALE_WIZARD_INSTANCE", name);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TMPDIR", QString::fromStdString(shared_.path()));
    env.insert("HOME", QString::fromStdString(shared_.path()));
    env.remove("XDG_RUNTIME_DIR");
    p.setProcessEnvironment(env);
    p.start(setpriv, {"--reuid=" + QString::number(nvtest::kOtherUser), "--regid=" + QString::number(nvtest::kOtherUser),
                      "--clear-groups", QStringLiteral(NVTEST_BANDWIZARD)});
  }

  // Whether the other user's wizard came up (it listens once its window is initialised)
  // rather than ending as a second start does.
  bool comes_up(QProcess& p) {
    bool up = wait_until([&] { return !find_socket(nvtest::kOtherUser).empty() || p.state() == QProcess::NotRunning; });
    return up && p.state() != QProcess::NotRunning;
  }

  // Ends the other user's wizard and takes away the socket it leaves, so that the next
  // one's coming up is seen afresh.
  void end(QProcess& p) {
    p.kill();
    p.waitForFinished();
    for (std::string left = find_socket(nvtest::kOtherUser); !left.empty(); left = find_socket(nvtest::kOtherUser)) {
      ASSERT_TRUE(fs::remove(left));
    }
  }

  nvtest::TempFolder shared_;
  nvtest::ScopedEnv tmp_{"TMPDIR", shared_.path().c_str()};
  nvtest::ScopedEnv runtime_{"XDG_RUNTIME_DIR", nullptr};
};

// A second start of this user's: lets this process's event loop answer it meanwhile.
int second_start(const QString& name) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("NORVALE_WIZARD_INSTANCE", name);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(NVTEST_BANDWIZARD), {});
  if (!wait_until([&] { return p.state() == QProcess::NotRunning; })) {
    p.kill();
    p.waitForFinished();
    return -1;
  }
  return p.exitCode();
}

TEST_F(SingleInstanceAcrossUsers, AnotherUsersWizardNeitherStopsThisUsersNorIsStoppedByIt) {
  const QString name = unique_name();
  QProcess other;
  start_other_users_wizard(other, name);
  if (IsSkipped()) return;
  ASSERT_TRUE(comes_up(other)) << "exit code " << other.exitCode() << ": "
                               << other.readAllStandardError().toStdString();

  // This user's wizard starts although the other user's runs, and a second start of this
  // user's reaches this user's wizard.
  SingleInstance mine(name);
  EXPECT_TRUE(mine.claim()) << "the other user's wizard kept this user's from starting";
  int fronted = 0;
  mine.listen([&] { ++fronted; });
  EXPECT_EQ(second_start(name), 0);
  EXPECT_EQ(fronted, 1);

  // The other user's wizard, killed and started again, starts although this user's runs.
  end(other);
  start_other_users_wizard(other, name);
  EXPECT_TRUE(comes_up(other)) << "exit code " << other.exitCode();
  EXPECT_EQ(fronted, 1) << "the other user's start asked this user's wizard";
  end(other);
}

TEST_F(SingleInstanceAcrossUsers, LockLeftByAnotherUserDoesNotStopAStart) {
  const std::string runtime = "norvale-" + std::to_string(::geteuid());
  struct Case {
    const char* what;
    std::function<bool(const std::string& shared, const std::string& lock)> plant;
  };
  auto garbage = [](const std::string& path, mode_t mode) {
    std::ofstream(path) << "\x01\x02 not a lock \xff";
    return ::chmod(path.c_str(), mode) == 0;
  };
  const Case cases[] = {
      {"unreadable garbage under the name", [&](const std::string& s, const std::string& lock) {
         return garbage(s + "/" + lock, 0600);
       }},
      {"readable garbage under the name", [&](const std::string& s, const std::string& lock) {
         return garbage(s + "/" + lock, 0644);
       }},
      {"a folder of theirs under this user's folder name, with garbage in it",
       [&](const std::string& s, const std::string& lock) {
         return ::mkdir((s + "/" + runtime).c_str(), 0777) == 0 && ::chmod((s + "/" + runtime).c_str(), 0777) == 0 &&
                garbage(s + "/" + runtime + "/" + lock, 0600);
       }},
      {"a link to a folder of theirs under this user's folder name", [&](const std::string& s, const std::string& lock) {
         return ::mkdir((s + "/theirs").c_str(), 0700) == 0 && garbage(s + "/theirs/" + lock, 0600) &&
                ::symlink((s + "/theirs").c_str(), (s + "/" + runtime).c_str()) == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString name = unique_name();
    const std::string lock = name.toStdString() + ".lock";
    ASSERT_EQ(nvtest::as_other_user([&] { return c.plant(shared_.path(), lock); }), std::optional<bool>(true));
    SingleInstance first(name);
    EXPECT_TRUE(first.claim());
    fs::remove_all(shared_ / runtime);
  }
}

TEST_F(SingleInstanceAcrossUsers, SocketOfAnotherUserIsNotTrusted) {
  const QString name = unique_name();
  SingleInstance mine(name);
  ASSERT_TRUE(mine.claim());
  mine.listen([] {});
  const std::string path = find_socket(::geteuid(), name);
  ASSERT_FALSE(path.empty());

  // Another user's server takes the place of this user's wizard's socket and says "ok".
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t server = ::fork();
  if (server == 0) {
    ::close(ready[0]);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::unlink(path.c_str());
    // Bound here, but listening (which the peer's identity is taken from) as the other user.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !nvtest::become_other_user() || ::listen(fd, 4) != 0 || ::write(ready[1], "r", 1) != 1) {
      ::_exit(1);
    }
    for (;;) {
      int client = ::accept(fd, nullptr, nullptr);
      if (client < 0) continue;
      if (::write(client, "ok\n", 3) != 3) ::_exit(1);
      ::close(client);
    }
  }
  ASSERT_GT(server, 0);
  ::close(ready[1]);
  char byte = 0;
  bool serving = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);

  if (serving) {
    SingleInstance second(name);
    EXPECT_FALSE(second.claim()) << "this user's wizard still runs";
    EXPECT_FALSE(second.notify_running()) << "another user's socket was believed";
  }
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  ASSERT_TRUE(serving) << "the other user's server did not start";
}

}  // namespace
}  // namespace nv::wizard::ui::test
