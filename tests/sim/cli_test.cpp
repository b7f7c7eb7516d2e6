// armband-sim as a separate program: started, talked to through its link, stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "armband_util.h"
#include "host_tty.h"
#include "norvale/sim/cli_options.h"

extern char** environ;

namespace nv::sim {
namespace {

using namespace testing;

// A running armband-sim with its standard output (and error) on pipes.
class SimProcess {
 public:
  // `extra_env` ("NAME=value") is added to this process's environment.
  SimProcess(std::vector<std::string> args, bool clear_device_dir_env = false, std::vector<std::string> extra_env = {}) {
    // If either pipe cannot be made the constructor returns with pid_ still -1, so started()
    // reports false and the destructor finds no streams to close.
    int out[2], err[2];
    // Both pipes are close-on-exec, so the child inherits no read ends. The dup2 actions below
    // give it uncloexec copies of the write ends as descriptors 1 and 2.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child's argv[0] is the ARMBAND_SIM_PATH macro, placed ahead of the caller's options.
    args.insert(args.begin(), ARMBAND_SIM_PATH);
    std::vector<char*> argv;
    // These pointers borrow the buffers of args and extra_env. Both are parameters of this
    // constructor, so they stay alive through the posix_spawn call.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    // Copies this process's environment. With clear_device_dir_env set, any entry starting with
    // NORVALE_DEVICE_DIR= is left out, so the simulator gets no folder from its environment.
    for (char** e = environ; *e; ++e) {
      if (!(clear_device_dir_env && std::string(*e).rfind("NORVALE_DEVICE_DIR=", 0) == 0)) env.push_back(*e);
    }
    for (auto& e : extra_env) env.push_back(e.data());
    env.push_back(nullptr);
    // On failure pid_ goes back to -1 and started() is false. The pipes are still closed and
    // wrapped below, so reads then return end of file at once.
    if (::posix_spawn(&pid_, ARMBAND_SIM_PATH, &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends were closed just above, so once the child exits, fgets on these
    // streams reaches end of file instead of waiting forever.
    out_ = ::fdopen(out[0], "r");
    err_ = ::fdopen(err[0], "r");
  }
  // Any child not yet reaped by stop() or wait() is killed and reaped here. A failed assertion
  // therefore leaves no simulator running.
  ~SimProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
    if (err_) std::fclose(err_);
  }
  bool started() const { return pid_ > 0; }
  // Blocks until the simulator writes a whole line. Returns an empty string at end of file or when
  // there is no stream. A line longer than 1023 bytes comes back in pieces.
  std::string line() {
    char buffer[1024];
    if (!out_ || !std::fgets(buffer, sizeof buffer, out_)) return {};
    std::string text = buffer;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Reads until end of file, which only comes once the child closes the stream, normally by
  // exiting. Call it after stop() or wait(), or it blocks.
  std::string rest(FILE* from) {
    std::string text;
    char buffer[1024];
    while (from && std::fgets(buffer, sizeof buffer, from)) text += buffer;
    return text;
  }
  std::string rest_of_output() { return rest(out_); }
  std::string rest_of_errors() { return rest(err_); }
  // Sends the signal, SIGTERM by default, and returns the exit code that wait() reports.
  int stop(int signal = SIGTERM) {
    ::kill(pid_, signal);
    return wait();
  }
  // Returns the exit code, or -1 when the child ended by a signal rather than by exiting. exited_
  // keeps the destructor from signalling a process that is already reaped.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
};

// Each test gets a fresh folder under /tmp for links and transcripts. TearDown removes the folder
// with everything left in it.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the array must be writable.
    char pattern[] = "/tmp/nv-sim-cli.XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(CliTest, ServesTheNamedPortUntilTerminated) {
  std::string transcript = dir_ + "/transcript.txt";
  SimProcess sim({"--model", "VX31", "--port", "7", "--device-dir", dir_, "--serial", "4242", "--transcript",
                  transcript, "--quiet"});
  ASSERT_TRUE(sim.started());
  std::smatch match;
  // The first line names the model, its generation and the port. The regex captures the
  // pseudo-terminal path and the link path.
  std::string first = sim.line();
  ASSERT_TRUE(std::regex_match(first, match,
                               std::regex("armband-sim: VX31 \\(generation 26\\) serving COM7 on (/dev/pts/[0-9]+) via (.*)")))
      << first;
  // The link is the device folder plus "com" and the port number, so port 7 gives dir_/com7.
  EXPECT_EQ(match[2].str(), dir_ + "/com7");
  // The second line is an environment assignment a host could use to find the same folder.
  EXPECT_EQ(sim.line(), "NORVALE_DEVICE_DIR=" + dir_);

  {
    // The host opens the link path, not the pseudo-terminal. The scope closes it before the
    // simulator is stopped.
    HostTty host(dir_ + "/com7");
    // The 32-bit value at offset 2 of the reply must equal the --serial value, 4242.
    auto reply = host.exchange(param_get(17));
    ASSERT_TRUE(reply);
    EXPECT_EQ(get_u32(*reply, 2), 4242u);
  }
  // SIGTERM still gives exit code 0, and a summary follows on standard output.
  EXPECT_EQ(sim.stop(SIGTERM), 0);
  // The one exchange above counts as exactly 1 packet and 1 reply.
  EXPECT_NE(sim.rest_of_output().find("1 packets, 1 replies, 0 malformed, 0 line violations"), std::string::npos);
  struct stat st {};
  // lstat does not follow the link, so failure here shows the link itself is gone.
  EXPECT_NE(::lstat((dir_ + "/com7").c_str(), &st), 0);  // link removed

  FILE* file = std::fopen(transcript.c_str(), "r");
  ASSERT_TRUE(file);
  std::string text;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, file)) text += buffer;
  std::fclose(file);
  // The transcript must hold the host's packet and the simulator's reply, each as hex bytes after
  // a direction marker.
  EXPECT_NE(text.find("H>A AB 03 3C 00 00 00 00 0E FF FF FF FF 87"), std::string::npos);
  EXPECT_NE(text.find("A>H AB 04 3C 00"), std::string::npos);
}

TEST_F(CliTest, FaultsFromTheCommandLineAndViolationsInTheSummary) {
  // There is no --quiet here, so packets are echoed to standard error. The refusal status is -5.
  SimProcess sim({"--model", "GL24", "--port", "3", "--device-dir", dir_, "--fault", "refuse=-5", "--seconds", "60"});
  ASSERT_TRUE(sim.started());
  ASSERT_NE(sim.line().find("GL24 (generation 24) serving COM3"), std::string::npos);
  // Skips the NORVALE_DEVICE_DIR line.
  sim.line();
  {
    // The host line is opened with one stop bit. The simulator must still reply, and record a line
    // violation at packet 1.
    HostTty host(dir_ + "/com3", true, B921600, /*two_stop=*/false);
    auto reply = host.exchange(command(0x80));
    ASSERT_TRUE(reply);
    EXPECT_EQ(status_at(*reply, 4), -5);
  }
  // SIGINT ends the run the same way as SIGTERM: exit code 0 with a summary.
  EXPECT_EQ(sim.stop(SIGINT), 0);
  std::string summary = sim.rest_of_output();
  EXPECT_NE(summary.find("1 line violations"), std::string::npos) << summary;
  EXPECT_NE(summary.find("line violation at packet 1: 1 stop bit"), std::string::npos) << summary;
  EXPECT_NE(sim.rest_of_errors().find("reply type 4"), std::string::npos);  // packets echoed when not quiet
}

TEST_F(CliTest, MakesAPrivateFolderWhenNoneIsGiven) {
  // Neither --device-dir nor the inherited NORVALE_DEVICE_DIR is given, so the simulator must make
  // its own folder.
  SimProcess sim({"--model", "Midge", "--port", "12", "--quiet"}, /*clear_device_dir_env=*/true);
  ASSERT_TRUE(sim.started());
  sim.line();
  std::string env_line = sim.line();
  // rfind with position 0 tests for a prefix. The folder is whatever follows it.
  ASSERT_EQ(env_line.rfind("NORVALE_DEVICE_DIR=", 0), 0u) << env_line;
  std::string folder = env_line.substr(std::strlen("NORVALE_DEVICE_DIR="));
  EXPECT_TRUE(std::filesystem::is_symlink(folder + "/com12"));
  EXPECT_EQ(sim.stop(), 0);
  // The private folder must be removed on a normal stop, not only the link inside it.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(CliTest, CreatesTheEmulatedSystemFolderOrSaysWhyNot) {
  // Two missing parent folders, so making the root needs the whole path created.
  const std::string root = dir_ + "/not/yet/there";
  {
    SimProcess sim({"--model", "VX31", "--port", "7", "--device-dir", dir_, "--quiet"}, false,
                   {"NORVALE_SYSTEM_ROOT=" + root});
    ASSERT_TRUE(sim.started());
    std::string first = sim.line();
    ASSERT_NE(first.find("serving COM7"), std::string::npos) << first << sim.rest_of_errors();
    // If the registry file is missing, the stream reads nothing, and the find below fails with the
    // empty text shown.
    std::ifstream registry(root + "/registry.reg");
    std::string text((std::istreambuf_iterator<char>(registry)), std::istreambuf_iterator<char>());
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());  // UTF-16 as exported
    EXPECT_NE(text.find("NVSIM"), std::string::npos) << text;              // plugged in on the new system
    EXPECT_EQ(sim.stop(), 0);
  }
  {
    // A regular file sits in the path, so no folder can be made beneath it. The run must end with
    // exit code 1, write nothing to standard output, and give the system's reason on standard
    // error.
    std::ofstream(dir_ + "/a-file") << "x";
    SimProcess sim({"--model", "VX31", "--port", "7", "--device-dir", dir_, "--quiet"}, false,
                   {"NORVALE_SYSTEM_ROOT=" + dir_ + "/a-file/root"});
    ASSERT_TRUE(sim.started());
    EXPECT_EQ(sim.wait(), 1);
    EXPECT_EQ(sim.rest_of_output(), "");
    EXPECT_EQ(sim.rest_of_errors(),
              "armband-sim: NORVALE_SYSTEM_ROOT names no usable folder: cannot create " + dir_ +
                  "/a-file/root: Not a directory\n");
  }
}

