// Whole upgrades as bandwizard runs them: the engine binds qlusb5, qlcomm5 and qlfirmware5
// by name from bin/, and those load the protocol and upload libraries of the armband's
// generation, which talk to the virtual armband behind a pseudo-terminal. The armband
// enters its device keys in an emulated system, as the demo's does.
//
// A real upgrade leaves the new firmware with its own defaults; the virtual armband keeps
// its state, so the test spoils the settings once the image is in and expects the
// wizard's write-back to bring them back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <ostream>
#include <memory>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulated_system.h"
#include "engine_fixture.h"
#include "norvale/platform/temp_dir.h"
#include "norvale/sim/param_store.h"
#include "norvale/sim/pty_transport.h"
#include "norvale/sim/virtual_armband.h"
#include "norvale/wizard/armband_info.h"
#include "norvale/wizard/engine.h"
#include "norvale/wizard/firmware_images.h"
#include "norvale/wizard/journal.h"
#include "norvale/wizard/unattended.h"

extern char** environ;

namespace nv::wizard::test {
namespace {

namespace fs = std::filesystem;
using nv::sim::Model;
using nv::sim::VirtualArmband;

// The upload libraries answer a line they think unanswered by sending it again, which the
// virtual bootloader would take as a second record; at a tenth of their 100 ms read
// time-out a busy machine gets there. Three times real speed is quick enough and leaves
// them room.
constexpr double kTimeScale = 3;

// The emulated system, on the test's time scale (the libraries read it when they are
// loaded). The armband enters its own device keys there, as the demo's does.
class ScaledSystem : public System {
 public:
  ScaledSystem() {
    ::setenv("NORVALE_TIME_SCALE", std::to_string(kTimeScale).c_str(), 1);
    nv::platform::set_time_scale_for_tests(kTimeScale);
    private_temp_folder();
  }
  ~ScaledSystem() { nv::platform::set_time_scale_for_tests(0); }
  std::string dev() const { return root() + "/dev"; }
};

// The scan finds the armband at COM7, which becomes the wizard's port.
void scan_finds_com7(Wizard& wizard) {
  ScanPage scan(wizard);
  scan.run();
  ASSERT_EQ(scan.view().ports, std::vector<uint32_t>{7}) << scan.view().message;
}

int64_t real_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

uint16_t code_of(const char* name) {
  for (const auto& row : nv::sim::param_table())
    if (std::strcmp(row.name, name) == 0) return row.code;
  ADD_FAILURE() << "no parameter " << name;
  return 0;
}

std::string text_param(VirtualArmband& armband, const char* name) {
  auto value = armband.param(code_of(name));
  if (!value) return "<unknown>";
  const char* text = reinterpret_cast<const char*>(value->data());
  return std::string(text, strnlen(text, value->size()));
}

int32_t word_param(VirtualArmband& armband, const char* name, int index) {
  auto value = armband.param(code_of(name));
  if (!value) return 0;
  uint32_t w = 0;
  std::memcpy(&w, value->data() + 4 * index, 4);  // little-endian, as the armband keeps it
  return static_cast<int32_t>(w);
}

// The time zone beside a clock value: a signed byte after its first word.
int zone_param(VirtualArmband& armband, const char* name) {
  auto value = armband.param(code_of(name));
  return value ? static_cast<int8_t>((*value)[4]) : 0;
}

void set_words(VirtualArmband& armband, const char* name, std::initializer_list<int32_t> words) {
  ASSERT_TRUE(armband.set_param(code_of(name), nv::sim::words_value(words))) << name;
}

constexpr const char* kTransient[] = {"stepstoday", "stepsyesterday", "stepsrunning",
                                      "eetoday",    "eeyesterday",    "eerunning"};
constexpr int64_t kClockBehind = 3 * 86400;  // the armband's clock runs three days behind

// What the armband holds that the wizard carries across, set to values no default has.
struct Settings {
  std::vector<std::string> messages = {"Hi Ann", "", "Burn more", "", "Go"};
  std::vector<std::string> reminders = {"Pills", "", "Walk", "", "", "Sleep"};
  std::vector<uint16_t> bins = {611, 599, 620, 577, 640, 602};
  int32_t zone = -7;
  int64_t zone_change_at = real_now() + 40 * 86400;
  int32_t zone_after = -6;

