// Runs the engine the way a window does: a Wizard with recording dialogs and notices, the
// upgrade page's queue drained on the test's thread until the run has ended.
#pragma once
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "norvale/platform/clock.h"
#include "norvale/platform/temp_dir.h"
#include "norvale/wizard/engine.h"

namespace nv::wizard::test {

class RecordingDialogs : public Dialogs {
 public:
  void show_message(const MessageBoxRequest& request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    boxes_.push_back(request);
  }
  // Kept with the boxes; answered with `answer`.
  bool ask_yes_no(const MessageBoxRequest& request) override {
    show_message(request);
    return answer;
  }
  std::atomic<bool> answer{false};
  std::vector<MessageBoxRequest> boxes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }
  std::vector<uint32_t> ids() {
    std::vector<uint32_t> out;
    for (auto& b : boxes()) out.push_back(b.string_id);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<MessageBoxRequest> boxes_;
};

class RecordingNotices : public SystemNotices {
 public:
  void reboot_notice(bool begin, uint32_t tick) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::string(begin ? "reboot-begin:" : "reboot-end:") + std::to_string(tick));
  }
  void screen_saver(bool enabled) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(enabled ? "saver-on" : "saver-off");
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

// Drains the page until its worker has ended and nothing is left; returns what was handled.
// `after` sees each event once the page has handled it (what a window would repaint).
inline std::vector<PageEvent> drive(UpgradePage& page, uint32_t limit_ms = 600000,
                                    const std::function<void(const PageEvent&)>& after = {}) {
  std::vector<PageEvent> handled;
  auto take = [&](const PageEvent& e) {
    page.handle(e);
    handled.push_back(e);
    if (after) after(e);
  };
  uint64_t start = nv::platform::tick_ms();
  page.activate();
  for (;;) {
    if (auto e = page.queue().wait_take(50)) {
      take(*e);
      continue;
    }
    if (!page.worker_running() && page.step() != WorkerStep::Idle) break;
    if (nv::platform::tick_ms() - start > limit_ms) {
      ADD_FAILURE() << "the run did not end";
      break;
    }
  }
  page.join();
  while (auto e = page.queue().try_take()) take(*e);
  return handled;
}

// Test programs run side by side: each keeps its logs in a temporary folder of its own.
inline void private_temp_folder() {
  static const bool once = [] {
    char folder[] = "/tmp/nvwizard-test.XXXXXX";
    if (::mkdtemp(folder)) {
      ::setenv("TMPDIR", folder, 1);
      static std::string keep = folder;
      std::atexit([] { std::filesystem::remove_all(keep); });
    }
    return true;
  }();
  (void)once;
}

// The wizard log's file, emptied for one test.
inline std::string fresh_wizard_log() {
  private_temp_folder();
  std::string path = nv::platform::temp_dir() + "nvupgradewizard.txt";
  std::remove(path.c_str());
  return path;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace nv::wizard::test
