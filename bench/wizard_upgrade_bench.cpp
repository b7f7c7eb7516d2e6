// One whole upgrade of each model through the wizard's engine and the real libraries from
// bin/ (qlusb5 over an emulated system, qlcomm5, qlfirmware5, the protocol and upload
// libraries), against the virtual armband pacing the line, at the real time scale unless
// NORVALE_TIME_SCALE says otherwise. Prints, per model, the whole run and where it went:
// the upload call, the restart (the "reboot" command for GL24, doRestart through the
// upload library for the others), the three waits for the armband to answer again, and
// the rest: the armband's identification, clock and settings read and written back,
// "file init", "file clear", and the worker's own pauses (4 x 500 ms + 1000 ms = 3 s).
//   bench_wizard_upgrade [model...]   (GL24 Midge VX35 VX31 by default)
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "norvale/sim/pty_transport.h"
#include "norvale/sim/virtual_armband.h"
#include "norvale/wizard/engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using nv::wizard::WorkerStep;

class QuietDialogs : public nv::wizard::Dialogs {
 public:
  void show_message(const nv::wizard::MessageBoxRequest& request) override {
    std::fprintf(stderr, "  message box: %s\n", request.text.c_str());
  }
  bool ask_yes_no(const nv::wizard::MessageBoxRequest& request) override {
    show_message(request);
    return false;
  }
};

class NoNotices : public nv::wizard::SystemNotices {};

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("NORVALE_TIME_SCALE")) setenv("NORVALE_TIME_SCALE", "1", 1);
  const std::string scale = getenv("NORVALE_TIME_SCALE");
  auto dir = std::filesystem::temp_directory_path() / ("nv-wizard-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "system");
  std::filesystem::create_directories(dir / "dev");
  setenv("NORVALE_SYSTEM_ROOT", (dir / "system").c_str(), 1);
  setenv("NORVALE_DEVICE_DIR", (dir / "dev").c_str(), 1);
  setenv("TMPDIR", dir.c_str(), 1);
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);  // the runs' journals

  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) names.push_back(argv[i]);
  if (names.empty()) names = {"GL24", "Midge", "VX35", "VX31"};

  std::printf("time scale %s; seconds\n", scale.c_str());
  std::printf("%-6s %8s %8s %8s %8s %8s\n", "model", "whole", "upload", "restart", "waits", "rest");
  int status = 0;
  for (const std::string& name : names) {
    auto model = nv::sim::parse_model(name);
    if (!model) {
      std::fprintf(stderr, "unknown model %s\n", name.c_str());
      return 64;
    }
    nv::sim::ArmbandOptions options;
    options.model = *model;
    options.reboot_ms = 2000;  // back before the upload libraries' first look
    options.pace_line = true;
    auto armband = std::make_shared<nv::sim::VirtualArmband>(options);
    nv::sim::PtyTransport transport(armband, {7, (dir / "dev").string(), true});
    std::string error;
    if (!transport.start(&error)) {
      std::fprintf(stderr, "cannot serve the armband: %s\n", error.c_str());
      return 1;
    }

    nv::wizard::BoundLibraries libs(NV_BIN_DIR);
    QuietDialogs dialogs;
    NoNotices notices;
    nv::wizard::Wizard wizard(libs, dialogs, notices);
    nv::wizard::ScanPage scan(wizard);
    scan.run();
    if (scan.view().ports.size() != 1) {
      std::fprintf(stderr, "%s: the scan found no armband: %s\n", name.c_str(), scan.view().message.c_str());
      return 1;
    }
    nv::wizard::UpgradePage page(wizard);
    std::mutex mutex;
    std::map<WorkerStep, Clock::time_point> began;
    page.set_step_observer([&](WorkerStep step) {
      std::lock_guard<std::mutex> lock(mutex);
      began[step] = Clock::now();
    });
    const Clock::time_point start = Clock::now();
    page.activate();
    for (;;) {
      if (auto m = page.queue().wait_take(50)) {
        page.handle(*m);
        continue;
      }
      if (!page.worker_running() && page.step() != WorkerStep::Idle) break;
    }
    page.join();
    page.drain();
    const Clock::time_point end = Clock::now();

    std::lock_guard<std::mutex> lock(mutex);
    auto span = [&](WorkerStep from, WorkerStep to) {
      return began.count(from) && began.count(to) ? seconds(began[from], began[to]) : 0.0;
    };
    // Each wait step ends with a 500 ms pause of the worker's, counted in the rest.
    const double pause = 0.5 / std::stod(scale);
    const double upload = span(WorkerStep::Transfer, WorkerStep::WaitAfterTransfer);
    const double waits = span(WorkerStep::WaitAfterTransfer, WorkerStep::FileClear) +
                         span(WorkerStep::WaitAfterClear, WorkerStep::Reboot) +
                         span(WorkerStep::WaitAfterReboot, WorkerStep::RestoreClock) - 3 * pause;
    const double restart = span(WorkerStep::Reboot, WorkerStep::WaitAfterReboot);
    const double whole = seconds(start, end);
    const bool ok = page.step() == WorkerStep::Done;
    std::printf("%-6s %8.2f %8.2f %8.2f %8.2f %8.2f%s\n", name.c_str(), whole, upload, restart, waits,
                whole - upload - restart - waits, ok ? "" : "  FAILED");
    if (!ok) status = 1;
    transport.stop();
  }
  std::filesystem::remove_all(dir);
  return status;
}