  void put(VirtualArmband& armband) const {
    for (size_t i = 0; i < kMessageNames.size(); ++i)
      ASSERT_TRUE(armband.set_param(code_of(kMessageNames[i]), nv::sim::text_value(messages[i].c_str())));
    for (int i = 0; i < 6; ++i) set_words(armband, kTransient[i], {1000 + 37 * i});
    set_words(armband, "epoch", {static_cast<int32_t>(real_now() - kClockBehind), zone});
    set_words(armband, "timezonechange", {static_cast<int32_t>(zone_change_at), zone_after});
    armband.edit_user_state([&](nv::sim::UserState& user) {
      for (size_t i = 0; i < reminders.size(); ++i) user.reminders[i].text = reminders[i];
      user.bins = bins;
    });
  }
};

// What freshly started firmware would hold instead.
void spoil(VirtualArmband& armband) {
  for (const char* name : kMessageNames) armband.set_param(code_of(name), nv::sim::text_value("stale"));
  for (const char* name : kTransient) set_words(armband, name, {0});
  set_words(armband, "epoch", {0, 0});
  set_words(armband, "timezonechange", {0x7FFFFFFE, 0});
  armband.edit_user_state([](nv::sim::UserState& user) {
    for (auto& reminder : user.reminders) reminder.text = "stale";
    for (auto& bin : user.bins) bin = 600;
  });
}

// An empty text comes back as the character with code 1 ("no message").
std::string written_back(const std::string& text) { return text.empty() ? std::string(1, '\x01') : text; }

struct Shown {
  PageEvent event;
  uint32_t stage_start, stage_end, position;
};

// Drives the page as a window would, noting what the bar showed after each event.
std::vector<Shown> drive_and_watch(UpgradePage& page) {
  std::vector<Shown> shown;
  drive(page, 600000, [&](const PageEvent& e) {
    shown.push_back({e, page.view().stage_start, page.view().stage_end, page.view().position});
  });
  return shown;
}

// Within one stage the bar only moves forward, and never past the stage's end.
void expect_progress_only_forward(const std::vector<Shown>& shown) {
  uint32_t last = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    const Shown& s = shown[i];
    if (std::holds_alternative<page_event::Stage>(s.event) ||
        std::holds_alternative<page_event::UpgradeStarted>(s.event)) {
      last = s.position;
      continue;
    }
    auto* progress = std::get_if<page_event::StageProgress>(&s.event);
    if (!progress) continue;
    EXPECT_GE(s.position, last) << "event " << i << ": progress " << progress->percent << " in stage "
                                << s.stage_start << ".." << s.stage_end;
    EXPECT_LE(s.position, s.stage_end);
    last = s.position;
  }
}

struct ModelCase {
  Model model;
  nv::sim::FirmwareVersion image;  // the version of the image the wizard carries
  std::optional<nv::sim::FirmwareVersion> running{};  // default: the model's
  uint32_t flags = 0;  // the Ex flags the run is to use
  std::string name() const {
    return std::string(nv::sim::model_traits(model).name) + (running ? "_from_" + nv::sim::to_string(*running) : "");
  }
};

// Back from its reboots before the upload libraries' first look, as the bench has it.
nv::sim::ArmbandOptions options_for(Model model, std::optional<nv::sim::FirmwareVersion> running = {}) {
  nv::sim::ArmbandOptions options;
  options.model = model;
  options.firmware = running;
  options.reboot_ms = 2000;
  return options;
}

// A virtual armband served at COM7 of the system's device folder.
struct ServedArmband {
  ServedArmband(const ScaledSystem& system, const nv::sim::ArmbandOptions& options)
      : armband(std::make_shared<VirtualArmband>(options)),
        transport(armband, {.port = 7, .device_dir = system.dev()}) {
    started = transport.start(&error);
  }
  std::shared_ptr<VirtualArmband> armband;
  nv::sim::PtyTransport transport;
  std::string error;
  bool started = false;
};

// A served armband holding the test's settings, with where a wizard process writes its
// lines and keeps the armband's journal.
struct SettledArmband {
  explicit SettledArmband(Model model) : served(system, options_for(model)), armband(served.armband) {
    if (served.started) before.put(*armband);
  }
  ScaledSystem system;
  ServedArmband served;
  std::shared_ptr<VirtualArmband> armband;
  const Settings before;
  const std::string output = system.root() + "/bandwizard.out";
  const std::string journal_path = system.journal_folder() + format_text("upgrade-%u.journal", armband->serial());
};

class WholeUpgrade : public ::testing::TestWithParam<ModelCase> {};

TEST_P(WholeUpgrade, NewFirmwareWithClockAndSettingsCarriedAcross) {
  const ModelCase c = GetParam();
  ScaledSystem system;
  ServedArmband served(system, options_for(c.model, c.running));
  ASSERT_TRUE(served.started) << served.error;
  auto armband = served.armband;
  SCOPED_TRACE(c.name());
  const Settings before;
  before.put(*armband);

  BoundLibraries libs(NV_BIN_DIR);
  RecordingDialogs dialogs;
  RecordingNotices notices;
  Wizard wizard(libs, dialogs, notices);
  ASSERT_NO_FATAL_FAILURE(scan_finds_com7(wizard));

  UpgradePage page(wizard);
  page.set_step_observer([&](WorkerStep step) {
    if (step == WorkerStep::WaitAfterTransfer) spoil(*armband);
  });
  const std::vector<Shown> shown = drive_and_watch(page);

  ASSERT_EQ(page.step(), WorkerStep::Done) << "halted in step " << static_cast<int>(page.halted_in());
  EXPECT_TRUE(page.view().succeeded);
  EXPECT_EQ(page.view().message_id, text_id::kUpgradeCompleted);
  EXPECT_EQ(page.view().position, 100u);
  for (const auto& box : dialogs.boxes()) ADD_FAILURE() << "message box " << box.string_id << ": " << box.text;
  // Firmware 9.2.22 is upgraded and restarted through the Ex entry points with flags 1.
  EXPECT_EQ(page.upgrade_flags(), c.flags);
  expect_progress_only_forward(shown);

  // The new firmware runs, and says so through the libraries too.
  EXPECT_EQ(armband->uploads_completed(), 1u);
  EXPECT_EQ(armband->firmware(), c.image);
  ArmbandInfo after(libs);
  after.set_port_name(wizard.port_name());
  parse::Version version;
  ASSERT_EQ(after.firmware_version(version), 0) << after.error_text();
  EXPECT_EQ(version.major, c.image.major);
  EXPECT_EQ(version.minor, c.image.minor);
  EXPECT_EQ(version.build, c.image.build);

  // The clock went on from where it stood (three days behind the computer's), in its zone.
  const int64_t clock = static_cast<uint32_t>(word_param(*armband, "epoch", 0));
  EXPECT_NEAR(static_cast<double>(clock), static_cast<double>(real_now() - kClockBehind), 5.0);
  EXPECT_EQ(zone_param(*armband, "epoch"), before.zone);

  uint32_t caps = 0;
  ASSERT_EQ(after.capabilities(caps), 0);
  if (caps & capability::kZoneChange) {
    EXPECT_EQ(word_param(*armband, "timezonechange", 0), static_cast<int32_t>(before.zone_change_at));
    EXPECT_EQ(zone_param(*armband, "timezonechange"), before.zone_after);
  }
  if (caps & capability::kMessages) {
    for (size_t i = 0; i < kMessageNames.size(); ++i)
      EXPECT_EQ(text_param(*armband, kMessageNames[i]), written_back(before.messages[i])) << kMessageNames[i];
    nv::sim::UserState user = armband->user_state();
    for (size_t i = 0; i < before.reminders.size(); ++i)
      EXPECT_EQ(user.reminders[i].text, written_back(before.reminders[i])) << "reminder " << i;
  }
  if (caps & (capability::kMessages | capability::kBluetooth)) {
    for (int i = 0; i < 6; ++i) EXPECT_EQ(word_param(*armband, kTransient[i], 0), 1000 + 37 * i) << kTransient[i];
    EXPECT_EQ(armband->user_state().bins, before.bins);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, WholeUpgrade,
                         ::testing::Values(ModelCase{Model::GL24, {8, 4, 17}}, ModelCase{Model::Midge, {9, 2, 23}},
                                           ModelCase{Model::Midge, {9, 2, 23}, nv::sim::FirmwareVersion{9, 2, 22}, 1},
                                           ModelCase{Model::VX35, {10, 3, 19}},
                                           ModelCase{Model::VX31, {11, 0, 7}}),
                         [](const auto& model_case) {
                           std::string name = model_case.param.name();
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

// A bootloader that never answers: the transfer fails, the run halts in it with the
// transfer message, and nothing is written back to an armband that has no firmware running.
TEST(WholeUpgradeFailure, SilentBootloaderHaltsTheTransfer) {
  ScaledSystem system;
  ServedArmband served(system, options_for(Model::VX31));
  ASSERT_TRUE(served.started) << served.error;
  auto armband = served.armband;
  armband->arm_boot_fault({nv::sim::BootFaultKind::Silent, 0, 0});
  const nv::sim::FirmwareVersion old_firmware = armband->firmware();

  BoundLibraries libs(NV_BIN_DIR);
  RecordingDialogs dialogs;
  RecordingNotices notices;
  Wizard wizard(libs, dialogs, notices);
  const std::string log_path = fresh_wizard_log();
  ASSERT_NO_FATAL_FAILURE(scan_finds_com7(wizard));
  UpgradePage page(wizard);
  expect_progress_only_forward(drive_and_watch(page));

  EXPECT_EQ(page.step(), WorkerStep::Halted);
  EXPECT_EQ(page.halted_in(), WorkerStep::Transfer);
  EXPECT_NE(page.worker_result(), 0);
  EXPECT_TRUE(wizard.failed());
  EXPECT_EQ(page.view().message_id, text_id::kUpgradeHalted);
  EXPECT_FALSE(page.view().succeeded);
  ASSERT_EQ(dialogs.ids(), std::vector<uint32_t>{text_id::kTransferFailed});
  EXPECT_EQ(dialogs.boxes()[0].text, wizard.text(text_id::kTransferFailed));
  EXPECT_EQ(armband->uploads_completed(), 0u);
  EXPECT_EQ(armband->firmware(), old_firmware);
  EXPECT_NE(read_file(log_path), "") << "the failure is in the wizard's log";
}

}  // namespace
}  // namespace nv::wizard::test

namespace nv::wizard::test {
namespace {

// Runs that leave the main path: an armband or a bootloader that keeps quiet, the
// battery at its limits, a refused "file init", the preference for the bootloader path.
struct RunCase {
  std::string name;
  Model model;
  std::optional<int32_t> battery{};   // the charge the armband reports, in percent
  bool quiet_firmware = false;        // the firmware answers nothing until the upload
  bool prefer_bootloader = false;     // the user's preference: take it to be in its bootloader
  bool refuse_file_init = false;      // the firmware refuses commands from "file init" on
  bool silent_bootloader = false;     // the upload fails (-4)
  // Expected:
  WorkerStep halted_in = WorkerStep::Done;  // Done: the run completes
  std::vector<uint32_t> boxes{};
  bool battery_read = true;
  std::string log_line{};  // in nvupgradewizard.txt; empty: nothing about the battery there
};
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class Run : public ::testing::TestWithParam<RunCase> {};

TEST_P(Run, EndsAsExpected) {
  const RunCase c = GetParam();
  ScaledSystem system;
  ServedArmband served(system, options_for(c.model));
  ASSERT_TRUE(served.started) << served.error;
  auto armband = served.armband;
  const Settings before;
  before.put(*armband);
  if (c.battery) set_words(*armband, "battery", {3900, 4200, *c.battery});
  if (c.silent_bootloader) armband->arm_boot_fault({nv::sim::BootFaultKind::Silent, 0, 0});
  const nv::sim::FirmwareVersion old_firmware = armband->firmware();

  BoundLibraries libs(NV_BIN_DIR);
  RecordingDialogs dialogs;
  RecordingNotices notices;
  Wizard wizard(libs, dialogs, notices);
  wizard.set_assume_bootloader(c.prefer_bootloader);
  const std::string log_path = fresh_wizard_log();
  ASSERT_NO_FATAL_FAILURE(scan_finds_com7(wizard));
  if (c.quiet_firmware) armband->arm_fault({nv::sim::FaultKind::Silence, 0, 0});

  UpgradePage page(wizard);
  bool spoiled = false;
  std::optional<size_t> asked_before_upload;
  armband->clear_records();
  page.set_step_observer([&](WorkerStep step) {
    if (step == WorkerStep::FileInit && c.refuse_file_init) armband->arm_fault({nv::sim::FaultKind::Refuse, 0, -1});
    if (step == WorkerStep::Transfer) {
      armband->clear_faults();
      asked_before_upload = 0;
      for (const auto& record : armband->packet_log())
        *asked_before_upload += record.kind == nv::sim::PacketRecord::Kind::HostPacket;
    }
    if (step == WorkerStep::WaitAfterTransfer) {
      spoil(*armband);
      spoiled = true;
    }
  });
  expect_progress_only_forward(drive_and_watch(page));

  if (c.halted_in == WorkerStep::Done) {
    ASSERT_EQ(page.step(), WorkerStep::Done) << "halted in step " << step_name(page.halted_in());
    EXPECT_TRUE(page.view().succeeded);
    EXPECT_EQ(armband->uploads_completed(), 1u);
    EXPECT_EQ(armband->firmware().major, old_firmware.major);
    EXPECT_NE(armband->firmware(), old_firmware);
  } else {
    ASSERT_EQ(page.step(), WorkerStep::Halted);
    EXPECT_EQ(page.halted_in(), c.halted_in) << step_name(page.halted_in());
    EXPECT_EQ(page.view().message_id, text_id::kUpgradeHalted);
    EXPECT_EQ(armband->uploads_completed(), 0u);
    EXPECT_EQ(armband->firmware(), old_firmware);
    if (c.silent_bootloader) {
      EXPECT_EQ(page.worker_result(), -4);
    }
  }
  EXPECT_EQ(dialogs.ids(), c.boxes);
  for (const auto& box : dialogs.boxes()) EXPECT_EQ(box.text, wizard.text(box.string_id));
  EXPECT_EQ(page.battery_read(), c.battery_read);
  // The preference skips every question before the upload.
  if (asked_before_upload && c.prefer_bootloader) {
    EXPECT_EQ(*asked_before_upload, 0u);
  } else if (asked_before_upload) {
    EXPECT_GT(*asked_before_upload, 0u);
  }

  const std::string log = read_file(log_path);
  if (c.log_line.empty()) {
    EXPECT_EQ(log.find("attery"), std::string::npos) << log;
  } else {
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
  }
  if (c.silent_bootloader) {
    EXPECT_NE(log.find("qlfirmware5.dll::doUpgrade() returned error code -4, 0.\n"), std::string::npos) << log;
  }

  // Without the armband's state read nothing is written back and the clock stays unset;
  // with it, what was there comes back.
  if (!spoiled) return;
  if (page.state_read()) {
    EXPECT_EQ(zone_param(*armband, "epoch"), before.zone);
    EXPECT_NE(word_param(*armband, "epoch", 0), 0);
    EXPECT_EQ(text_param(*armband, kMessageNames[0]), before.messages[0]);
  } else {
    EXPECT_TRUE(c.quiet_firmware || c.prefer_bootloader);
    if (c.quiet_firmware) {
      EXPECT_EQ(page.armband().error_text(), "Armband clock did not have valid value, leaving it un-set.");
    }
    EXPECT_LT(word_param(*armband, "epoch", 0), 1000) << "clock left unset: it counts from 0";
    EXPECT_EQ(word_param(*armband, "timezonechange", 0), 0x7FFFFFFE);
    EXPECT_EQ(word_param(*armband, kTransient[0], 0), 0);
    EXPECT_EQ(text_param(*armband, kMessageNames[0]), "stale");
    EXPECT_EQ(armband->user_state().reminders[0].text, "stale");
  }
}

const char* const kAssumed = "Could not get battery level, assuming armband is in bootloader mode, proceeding...\n";

INSTANTIATE_TEST_SUITE_P(
    WholeUpgradeRuns, Run,
    ::testing::Values(
        RunCase{.name = "NoAnswerToIdentification", .model = Model::VX31, .quiet_firmware = true,
                .battery_read = false, .log_line = kAssumed},
        RunCase{.name = "PreferenceSet", .model = Model::Midge, .prefer_bootloader = true, .battery_read = false},
        RunCase{.name = "FileInitRefused", .model = Model::VX35, .refuse_file_init = true,
                .log_line = "'file init' failed: "},
        // The battery at its port type's minimum passes (the upload then fails: 1029, the
        // battery was read); one below stops the run before anything is changed.
        RunCase{.name = "GL24Battery40", .model = Model::GL24, .battery = 40, .silent_bootloader = true,
                .halted_in = WorkerStep::Transfer, .boxes = {text_id::kTransferFailed}, .log_line = "doUpgrade"},
        RunCase{.name = "GL24Battery39", .model = Model::GL24, .battery = 39, .halted_in = WorkerStep::CheckBattery,
                .boxes = {text_id::kBatteryLowReplace}, .battery_read = false, .log_line = ": Battery level 39%\n"},
        RunCase{.name = "MidgeBattery25", .model = Model::Midge, .battery = 25, .silent_bootloader = true,
                .halted_in = WorkerStep::Transfer, .boxes = {text_id::kTransferFailed}, .log_line = "doUpgrade"},
        RunCase{.name = "MidgeBattery24", .model = Model::Midge, .battery = 24, .halted_in = WorkerStep::CheckBattery,
                .boxes = {text_id::kBatteryLowCharge}, .battery_read = false, .log_line = ": Battery level 24%\n"},
        RunCase{.name = "VX35Battery0", .model = Model::VX35, .battery = 0, .silent_bootloader = true,
                .halted_in = WorkerStep::Transfer, .boxes = {text_id::kTransferFailed}, .log_line = "doUpgrade"},
        RunCase{.name = "VX31Battery0", .model = Model::VX31, .battery = 0, .silent_bootloader = true,
                .halted_in = WorkerStep::Transfer, .boxes = {text_id::kTransferFailed}, .log_line = "doUpgrade"},
        // The upload failing with -4 before the battery was read: replace or charge it.
        RunCase{.name = "GL24UploadFailsUnread", .model = Model::GL24, .quiet_firmware = true,
                .silent_bootloader = true, .halted_in = WorkerStep::Transfer,
                .boxes = {text_id::kTransferFailedBatteryReplace}, .battery_read = false, .log_line = kAssumed},
        RunCase{.name = "VX31UploadFailsUnread", .model = Model::VX31, .quiet_firmware = true,
                .silent_bootloader = true, .halted_in = WorkerStep::Transfer,
                .boxes = {text_id::kTransferFailedBatteryCharge}, .battery_read = false, .log_line = kAssumed}),
    [](const auto& run_case) { return run_case.param.name; });

// Without qlcomm5 nothing can be asked of the armband: the run takes the bootloader path,
// uploads through qlfirmware5, and halts at the first command it must send.
TEST(WholeUpgradeFailure, MissingQlcomm5) {
  ScaledSystem system;
  const std::string folder = system.dev() + "/../libs";
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(NV_BIN_DIR))
    if (entry.path().extension() == ".so" && entry.path().filename() != "qlcomm5.so")
      fs::copy_file(entry.path(), folder + "/" + entry.path().filename().string());
  ServedArmband served(system, options_for(Model::VX31));
  ASSERT_TRUE(served.started) << served.error;
  auto armband = served.armband;
  const std::string load_error = "Error: LoadLibrary(qlcomm5.dll) returned error code 126 (0x7E)";

  BoundLibraries libs(folder);
  RecordingDialogs dialogs;
  RecordingNotices notices;
  Wizard wizard(libs, dialogs, notices);
  const std::string log_path = fresh_wizard_log();
  ASSERT_NO_FATAL_FAILURE(scan_finds_com7(wizard));
  UpgradePage page(wizard);
  drive_and_watch(page);

  EXPECT_EQ(page.step(), WorkerStep::Halted);
  EXPECT_EQ(page.worker_result(), -100);
  EXPECT_TRUE(page.assume_bootloader());
  EXPECT_EQ(page.armband().error_text(), load_error);
  const std::string log = read_file(log_path);
  EXPECT_NE(log.find("Could not get battery level, assuming armband is in bootloader mode, proceeding...\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(load_error), std::string::npos) << log;
  // The upload needs no qlcomm5; the first command afterwards, "file clear", shows the
  // failure in a box.
  EXPECT_EQ(page.halted_in(), WorkerStep::FileClear) << step_name(page.halted_in());
  EXPECT_EQ(armband->uploads_completed(), 1u);
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].text, load_error);
  EXPECT_NE(log.find("'file clear' failed: " + load_error + "\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace nv::wizard::test

// The journal: what a run read of the armband stays on the computer until the armband
// holds it again, whatever stops the run on the way, and the next run writes it back.
namespace nv::wizard::test {
namespace {

// nvhookreg registers an inactive stand-in armband that refuses exactly this command line,
// as a command hook of other software on the computer might; every other line goes on
// to the armband.
void refuse_line(const System& system, const std::string& line) {
  const std::string config = system.root() + "/refuse.conf";
  std::ofstream(config) << "active = no\nresult " << line << " = -1\n";
  const std::string command =
      std::string(NV_BIN_DIR) + "/nvhookreg register QuilletHook.MockArmband1 --config " + config;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void stop_refusing() {
  const std::string command = std::string(NV_BIN_DIR) + "/nvhookreg unregister QuilletHook.MockArmband1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void expect_settings_back(VirtualArmband& armband, const Settings& before) {
  for (size_t i = 0; i < kMessageNames.size(); ++i)
    EXPECT_EQ(text_param(armband, kMessageNames[i]), written_back(before.messages[i])) << kMessageNames[i];
  nv::sim::UserState user = armband.user_state();
  for (size_t i = 0; i < before.reminders.size(); ++i)
    EXPECT_EQ(user.reminders[i].text, written_back(before.reminders[i])) << "reminder " << i;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(word_param(armband, kTransient[i], 0), 1000 + 37 * i) << kTransient[i];
  EXPECT_EQ(user.bins, before.bins);
  const int64_t clock = static_cast<uint32_t>(word_param(armband, "epoch", 0));
  EXPECT_NEAR(static_cast<double>(clock), static_cast<double>(real_now() - kClockBehind), 5.0);
  EXPECT_EQ(zone_param(armband, "epoch"), before.zone);
}

void expect_journal_holds(const Journal& journal, const Settings& before) {
  for (size_t i = 0; i < kMessageNames.size(); ++i)
    EXPECT_EQ(journal.settings.messages[i], before.messages[i]) << kMessageNames[i];
  for (size_t i = 0; i < before.reminders.size(); ++i)
    EXPECT_EQ(journal.settings.reminders[i], before.reminders[i]) << "reminder " << i;
  EXPECT_FALSE(journal.settings.transient.empty()) << "the counters and bins";
  EXPECT_EQ(journal.settings.clock.zone, before.zone);
}

// Every message written back with a text, so that the refused one has a line of its own.
Settings with_all_messages() {
  Settings settings;
  settings.messages = {"Hi Ann", "Walk more", "Burn more", "Move it", "Go"};
  return settings;
}

class RefusedWriteBack : public ::testing::TestWithParam<std::string> {};

// The write-back stops at the refused "set stepgoalmsg": the run halts, says which
// settings the armband did not get back and where they are kept, and the next run
// writes all of them back from there.
TEST_P(RefusedWriteBack, KeepsTheRestForTheNextRun) {
  ScaledSystem system;
  ServedArmband served(system, options_for(*nv::sim::parse_model(GetParam())));
  ASSERT_TRUE(served.started) << served.error;
  auto armband = served.armband;
  SCOPED_TRACE(armband->description());
  const Settings before = with_all_messages();
  before.put(*armband);
  ASSERT_NO_FATAL_FAILURE(refuse_line(system, "set stepgoalmsg Walk more"));

  BoundLibraries libs(NV_BIN_DIR);
  {
    RecordingDialogs dialogs;
    RecordingNotices notices;
    Wizard wizard(libs, dialogs, notices);
    const std::string log_path = fresh_wizard_log();
    ASSERT_NO_FATAL_FAILURE(scan_finds_com7(wizard));
    UpgradePage page(wizard);
    page.set_step_observer([&](WorkerStep step) {
      if (step == WorkerStep::WaitAfterTransfer) spoil(*armband);
    });
    drive_and_watch(page);

    ASSERT_EQ(page.step(), WorkerStep::Halted);
    EXPECT_EQ(page.halted_in(), WorkerStep::RestoreSettings) << step_name(page.halted_in());
    EXPECT_EQ(page.journal_outcome(), JournalOutcome::Kept);
    const std::string path = system.journal_folder() + format_text("upgrade-%u.journal", armband->serial());
    EXPECT_EQ(page.journal_path(), path);
    const std::string unwritten = "stepgoalmsg, eegoalmsg, modgoalmsg, viggoalmsg, reminders 0-5";
    ASSERT_EQ(dialogs.ids(), std::vector<uint32_t>{text_id::kCommunicationError});
    EXPECT_EQ(dialogs.boxes()[0].text, format_text(wizard.text(text_id::kCommunicationError).c_str(), 408, -3) +
                                           "\r\n\r\nThese settings were not written back to the armband: " +
                                           unwritten + ".\r\nThey are kept in " + path +
                                           ", and the next upgrade of this armband offers to write them back.");
    const std::string log = read_file(log_path);
    EXPECT_NE(log.find("Settings not written back: " + unwritten + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("stay kept in " + path), std::string::npos) << log;
    // What went before the refusal arrived; nothing after it did.
    EXPECT_EQ(text_param(*armband, "welcomemsg"), "Hi Ann");
    EXPECT_EQ(armband->user_state().reminders[0].text, "stale");

    JournalStore::Lookup kept = JournalStore(system.journal_folder()).find(armband->serial());
    ASSERT_EQ(kept.status, JournalStore::Status::Found) << kept.reason;
    expect_journal_holds(kept.journal, before);
    EXPECT_EQ(kept.journal.stage, "restore-settings");
    EXPECT_EQ(kept.journal.port_type, static_cast<uint32_t>(armband->port_type()));
  }

  // The next run, the hook gone: asked, the user has the kept settings written back.
  ASSERT_NO_FATAL_FAILURE(stop_refusing());
  RecordingDialogs dialogs;
  dialogs.answer = true;
  RecordingNotices notices;
  Wizard wizard(libs, dialogs, notices);
  ASSERT_NO_FATAL_FAILURE(scan_finds_com7(wizard));
  UpgradePage page(wizard);
  drive_and_watch(page);
  ASSERT_EQ(page.step(), WorkerStep::Done) << step_name(page.halted_in());
  EXPECT_EQ(dialogs.ids(), std::vector<uint32_t>{text_id::kJournalQuestion});
  EXPECT_TRUE(page.journal_adopted());
  EXPECT_EQ(page.journal_outcome(), JournalOutcome::Removed);
  expect_settings_back(*armband, before);
  EXPECT_EQ(JournalStore(system.journal_folder()).find(armband->serial()).status, JournalStore::Status::None);
}

// A model of each generation of protocol library.
INSTANTIATE_TEST_SUITE_P(Generations, RefusedWriteBack, ::testing::Values("GL24", "Midge", "VX35"),
                         [](const auto& model) { return model.param; });

// bandwizard --unattended in a process of its own, its output to a file; `port` is the port
// named, `user` the user id it runs as (the test's own when 0).
class WizardProcess {
 public:
  WizardProcess(const std::vector<std::string>& arguments, const std::string& output, const std::string& port = "COM7",
                uid_t user = 0) {
    std::vector<std::string> args = {std::string(NV_BIN_DIR) + "/bandwizard", "--unattended", "--port", port};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (user != 0) {
      pid_ = ::fork();
      if (pid_ != 0) return;
      int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(1, 2) < 0 || ::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 ||
          ::setuid(user) != 0)
        ::_exit(120);
      ::execve(argv[0], argv.data(), environ);
      ::_exit(121);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~WizardProcess() {
    if (pid_ > 0 && status_ == kRunning) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  pid_t pid() const { return pid_; }
  // The exit status, or minus the signal that ended it.
  int wait() {
    if (status_ != kRunning || pid_ <= 0) return status_;
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1000;
    return status_;
  }

 private:
  static constexpr int kRunning = 1 << 20;
  pid_t pid_ = -1;
  int status_ = kRunning;
};

// The wizard dies as it sets the armband's clock, after the new firmware went in: the next
// run without --resume leaves the armband and the journal alone and says how to
// go on; with it, the kept settings go back to the armband.
TEST(WholeUpgradeJournal, KilledAtTheClockRestoredByTheNextRun) {
  SettledArmband band(Model::VX31);
  ASSERT_TRUE(band.served.started) << band.served.error;
  const ScaledSystem& system = band.system;
  auto armband = band.armband;
  const Settings& before = band.before;
  const std::string& output = band.output;
  const std::string& journal_path = band.journal_path;

  {
    // The first "set" command of a run is "set epoch" (a PARAMSET block, 0x86): the
    // wizard is killed the moment it reaches the armband.
    std::atomic<pid_t> victim{-1};
    std::atomic<bool> killed{false};
    armband->set_transcript_observer([&](const std::string& line, bool record) {
      if (!record || line.find("# host ") == std::string::npos || line.find(" code 0x86 ") == std::string::npos)
        return;
      pid_t pid = victim.load();
      if (pid > 0 && !killed.exchange(true)) ::kill(pid, SIGKILL);
    });
    WizardProcess first({}, output);
    ASSERT_GT(first.pid(), 0);
    victim = first.pid();
    EXPECT_EQ(first.wait(), -SIGKILL) << read_file(output);
    armband->set_transcript_observer({});
    ASSERT_TRUE(killed.load());
  }
  EXPECT_EQ(armband->uploads_completed(), 1u);
  JournalStore::Lookup kept = JournalStore(system.journal_folder()).find(armband->serial());
  ASSERT_EQ(kept.status, JournalStore::Status::Found) << kept.reason;
  EXPECT_EQ(kept.journal.stage, "restore-clock");
  expect_journal_holds(kept.journal, before);
  const std::string journal_text = read_file(journal_path);
  spoil(*armband);  // what the new firmware holds of its own

  {
    WizardProcess second({}, output);
    EXPECT_EQ(second.wait(), kExitJournalWaiting) << read_file(output);
  }
  const std::string said = read_file(output);
  EXPECT_NE(said.find("Settings of this armband from an earlier upgrade that did not finish are kept in " +
                      journal_path + ".\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Run again with --resume"), std::string::npos) << said;
  EXPECT_EQ(read_file(journal_path), journal_text) << "left as it was";
  EXPECT_EQ(armband->uploads_completed(), 1u) << "nothing was changed";
  EXPECT_EQ(text_param(*armband, "welcomemsg"), "stale");

  {
    WizardProcess third({"--restore-settings"}, output);
    EXPECT_EQ(third.wait(), kExitUpgraded) << read_file(output);
  }
  EXPECT_NE(read_file(output).find("The settings kept in " + journal_path +
                                   " by an earlier upgrade were written back to the armband.\n"),
            std::string::npos)
      << read_file(output);
  EXPECT_EQ(armband->uploads_completed(), 1u) << "it runs the new firmware already: no second transfer";
  expect_settings_back(*armband, before);
  EXPECT_FALSE(std::filesystem::exists(journal_path));
}

// The stages of a run at which the kill tests end the wizard.
// Finished: killed as the settings go back to an armband that never lost them (the
// virtual armband keeps its state across the upload unless spoiled).
enum class KillStage { JournalWritten, Transfer, AfterRestart, WriteBack, Finished };

const char* kill_stage_name(KillStage stage) {
  switch (stage) {
    case KillStage::JournalWritten: return "JournalWritten";
    case KillStage::Transfer: return "Transfer";
    case KillStage::AfterRestart: return "AfterRestart";
    case KillStage::WriteBack: return "WriteBack";
    case KillStage::Finished: return "Finished";
  }
  return "?";
}

struct KillCase {
  Model model;
  nv::sim::FirmwareVersion image;  // the version of the image the wizard carries
  KillStage stage;
  std::string name() const {
    return std::string(nv::sim::model_traits(model).name) + "_" + kill_stage_name(stage);
  }
};
void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name(); }

// The stage the journal of `serial` names, empty while there is none (or it is being
// replaced).
std::string journal_stage(const std::string& folder, uint32_t serial) {
  JournalStore::Lookup found = JournalStore(folder).find(serial);
  return found.status == JournalStore::Status::Found ? found.journal.stage : std::string();
}

// Watches the runs of one test: spoils the armband's settings as the new firmware restarts
// (what a real upgrade leaves there) and kills the first run at its stage.
class RunWatcher {
 public:
  RunWatcher(const ScaledSystem& system, std::shared_ptr<VirtualArmband> armband, KillStage stage)
      : folder_(system.journal_folder()), armband_(std::move(armband)), stage_(stage) {
    // Mid-transfer: so many writes into the bootloader after the transfer began; in the
    // write-back: at its fourth PARAMSET (the clock, the time-zone change and a message
    // or two are back by then).
    armband_->set_transcript_observer([this](const std::string& line, bool record) {
      if (stage_ == KillStage::Transfer && !record && transfer_begun_ && line.find(" H>A ") != std::string::npos &&
          ++boot_writes_ == 40)
        kill_victim();
      if (stage_ == KillStage::WriteBack && record && line.find("# host ") != std::string::npos &&
          line.find(" code 0x86 ") != std::string::npos && spoiled_ && ++settings_sent_ == 4)
        kill_victim();
    });
    thread_ = std::thread([this] { watch(); });
  }
  ~RunWatcher() {
    done_ = true;
    thread_.join();
    armband_->set_transcript_observer({});
  }
  void set_victim(pid_t pid) { victim_ = pid; }
  bool killed() const { return killed_; }
  bool spoiled() const { return spoiled_; }

 private:
  void watch() {
    while (!done_) {
      const std::string stage = journal_stage(folder_, armband_->serial());
      if (stage == "transfer") transfer_begun_ = true;
      if (!stage.empty() && stage_ == KillStage::JournalWritten) kill_victim();
      if (stage == "restore-settings" && stage_ == KillStage::Finished) kill_victim();
      if (stage == "wait-after-reboot" && stage_ != KillStage::Finished && !spoiled_.exchange(true)) {
        spoil(*armband_);
        if (stage_ == KillStage::AfterRestart) kill_victim();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void kill_victim() {
    pid_t pid = victim_.load();
    if (pid > 0 && !killed_.exchange(true)) ::kill(pid, SIGKILL);
  }

  const std::string folder_;
  std::shared_ptr<VirtualArmband> armband_;
  const KillStage stage_;
  std::atomic<pid_t> victim_{-1};
  std::atomic<bool> killed_{false}, spoiled_{false}, transfer_begun_{false}, done_{false};
  std::atomic<int> boot_writes_{0}, settings_sent_{0};
  std::thread thread_;
};

class KilledRun : public ::testing::TestWithParam<KillCase> {};

// The wizard killed (SIGKILL) at a stage of the run; --resume then ends with the new
// firmware, exactly one completed transfer, and every setting the first run read back on
// the armband, its clock moved on by the time that passed.
TEST_P(KilledRun, ResumeFinishesTheUpgrade) {
  const KillCase c = GetParam();
  SettledArmband band(c.model);
  ASSERT_TRUE(band.served.started) << band.served.error;
  auto armband = band.armband;
  const Settings& before = band.before;
  const std::string& output = band.output;

  RunWatcher watcher(band.system, armband, c.stage);
  {
    WizardProcess first({}, output);
    ASSERT_GT(first.pid(), 0);
    watcher.set_victim(first.pid());
    EXPECT_EQ(first.wait(), -SIGKILL) << read_file(output);
  }
  ASSERT_TRUE(watcher.killed()) << read_file(output);
  const uint64_t uploads = armband->uploads_completed();
  EXPECT_EQ(uploads, c.stage >= KillStage::AfterRestart ? 1u : 0u) << "killed at the wrong moment";
  if (c.stage == KillStage::Transfer) {
    EXPECT_EQ(armband->state(), nv::sim::ArmbandState::Bootloader) << "killed in the middle of the transfer";
  }
  JournalStore::Lookup kept = JournalStore(band.system.journal_folder()).find(armband->serial());
  ASSERT_EQ(kept.status, JournalStore::Status::Found) << kept.reason;
  expect_journal_holds(kept.journal, before);
  EXPECT_EQ(kept.journal.port, 7u);

  {
    WizardProcess second({"--resume"}, output);
    EXPECT_EQ(second.wait(), kExitUpgraded) << read_file(output);
  }
  EXPECT_TRUE(watcher.spoiled()) << "the new firmware never restarted";
  EXPECT_EQ(armband->firmware(), c.image);
  EXPECT_EQ(armband->uploads_completed(), 1u) << "one transfer in all";
  expect_settings_back(*armband, before);
  EXPECT_FALSE(fs::exists(band.journal_path)) << read_file(output);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, KilledRun,
    ::testing::ValuesIn([] {
      std::vector<KillCase> cases;
      for (KillStage stage :
           {KillStage::JournalWritten, KillStage::Transfer, KillStage::AfterRestart, KillStage::WriteBack}) {
        cases.push_back({Model::Midge, {9, 2, 23}, stage});
        cases.push_back({Model::VX31, {11, 0, 7}, stage});
      }
      return cases;
    }()),
    [](const auto& c) { return c.param.name(); });

// A journal whose armband already runs the new firmware and holds every kept setting (the
// run was killed just before it would have removed it) is only removed: no transfer, no
// restart, nothing written.
TEST(ResumeOfAFinishedUpgrade, OnlyRemovesTheJournal) {
  SettledArmband band(Model::VX31);
  ASSERT_TRUE(band.served.started) << band.served.error;
  auto armband = band.armband;
  {
    RunWatcher watcher(band.system, armband, KillStage::Finished);
    WizardProcess first({}, band.output);
    ASSERT_GT(first.pid(), 0);
    watcher.set_victim(first.pid());
    EXPECT_EQ(first.wait(), -SIGKILL) << read_file(band.output);
    ASSERT_TRUE(watcher.killed());
  }
  ASSERT_TRUE(fs::exists(band.journal_path));
  ASSERT_EQ(armband->uploads_completed(), 1u);
  armband->clear_records();

  WizardProcess second({"--resume", "--json"}, band.output);
  EXPECT_EQ(second.wait(), kExitUpgraded) << read_file(band.output);
  const std::string said = read_file(band.output);
  EXPECT_NE(said.find("\"already_finished\":true"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(band.journal_path));
  EXPECT_EQ(armband->uploads_completed(), 1u);
  for (const auto& record : armband->packet_log()) {
    EXPECT_NE(record.kind, nv::sim::PacketRecord::Kind::Event) << "restarted: " << record.note;
    EXPECT_EQ(record.note.find("PARAMSET"), std::string::npos) << "written: " << record.note;
  }
  // As the first run left them (an empty text it had not yet written back stays empty).
  for (size_t i = 0; i < kMessageNames.size(); ++i) {
    if (!band.before.messages[i].empty()) {
      EXPECT_EQ(text_param(*armband, kMessageNames[i]), band.before.messages[i]);
    }
  }
  EXPECT_NEAR(static_cast<double>(static_cast<uint32_t>(word_param(*armband, "epoch", 0))),
              static_cast<double>(real_now() - kClockBehind), 5.0);
}

// A journal under the armband's name that cannot be used is refused by a resuming run with
// its reason, before the armband is changed, and stays as it was; the wizard exits with the
// halted status, never a crash.
struct RefusedCase {
  std::string name;
  std::function<std::string(const std::string& whole)> text;  // from a whole journal
  std::string reason;
  bool another_user = false;
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedJournal : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedJournal, ResumeSaysWhyAndChangesNothing) {
  const RefusedCase c = GetParam();
  if (c.another_user && ::geteuid() != 0) GTEST_SKIP() << "handing the file to another user needs root";
  ScaledSystem system;
  ServedArmband served(system, options_for(Model::VX31));
  ASSERT_TRUE(served.started) << served.error;
  auto armband = served.armband;
  Journal journal;
  journal.serial = armband->serial();
  journal.port_type = static_cast<uint32_t>(armband->port_type());
  journal.port = 7;
  journal.stage = "transfer";
  const std::string path = system.journal_folder() + format_text("upgrade-%u.journal", armband->serial());
  fs::create_directories(system.journal_folder());
  const std::string text = c.text(format_journal(journal));
  std::ofstream(path, std::ios::binary) << text;
  if (c.another_user) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  const std::string output = system.root() + "/bandwizard.out";
  WizardProcess run({"--resume"}, output);
  EXPECT_EQ(run.wait(), kExitHalted) << read_file(output);
  const std::string said = read_file(output);
  EXPECT_NE(said.find("[message] "), std::string::npos) << said;
  EXPECT_NE(said.find(c.reason), std::string::npos) << said;
  EXPECT_EQ(said.find("Transferring"), std::string::npos) << said;
  EXPECT_EQ(armband->uploads_completed(), 0u);
  EXPECT_EQ(armband->state(), nv::sim::ArmbandState::Firmware);
  EXPECT_EQ(read_file(path), text) << "left as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, RefusedJournal,
    ::testing::Values(
        RefusedCase{"Truncated", [](const std::string& whole) { return whole.substr(0, whole.size() / 2); },
                    "truncated: the journal does not end with its last line"},
        RefusedCase{"AnotherVersion",
                    [](const std::string& whole) {
                      return "norvale upgrade journal 1" + whole.substr(whole.find('\n'));
                    },
                    "a journal of version 1; this wizard reads version 2"},
        RefusedCase{"AnotherUsers", [](const std::string& whole) { return whole; },
                    "belongs to another user (user id 65534)", true}),
    [](const auto& c) { return c.param.name; });

// A port that cannot be opened at all (no such device, access denied, held by another
// program) halts the run before the armband is asked anything, with the reason in the
// console line and in the JSON result, and names the wizard's log.
struct UnopenableCase {
  std::string name;
  std::string port;
  std::string reason;  // what the explanation says
};
void PrintTo(const UnopenableCase& c, std::ostream* out) { *out << c.name; }

class UnopenablePort : public ::testing::TestWithParam<UnopenableCase> {};

TEST_P(UnopenablePort, HaltsBeforeTheArmbandIsTouched) {
  const UnopenableCase c = GetParam();
  ScaledSystem system;
  ServedArmband served(system, options_for(Model::VX31));
  ASSERT_TRUE(served.started) << served.error;
  auto armband = served.armband;
  const std::string device = std::filesystem::read_symlink(system.dev() + "/com7");
  const nv::sim::FirmwareVersion old_firmware = armband->firmware();

  // The run's user: for access denied one who may not open the port; root may open
  // anything, so it lends the port to nobody's run through a folder all may use.
  uid_t user = 0;
  const std::string own_temp = nv::platform::temp_dir();
  std::string temp = own_temp;
  if (c.name == "AccessDenied") {
    if (::geteuid() == 0) {
      user = 65534;
      temp = system.root() + "/others/";
      std::filesystem::create_directories(temp);
      std::filesystem::create_directories(system.root() + "/state");
      ::chmod(system.root().c_str(), 0755);
      ::chmod(temp.c_str(), 0777);
      ::chmod((system.root() + "/state").c_str(), 0777);
      ASSERT_EQ(::chmod(device.c_str(), 0600), 0);
      ::setenv("TMPDIR", temp.c_str(), 1);
    } else {
      ASSERT_EQ(::chmod(device.c_str(), 0), 0);
    }
  }
  pid_t holder = -1;
  int locked[2] = {-1, -1};
  if (c.name == "HeldByAnotherProgram") {
    ASSERT_EQ(::pipe(locked), 0);
    holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(locked[1], "x", 1);
      ::pause();
      ::_exit(0);
    }
    char x = 0;
    ASSERT_EQ(::read(locked[0], &x, 1), 1);
  }

  armband->clear_records();
  const std::string output = system.root() + "/bandwizard.out";
  int plain = 0, as_json = 0;
  std::string said, said_json;
  {
    WizardProcess run({}, output, c.port, user);
    plain = run.wait();
    said = read_file(output);
  }
  {
    WizardProcess run({"--json"}, output, c.port, user);
    as_json = run.wait();
    said_json = read_file(output);
  }
  if (user != 0) ::setenv("TMPDIR", own_temp.c_str(), 1);
  if (holder > 0) {
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(locked[0]);
    ::close(locked[1]);
  }

  EXPECT_EQ(plain, kExitHalted) << said;
  EXPECT_EQ(as_json, kExitHalted) << said_json;
  EXPECT_TRUE(armband->packet_log().empty()) << "the armband was asked something";
  EXPECT_EQ(armband->uploads_completed(), 0u);
  EXPECT_EQ(armband->firmware(), old_firmware);

  const std::string box_line =
      "[message] The armband's port cannot be opened, so the upgrade stops before anything is changed.";
  const size_t at = said.find(box_line + "\n");
  ASSERT_NE(at, std::string::npos) << said;
  const std::string explanation = said.substr(at + box_line.size() + 1, said.find('\n', at + box_line.size() + 1) -
                                                                            (at + box_line.size() + 1));
  EXPECT_NE(explanation.find(c.reason), std::string::npos) << said;
  EXPECT_EQ(said.find("Transferring"), std::string::npos) << said;
  const std::string log_line = "The wizard's log is " + temp + "nvupgradewizard.txt.\n";
  ASSERT_GE(said.size(), log_line.size());
  EXPECT_EQ(said.substr(said.size() - log_line.size()), log_line) << "the last line names the log";

  std::istringstream lines(said_json);
  nlohmann::json result;
  for (std::string line; std::getline(lines, line);) result = nlohmann::json::parse(line, nullptr, false);
  ASSERT_TRUE(result.is_object()) << said_json;
  EXPECT_EQ(result.value("event", ""), "result");
  EXPECT_EQ(result.value("port_problem", ""), explanation);
  EXPECT_EQ(result.value("halted_in", ""), "check-battery");
  EXPECT_EQ(result.value("log", ""), temp + "nvupgradewizard.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, UnopenablePort,
    ::testing::Values(UnopenableCase{"NoSuchDevice", "COM9", "no such device "},
                      UnopenableCase{"AccessDenied", "COM7", "permission denied on "},
                      UnopenableCase{"HeldByAnotherProgram", "COM7", "is in use by another program (held by "}),
    [](const auto& c) { return c.param.name; });

// An armband that already runs the version the wizard carries is left as it is unless
// --force is given: no upload, no erased storage, its own exit status.
TEST(WholeUpgradeNothingToDo, OnlyWithForce) {
  ScaledSystem system;
  ServedArmband served(system, options_for(Model::VX31, nv::sim::FirmwareVersion{11, 0, 7}));
  ASSERT_TRUE(served.started) << served.error;
  auto armband = served.armband;
  const Settings before;
  before.put(*armband);
  armband->set_storage_in_use(786432);
  const uint32_t storage = armband->storage_in_use();
  const std::string output = system.root() + "/bandwizard.out";

  for (bool json : {false, true}) {
    armband->clear_records();
    WizardProcess run(json ? std::vector<std::string>{"--json"} : std::vector<std::string>{}, output);
    EXPECT_EQ(run.wait(), kExitNothingToDo) << read_file(output);
    const std::string said = read_file(output);
    if (json) {
      EXPECT_NE(said.find("\"nothing_to_do\":true"), std::string::npos) << said;
    } else {
      EXPECT_NE(said.find("The armband on COM7 already runs firmware 11.00.07, the version this wizard carries: "
                          "nothing to do. Run again with --force to upgrade it all the same.\n"),
                std::string::npos)
          << said;
      EXPECT_EQ(said.find("Firmware upgrade halted."), std::string::npos) << said;
    }
    EXPECT_EQ(armband->uploads_completed(), 0u);
    EXPECT_EQ(armband->storage_in_use(), storage) << "the storage was erased";
    for (const auto& record : armband->packet_log())
      EXPECT_NE(record.kind, nv::sim::PacketRecord::Kind::Event) << "restarted: " << record.note;
    EXPECT_EQ(text_param(*armband, "welcomemsg"), before.messages[0]);
    EXPECT_FALSE(std::filesystem::exists(system.journal_folder() + format_text("upgrade-%u.journal", armband->serial())));
  }

  WizardProcess forced({"--force"}, output);
  EXPECT_EQ(forced.wait(), kExitUpgraded) << read_file(output);
  EXPECT_EQ(armband->uploads_completed(), 1u);
}

// Waits (generously) until `done` holds; false when it never did.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Ctrl-C before the armband is changed stops the run at once; during the transfer the
// first one only warns, and a second soon after stops the run with the journal in place.
TEST(WholeUpgradeInterruption, OnceWarnsTwiceStopsBeforeChangesAtOnce) {
  ScaledSystem system;
  ServedArmband served(system, options_for(Model::VX31));
  ASSERT_TRUE(served.started) << served.error;
  auto armband = served.armband;
  const Settings before;
  before.put(*armband);
  const std::string output = system.root() + "/bandwizard.out";
  const std::string journal_path = system.journal_folder() + format_text("upgrade-%u.journal", armband->serial());
  const std::string warning = "Stopping now leaves the armband in its bootloader or without its settings.";

  {
    // Slow answers keep the run in its first steps.
    armband->arm_fault({nv::sim::FaultKind::Delay, 0, 2000});
    WizardProcess run({}, output);
    ASSERT_TRUE(eventually([&] { return read_file(output).find("Upgrading the armband on COM7") != std::string::npos; }));
    ::kill(run.pid(), SIGINT);
    EXPECT_EQ(run.wait(), kExitInterrupted) << read_file(output);
    armband->clear_faults();
    EXPECT_NE(read_file(output).find("Interrupted before anything was changed"), std::string::npos) << read_file(output);
    EXPECT_EQ(armband->state(), nv::sim::ArmbandState::Firmware);
    EXPECT_FALSE(std::filesystem::exists(journal_path));
  }
  // In the transfer: the journal says so, and the bootloader is being written to.
  auto transferring = [&] {
    return armband->state() == nv::sim::ArmbandState::Bootloader &&
           journal_stage(system.journal_folder(), armband->serial()) == "transfer";
  };
  {
    WizardProcess run({}, output);
    ASSERT_TRUE(eventually(transferring));
    ::kill(run.pid(), SIGINT);
    EXPECT_EQ(run.wait(), kExitUpgraded) << read_file(output);
    EXPECT_NE(read_file(output).find(warning), std::string::npos) << read_file(output);
    EXPECT_EQ(armband->uploads_completed(), 1u);
    EXPECT_FALSE(std::filesystem::exists(journal_path));
  }
  {
    WizardProcess run({"--force"}, output);
    ASSERT_TRUE(eventually(transferring));
    ::kill(run.pid(), SIGINT);
    ASSERT_TRUE(eventually([&] { return read_file(output).find(warning) != std::string::npos; }));
    ::kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait(), kExitStoppedMidUpgrade) << read_file(output);
    const std::string said = read_file(output);
    EXPECT_NE(said.find("(step transfer)"), std::string::npos) << said;
    EXPECT_NE(said.find("bandwizard --unattended --resume"), std::string::npos) << said;
    EXPECT_NE(said.find("Stopped during the upgrade"), std::string::npos) << said;
    EXPECT_NE(said.find("The wizard's log is "), std::string::npos) << said;
    EXPECT_EQ(armband->uploads_completed(), 1u) << "the second upload did not finish";
    JournalStore::Lookup kept = JournalStore(system.journal_folder()).find(armband->serial());
    ASSERT_EQ(kept.status, JournalStore::Status::Found) << kept.reason;
    expect_journal_holds(kept.journal, before);
  }
}

// An armband left in its bootloader is taken for the one whose journal names its port; the
// settings of another armband (another serial number) are never written to it: once its
// firmware runs again its serial number stops the run, and the journal stays.
TEST(ResumeInTheBootloader, AnotherArmbandsSettingsAreNeverWrittenBack) {
  SettledArmband band(Model::VX31);
  ASSERT_TRUE(band.served.started) << band.served.error;
  const ScaledSystem& system = band.system;
  auto armband = band.armband;
  Journal theirs;
  theirs.serial = armband->serial() + 1;
  theirs.port_type = static_cast<uint32_t>(armband->port_type());
  theirs.port = 7;
  theirs.stage = "transfer";
  theirs.image_version = "11.00.07";
  theirs.settings.clock.armband_time = static_cast<uint32_t>(real_now());
  theirs.settings.clock.host_time_at_read = real_now();
  theirs.settings.messages = {"Not yours", "", "", "", ""};
  std::string reason;
  ASSERT_TRUE(JournalStore(system.journal_folder()).write(theirs, reason)) << reason;
  const std::string path = system.journal_folder() + format_text("upgrade-%u.journal", theirs.serial);
  armband->restart(true);
  ASSERT_TRUE(eventually([&] { return armband->state() == nv::sim::ArmbandState::Bootloader; }));

  const std::string& output = band.output;
  {
    WizardProcess run({"--resume"}, output);
    EXPECT_EQ(run.wait(), kExitHalted) << read_file(output);
  }
  const std::string said = read_file(output);
  EXPECT_NE(said.find(format_text("has serial number %u; the settings kept in %s are those of the armband with serial "
                                  "number %u and are not written back to it.",
                                  armband->serial(), path.c_str(), theirs.serial)),
            std::string::npos)
      << said;
  EXPECT_EQ(armband->uploads_completed(), 1u) << "an armband in its bootloader gets its firmware all the same";
  EXPECT_EQ(text_param(*armband, "welcomemsg"), band.before.messages[0]);
  JournalStore::Lookup still = JournalStore(system.journal_folder()).find(theirs.serial);
  ASSERT_EQ(still.status, JournalStore::Status::Found) << still.reason;
  EXPECT_EQ(still.journal.settings, theirs.settings);
}

// The wizard killed part way through the transfer leaves the armband in its bootloader
// with its firmware gone; the next run, told so or finding it silent, completes the
// upgrade from the start of the image.
struct LeftInBootloaderCase {
  std::string name;
  Model model;
  nv::sim::FirmwareVersion image;  // the version of the image the wizard carries
  std::vector<std::string> arguments;  // of the second run
  // Holds the first run part way (its answers lost): blocks go too fast to be caught in flight.
  std::optional<nv::sim::BootFault> hold{};
};
void PrintTo(const LeftInBootloaderCase& c, std::ostream* out) { *out << c.name; }

class LeftInBootloader : public ::testing::TestWithParam<LeftInBootloaderCase> {};

TEST_P(LeftInBootloader, NextRunCompletesTheUpgrade) {
  const LeftInBootloaderCase c = GetParam();
  ScaledSystem system;
  auto armband = std::make_shared<VirtualArmband>(options_for(c.model));
  nv::sim::PtyTransport transport(armband, {.port = 7, .device_dir = system.dev()});
  std::string error;
  ASSERT_TRUE(transport.start(&error)) << error;
  const std::string output = system.root() + "/bandwizard.out";
  FirmwareImage carried;
  uint32_t code = 0;
  ASSERT_EQ(load_image_resource(image_id_for_port_type(static_cast<uint32_t>(armband->port_type())), carried, &code), 0);

  if (c.hold) armband->arm_boot_fault(*c.hold);
  {
    WizardProcess first({}, output);
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(eventually([&] { return armband->boot_lines_accepted() >= 300; })) << read_file(output);
    ::kill(first.pid(), SIGKILL);
    EXPECT_EQ(first.wait(), -SIGKILL) << read_file(output);
  }
  armband->clear_boot_faults();
  EXPECT_EQ(armband->uploads_completed(), 0u);
  EXPECT_EQ(armband->state(), nv::sim::ArmbandState::Bootloader);

  WizardProcess second(c.arguments, output);
  EXPECT_EQ(second.wait(), kExitUpgraded) << read_file(output);
  EXPECT_EQ(armband->uploads_completed(), 1u);
  EXPECT_EQ(armband->installed_image(),
            std::vector<uint8_t>(carried.bytes.begin() + kImageHeaderSize, carried.bytes.end()))
      << "the image from its start, once";
  EXPECT_EQ(armband->firmware(), c.image);
  EXPECT_EQ(armband->state(), nv::sim::ArmbandState::Firmware);
}

// One model of each upload protocol (record lines answered one by one; tokens with blocks,
// answered every 16 and held after 320), each told that the armband is in its
// bootloader, and one finding it there.
constexpr nv::sim::BootFault kHeldAfter320Blocks{nv::sim::BootFaultKind::LostAck, 0, 20};
INSTANTIATE_TEST_SUITE_P(
    Protocols, LeftInBootloader,
    ::testing::Values(LeftInBootloaderCase{"MidgeAssumed", Model::Midge, {9, 2, 23}, {"--assume-bootloader"}},
                      LeftInBootloaderCase{"VX31Assumed", Model::VX31, {11, 0, 7}, {"--assume-bootloader"},
                                           kHeldAfter320Blocks},
                      LeftInBootloaderCase{"VX31Silent", Model::VX31, {11, 0, 7}, {}, kHeldAfter320Blocks}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace nv::wizard::test