TEST_F(CliTest, BadOptionsAreRefusedWithAReason) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each case gets one thing wrong. The expected text only has to appear somewhere in standard
  // error.
  const Case cases[] = {
      {{"--port", "7"}, "--model is required"},
      {{"--model", "VX31"}, "--port is required"},
      {{"--model", "VX99", "--port", "7"}, "unknown model"},
      {{"--model", "VX31", "--port", "0"}, "port number"},
      {{"--model", "VX31", "--port", "7", "--firmware", "11.0"}, "version like"},
      {{"--model", "VX31", "--port", "7", "--fault", "delay"}, "needs a time"},
      {{"--model", "VX31", "--port", "7", "--colour"}, "unknown option '--colour'"},
      {{"--model", "VX31", "--port"}, "--port needs a value"},
      {{"--model", "VX31", "--port", "7", "--storage-bytes", "3M"}, "expected a number of bytes"},
      {{"--model", "GL24", "--port", "7", "--storage-bytes", "8388608"}, "more than the GL24's storage of"},
  };
  for (const auto& c : cases) {
    SimProcess sim(c.args);
    ASSERT_TRUE(sim.started());
    // Option errors exit with code 2, unlike the code 1 for an unusable system folder.
    EXPECT_EQ(sim.wait(), 2);
    EXPECT_NE(sim.rest_of_errors().find(c.message), std::string::npos) << c.message;
  }
  SimProcess help({"--help"});
  // --help needs no model or port and exits with 0, printing usage on standard output.
  EXPECT_EQ(help.wait(), 0);
  EXPECT_NE(help.rest_of_output().find("usage: armband-sim --model MODEL --port N"), std::string::npos);
}

