// What an upgrade cut short costs: bandwizard --unattended killed (SIGKILL) at a stage of
// its run, then the time from the kill until `bandwizard --unattended --resume` has
// finished the upgrade, next to one clean upgrade's whole time; per model, against the
// virtual armband pacing the line, at the real time scale unless NORVALE_TIME_SCALE says
// otherwise. The stages: the journal just written, the transfer under way (300 lines or
// blocks taken; the bootloader takes the next upload after the cut-off one), the new
// firmware restarting, the settings being written back. The resumed run starts once the
// armband's port is there again, as a person would start it. As the new firmware restarts its settings are spoiled, as a real
// one's would be, so that the resumed run has them to write back.
//   bench_wizard_resume [model...]   (Midge VX31 by default)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "norvale/sim/param_store.h"
#include "norvale/sim/pty_transport.h"
#include "norvale/sim/virtual_armband.h"
#include "norvale/wizard/journal.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// bandwizard --unattended --port COM7 in a process of its own, its lines to `output`.
class Wizard {
 public:
  Wizard(bool resume, const std::string& output) {
    std::vector<std::string> args = {std::string(NV_BIN_DIR) + "/bandwizard", "--unattended", "--port", "COM7"};
    if (resume) args.push_back("--resume");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Wizard() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  // The exit status, or minus the signal that ended it.
  int wait() {
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1000;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

struct Stage {
  const char* name;
  const char* journal_stage;  // killed once the journal names it (any stage when empty)
  uint64_t boot_lines;        // and the bootloader has taken so many lines or blocks
};
constexpr Stage kStages[] = {
    {"journal", "", 0},
    {"transfer", "transfer", 300},
    {"restart", "wait-after-reboot", 0},
    {"write-back", "restore-settings", 0},
};

uint16_t code_of(const char* name) {
  for (const auto& row : nv::sim::param_table())
    if (std::strcmp(row.name, name) == 0) return row.code;
  return 0;
}

// What new firmware holds instead of the settings.
void spoil(nv::sim::VirtualArmband& armband) {
  armband.set_param(code_of("welcomemsg"), nv::sim::text_value("stale"));
  armband.edit_user_state([](nv::sim::UserState& user) {
    for (auto& reminder : user.reminders) reminder.text = "stale";
  });
}

struct Served {
  explicit Served(nv::sim::Model model, const std::filesystem::path& dev) {
    nv::sim::ArmbandOptions options;
    options.model = model;
    options.reboot_ms = 2000;  // back before the upload libraries' first look
    options.pace_line = true;
    armband = std::make_shared<nv::sim::VirtualArmband>(options);
    armband->set_param(code_of("welcomemsg"), nv::sim::text_value("Hi Ann"));
    transport.reset(new nv::sim::PtyTransport(armband, {7, dev.string(), true}));
    if (!transport->start(&error)) transport.reset();
  }
  std::shared_ptr<nv::sim::VirtualArmband> armband;
  std::unique_ptr<nv::sim::PtyTransport> transport;
  std::string error;
};

// One clean upgrade's whole time; nothing when it failed.
std::optional<double> clean_run(nv::sim::Model model, const std::filesystem::path& dev, const std::string& journals) {
  Served served(model, dev);
  if (!served.transport) return std::nullopt;
  std::filesystem::remove_all(journals);
  const Clock::time_point start = Clock::now();
  Wizard run(false, std::string(getenv("TMPDIR")) + "/clean.out");
  if (!run.started() || run.wait() != 0) return std::nullopt;
  return seconds(start, Clock::now());
}

// From the kill at `stage` to the end of the resumed run; nothing when either went wrong.
std::optional<double> killed_and_resumed(nv::sim::Model model, const Stage& stage, const std::filesystem::path& dev,
                                         const std::string& journals) {
  Served served(model, dev);
  if (!served.transport) return std::nullopt;
  std::filesystem::remove_all(journals);
  auto armband = served.armband;
  const uint32_t serial = armband->serial();
  std::atomic<bool> done{false}, spoiled{false};
  // Spoils the settings as the new firmware restarts, in either run.
  std::thread spoiler([&] {
    while (!done) {
      auto found = nv::wizard::JournalStore(journals).find(serial);
      if (found.status == nv::wizard::JournalStore::Status::Found && found.journal.stage == "wait-after-reboot" &&
          !spoiled.exchange(true))
        spoil(*armband);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::optional<double> result;
  {
    Wizard first(false, std::string(getenv("TMPDIR")) + "/first.out");
    bool reached = false;
    for (int i = 0; first.started() && !reached && i < 600000; ++i) {
      auto found = nv::wizard::JournalStore(journals).find(serial);
      reached = found.status == nv::wizard::JournalStore::Status::Found &&
                (stage.journal_stage[0] == 0 || found.journal.stage == stage.journal_stage) &&
                armband->boot_lines_accepted() >= stage.boot_lines;
      if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    first.kill();
    const Clock::time_point killed = Clock::now();
    first.wait();
    // A person starts the next run once the armband's port is back (it goes while the
    // armband restarts); the time until then counts.
    for (int i = 0; i < 30000 && !armband->port_present(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (reached) {
      Wizard second(true, std::string(getenv("TMPDIR")) + "/resumed.out");
      if (second.started() && second.wait() == 0) {
        result = seconds(killed, Clock::now());
      } else {
        std::ifstream said(std::string(getenv("TMPDIR")) + "/resumed.out");
        std::fprintf(stderr, "\n%s, killed at %s: the resumed run said\n%s\n", armband->description().c_str(),
                     stage.name, std::string(std::istreambuf_iterator<char>(said), {}).c_str());
      }
    }
  }
  done = true;
  spoiler.join();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("NORVALE_TIME_SCALE")) setenv("NORVALE_TIME_SCALE", "1", 1);
  const std::string scale = getenv("NORVALE_TIME_SCALE");
  auto dir = std::filesystem::temp_directory_path() / ("nv-resume-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "system");
  std::filesystem::create_directories(dir / "dev");
  setenv("NORVALE_SYSTEM_ROOT", (dir / "system").c_str(), 1);
  setenv("NORVALE_DEVICE_DIR", (dir / "dev").c_str(), 1);
  setenv("TMPDIR", dir.c_str(), 1);
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  const std::string journals = (dir / "state" / "norvale").string() + "/";

  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) names.push_back(argv[i]);
  if (names.empty()) names = {"Midge", "VX31"};

  std::printf("time scale %s; seconds: a clean upgrade, and from the kill at each stage to the resumed run's end\n",
              scale.c_str());
  std::printf("%-6s %8s", "model", "clean");
  for (const Stage& stage : kStages) std::printf(" %10s", stage.name);
  std::printf("\n");
  int status = 0;
  auto figure = [&](const std::optional<double>& seconds_taken) {
    if (seconds_taken) {
      std::printf(" %10.2f", *seconds_taken);
    } else {
      std::printf(" %10s", "FAILED");
      status = 1;
    }
    std::fflush(stdout);
  };
  for (const std::string& name : names) {
    auto model = nv::sim::parse_model(name);
    if (!model) {
      std::fprintf(stderr, "unknown model %s\n", name.c_str());
      return 64;
    }
    std::printf("%-6s", name.c_str());
    auto clean = clean_run(*model, dir / "dev", journals);
    clean ? std::printf(" %8.2f", *clean) : std::printf(" %8s", "FAILED");
    if (!clean) status = 1;
    for (const Stage& stage : kStages) figure(killed_and_resumed(*model, stage, dir / "dev", journals));
    std::printf("\n");
  }
  std::filesystem::remove_all(dir);
  return status;
}
