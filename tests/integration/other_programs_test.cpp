// Host programs one after another, or side by side, on one armband: each is its own
// process (nvcmd), with its own library and its own ids.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../platform/test_support.h"
#include "harness.h"
#include "norvale/platform/clock.h"

extern char** environ;

using nv::itest::LiveArmband;
using nv::itest::read_file;
using nv::sim::Model;

namespace {

// nvcmd started with the given arguments, its standard output and error into files, with
// `extra_env` on top of this process's environment; -1 when it could not be started.
pid_t start_nvcmd(std::vector<std::string> args, const std::string& out, const std::string& err,
                  const std::vector<std::string>& extra_env = {}) {
  const std::string program = std::string(NV_BIN_DIR) + "/nvcmd";
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);  // the first of a name counts
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Program A asks for the battery and is gone before the armband answers; program B then
// asks for the version. Both start their ids at 1, so the late battery reply reaches B
// with B's kind and id: B must pass it over and print the version.
TEST(OtherPrograms, ALateReplyToAnEarlierProgramIsNotTheNextProgramsAnswer) {
  // The programs run at the real pace, so that B surely starts within the delay while
  // its first wait (930 ms in generations 24 and 25) still outlasts it.
  constexpr uint32_t kLateMs = 700;
  const std::vector<std::string> real_pace{"NORVALE_TIME_SCALE=1"};
  struct Case {
    Model model;
    const char* library;
  };
  for (const Case c : {Case{Model::GL24, "qlserial24.so"}, Case{Model::Midge, "qlserial25.so"},
                       Case{Model::VX31, "qlserial26.so"}}) {
    SCOPED_TRACE(c.library);
    LiveArmband band(c.model);
    const std::string version = band.send("get version");
    ASSERT_EQ(version.rfind("Version: ", 0), 0u) << version;
    nvtest::TempFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string out = scratch / "out.txt", err = scratch / "err.txt";
    const std::vector<std::string> common{"--library", std::string(NV_BIN_DIR) + "/" + c.library, "--port",
                                          band.port()};
    // B could, on a very busy machine, start only after the late reply has come and gone
    // (a port's unread input is lost when it is opened); then the story is told again.
    bool late_reply_reached_b = false;
    for (int round = 0; round < 3 && !late_reply_reached_b; ++round) {
      band.armband().clear_records();
      band.armband().arm_fault(
          {nv::sim::FaultKind::Delay, 1, static_cast<int64_t>(kLateMs * nv::platform::time_scale())});
      std::vector<std::string> a_args = common;
      a_args.push_back("get battery");
      pid_t a = start_nvcmd(a_args, out, err, real_pace);
      ASSERT_GT(a, 0);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (band.host_data_packets().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ::kill(a, SIGKILL);
      wait_for_exit(a);
      ASSERT_EQ(band.host_data_packets().size(), 1u) << "A sent its command and nothing more";

      std::vector<std::string> b_args = common;
      b_args.push_back("get version");
      pid_t b = start_nvcmd(b_args, out, err, real_pace);
      ASSERT_GT(b, 0);
      EXPECT_EQ(wait_for_exit(b), 0) << read_file(out) << read_file(err);
      EXPECT_EQ(read_file(out), "> get version\n" + version);
      // The late reply, when it reached B, was traced as a passed-over block.
      late_reply_reached_b = read_file(err).find("cmd: cd/id 0x87/1\r\nrep: cd/id 0x7/1\r\n") != std::string::npos;
    }
    EXPECT_TRUE(late_reply_reached_b) << "the late reply never reached the second program";
  }
}

// A virtual armband in its own process keeps its end of the port open too; when another
// host program holds the port, the message names that program, not the armband.
TEST(OtherPrograms, ABusyPortNamesTheProgramThatHoldsIt) {
  const std::string dir = nv::itest::device_dir();
  const std::string sim = std::string(NV_BIN_DIR) + "/armband-sim";
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
  std::vector<std::string> args{sim, "--model", "VX31", "--port", "90", "--device-dir", dir, "--quiet"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t armband = -1;
  ASSERT_EQ(::posix_spawn(&armband, sim.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  std::FILE* said = ::fdopen(ready[0], "r");
  char line[512] = {};
  const bool serving = said && std::fgets(line, sizeof line, said) && std::strstr(line, " serving COM90 ");

  // The holder: a program that locks the port and sleeps.
  int locked[2];
  ASSERT_EQ(::pipe2(locked, O_CLOEXEC), 0);
  const std::string port_path = dir + "/com90";
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = ::open(port_path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(locked[1], "x", 1);
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(1);
  }
  ::close(locked[1]);
  char c = 0;
  const bool holds = ::read(locked[0], &c, 1) == 1;
  ::close(locked[0]);

  nvtest::TempFolder scratch;
  const std::string out = scratch / "out.txt", err = scratch / "err.txt";
  int exit_code = -2;
  if (serving && holds) {
    pid_t nvcmd = start_nvcmd({"--library", std::string(NV_BIN_DIR) + "/qlserial26.so", "--port", "COM90", "noop"},
                              out, err);
    if (nvcmd > 0) exit_code = wait_for_exit(nvcmd);
  }
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::kill(armband, SIGTERM);
  ::waitpid(armband, nullptr, 0);
  if (said) std::fclose(said);

  ASSERT_TRUE(serving) << line;
  ASSERT_TRUE(holds);
  EXPECT_EQ(exit_code, 1);
  // The reason goes to the standard error; the standard output has the command's head only.
  const std::string shown = read_file(err);
  EXPECT_NE(shown.find("COM90 is in use by another program (held by sleep, pid " + std::to_string(holder) + "): "),
            std::string::npos)
      << shown;
  EXPECT_EQ(read_file(out), "> noop\n");
}