// Calls parse_cli directly, with no process started.
TEST(CliOptions, ParsesEveryOption) {
  // "--model=vx35" checks the joined name=value form and a lower-case model name. "0x10" checks
  // that hexadecimal is read as 16.
  const char* argv[] = {"armband-sim", "--model=vx35", "--port", "9", "--device-dir", "/tmp/x", "--serial", "0x10",
                        "--board", "22", "--firmware", "10.03.19", "--address", "5", "--reboot-ms", "250",
                        "--no-vanish", "--pace", "--fault", "drop:2", "--fault", "stale", "--seconds", "1.5",
                        "--storage-bytes", "3145728"};
  CliOptions options;
  std::string error;
  ASSERT_TRUE(parse_cli(static_cast<int>(std::size(argv)), argv, &options, &error)) << error;
  EXPECT_EQ(options.armband.model, Model::VX35);
  EXPECT_EQ(options.port, 9);
  EXPECT_EQ(options.device_dir, "/tmp/x");
  EXPECT_EQ(options.armband.serial, 16u);
  EXPECT_EQ(options.armband.board, 22u);
  // "10.03.19" parses into its three numbers, with the leading zero dropped.
  EXPECT_EQ(options.armband.firmware, (FirmwareVersion{10, 3, 19}));
  EXPECT_EQ(options.armband.address, 5u);
  EXPECT_EQ(options.armband.reboot_ms, 250u);
  EXPECT_EQ(options.armband.vanish_on_reboot, false);
  EXPECT_TRUE(options.pace);
  // Each --fault adds one entry, and drop:2 gives count 2.
  ASSERT_EQ(options.faults.size(), 2u);
  EXPECT_EQ(options.faults[0].count, 2u);
  // 1.5 is exact in binary, so comparing the double for equality is sound.
  EXPECT_EQ(options.seconds, 1.5);
  EXPECT_EQ(options.storage_bytes, 3145728u);
}

}  // namespace
}  // namespace nv::sim
