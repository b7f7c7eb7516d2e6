// The upgrade worker's sequence against in-process stand-ins for the libraries: the order
// of commands and calls, the stages and progress a window sees, message boxes and log
// entries of every way a run can end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine_fixture.h"
#include "fake_libraries.h"

namespace nv::wizard::test {
namespace {

// Shared fixture for the worker tests: one set of fake libraries, recording dialogs and notices, a
// wizard over them and the upgrade page that runs the worker. Tests that need a second run, or one
// built differently, construct their own objects locally instead of reusing these.
class WorkerTest : public ::testing::Test {
 protected:
  // Every test starts with a fresh wizard log and port number 7, so log text found later comes
  // from this test's run.
  void SetUp() override {
    // A hundredfold: the 30 s waits take 0.3 s.
    nv::platform::set_time_scale_for_tests(100);
    log_path_ = fresh_wizard_log();
    wizard_.set_port_number(7);
  }
  // Scale 0 is set back after each test so the speed-up does not carry into tests that set no
  // scale of their own.
  void TearDown() override { nv::platform::set_time_scale_for_tests(0); }

  FakeArmband& band() { return libs_.band; }
  // drive runs the page through its worker and returns the events the page handled, in order. The
  // stage and progress checks read that list.
  std::vector<PageEvent> run() { return drive(page_); }
  std::string log() { return read_file(log_path_); }
  // Exact-match search over a snapshot of the fake armband's recorded calls.
  bool called(const std::string& call) {
    auto calls = band().calls_copy();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  // Index of a call, or -1.
  long index_of(const std::string& call) {
    auto calls = band().calls_copy();
    auto it = std::find(calls.begin(), calls.end(), call);
    // The first occurrence counts. A call that was never made gives -1, which orders before any
    // call that was made.
    return it == calls.end() ? -1 : it - calls.begin();
  }

  // Members are built in declaration order. wizard_ must stay below the libraries, dialogs and
  // notices it is given, and page_ must stay below wizard_.
  FakeLibraries libs_;
  RecordingDialogs dialogs_;
  RecordingNotices notices_;
  Wizard wizard_{libs_, dialogs_, notices_};
  UpgradePage page_{wizard_};
  std::string log_path_;
};

// A run with no failures. A clean run ends Done with result 0 and a completed message. The bar is
// full, only Next is enabled, no message box appears and the log stays empty.
TEST_F(WorkerTest, FullRunKeepsClockAndSettings) {
  int64_t host_now = 1000;
  page_.armband().set_host_clock([&] { return host_now; });
  // Worked clock example: the host clock reads 1000 when the armband clock is read, and the upload
  // moves it to 1095. The clock is then written back as the armband's reading, 1700000000 as the
  // vanishing test checks, plus those 95 s: 1700000095.
  band().on_upload = [&] { host_now += 95; };  // the upgrade takes 95 s on the computer's clock
  auto handled = run();

  EXPECT_EQ(page_.step(), WorkerStep::Done);
  EXPECT_EQ(page_.worker_result(), 0);
  EXPECT_FALSE(wizard_.failed());
  EXPECT_TRUE(page_.view().succeeded);
  EXPECT_EQ(page_.view().message_id, text_id::kUpgradeCompleted);
  EXPECT_EQ(page_.view().position, 100u);
  EXPECT_EQ(page_.view().bar_text_id, text_id::kDone);
  EXPECT_TRUE(page_.view().buttons.next);
  EXPECT_FALSE(page_.view().buttons.back || page_.view().buttons.cancel);
  EXPECT_TRUE(dialogs_.boxes().empty());
  EXPECT_EQ(log(), "");

  // The stages a window sees, in order, with their texts.
  std::vector<std::pair<uint32_t, uint32_t>> stages;
  // Collects only Stage events, as (end, text id) pairs. Progress events in between are ignored
  // here.
  for (const PageEvent& e : handled)
    if (auto* stage = std::get_if<page_event::Stage>(&e)) stages.emplace_back(stage->end, stage->text_id);
  // Stage ends climb from 2 to 100 and never fall. The final two stages both end at 100 and differ
  // only in their text id.
  std::vector<std::pair<uint32_t, uint32_t>> want = {{2, 1025}, {8, 1025},  {10, 135}, {70, 136}, {76, 136},
                                                     {82, 135}, {92, 139},  {100, 140}, {100, 134}};
  EXPECT_EQ(stages, want);
  // The first event handled is the request to start the worker and the second is the
  // upgrade-started notice, both before any stage.
  EXPECT_TRUE(std::holds_alternative<page_event::StartWorker>(handled.front()));
  EXPECT_TRUE(std::holds_alternative<page_event::UpgradeStarted>(handled[1]));

  // Upload progress reaches the page between the transfer stage and the next one.
  auto transfer = std::find_if(handled.begin(), handled.end(), [](const PageEvent& e) {
    auto* stage = std::get_if<page_event::Stage>(&e);
    return stage && stage->end == 70;
  });
  ASSERT_NE(transfer, handled.end());
  // The event right after the transfer stage must be upload progress, and its first report is 0
  // percent.
  auto* first_progress = std::get_if<page_event::StageProgress>(&transfer[1]);
  ASSERT_NE(first_progress, nullptr);
  EXPECT_EQ(first_progress->percent, 0u);

  // The commands in their order, and the settings written back as they were read.
  EXPECT_EQ(index_of("get version"), 1);  // after the port type lookup
  // Reminder 5 is read before file init. The chain that follows pins file init, upload, file clear
  // and restart in that order.
  EXPECT_LT(index_of("remind 5 gettext"), index_of("file init"));
  EXPECT_LT(index_of("file init"), index_of("upload(0,400,4b)"));
  EXPECT_LT(index_of("upload(0,400,4b)"), index_of("file clear"));
  EXPECT_LT(index_of("file clear"), index_of("restart(0)"));
  // With the default port type the armband is restarted through the library call, not the text
  // reboot command.
  EXPECT_FALSE(called("reboot"));
  // sets records the writes back in order. The clock and time-zone change come first, then the
  // transient settings, the message erase, five messages and six reminders. Empty texts go out as
  // "\x01", as the journal test builds them.
  std::vector<std::string> sets = band().sets;
  std::vector<std::string> want_sets = {
      "set epoch 1700000095 -300",
      "set timezonechange 1800000000 -240",
      "transient set 3 1 2",
      "transient set 4 0 0",
      "file msgerase",
      "set welcomemsg Hi Ann",
      "set stepgoalmsg Walk more",
      "set eegoalmsg \x01",
      "set modgoalmsg Move",
      "set viggoalmsg Go",
      "remind 0 settext Pills",
      "remind 1 settext \x01",
      "remind 2 settext Walk",
      "remind 3 settext \x01",
      "remind 4 settext \x01",
      "remind 5 settext Sleep",
  };
  EXPECT_EQ(sets, want_sets);

  // Reboot notice begun and ended with one tick; the screen saver off for the run. (The
  // worker's notices and the page's screen saver calls run on two threads.)
  std::vector<std::string> reboot, saver;
  // A prefix test on "saver" splits the events by source, since the two threads may interleave
  // them.
  for (const std::string& e : notices_.events) (e.rfind("saver", 0) == 0 ? saver : reboot).push_back(e);
  EXPECT_EQ(saver, (std::vector<std::string>{"saver-off", "saver-on"}));
  ASSERT_EQ(reboot.size(), 2u);
  EXPECT_EQ(reboot[0].rfind("reboot-begin:", 0), 0u);
  // The end event must carry the same value after its first colon as the begin event.
  EXPECT_EQ(reboot[1], "reboot-end:" + reboot[0].substr(reboot[0].find(':') + 1));
  // The Bluetooth capability without 0x80 asks for the pairing note.
  EXPECT_TRUE(wizard_.bluetooth_note());
  EXPECT_EQ(finish_message_id(wizard_), text_id::kFinishSuccessBluetooth);
}

TEST_F(WorkerTest, ArmbandThatDoesNotAnswerIsTakenToBeInItsBootloader) {
  // Failing all four identification commands with -2 makes the worker skip the battery check and
  // state reading. It still uploads and clears.
  for (const char* c : {"get version", "get capabilities", "get battery", "get serial"}) band().fail[c] = -2;
  run();
  EXPECT_EQ(page_.step(), WorkerStep::Done);
  EXPECT_TRUE(page_.assume_bootloader());
  EXPECT_FALSE(page_.battery_read());
  EXPECT_FALSE(page_.state_read());
  EXPECT_FALSE(called("file init"));
  EXPECT_FALSE(called("get epoch"));
  EXPECT_TRUE(called("upload(0,400,4b)"));
  EXPECT_TRUE(called("file clear"));
  // Nothing was read, so nothing is written back, and the clock error text explains why the clock
  // stays unset.
  EXPECT_TRUE(band().sets.empty()) << "nothing written back, clock left unset";
  EXPECT_EQ(page_.armband().error_text(), "Armband clock did not have valid value, leaving it un-set.");
  EXPECT_NE(log().find("Could not get battery level, assuming armband is in bootloader mode, proceeding...\n"),
            std::string::npos);
  // An armband taken to be in its bootloader finishes with the plain success message, not the
  // Bluetooth variant.
  EXPECT_EQ(finish_message_id(wizard_), text_id::kFinishSuccess);
}

TEST_F(WorkerTest, PreferenceSkipsEverythingBeforeTheUpload) {
  // With the preference set, no identification is attempted: the upload is the first command after
  // the port type lookup, and nothing is logged.
  wizard_.set_assume_bootloader(true);
  run();
  EXPECT_EQ(page_.step(), WorkerStep::Done);
  auto calls = band().calls_copy();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "port-type");
  EXPECT_EQ(calls[1], "upload(0,400,4b)");
  EXPECT_EQ(log(), "");
}

TEST_F(WorkerTest, BatteryMinimumPerPortType) {
  // Each case gives a port type, a battery level, whether it passes and, if not, the expected box
  // id. From the table: type 2 needs at least 40 and type 4 at least 25. Types 8 and 16 pass even
  // at 0. The unlisted type 0xFFFFFFF0 fails at 24 with the same box id 1031 as type 4.
  struct Case {
    uint32_t type;
    uint32_t level;
    bool passes;
    uint32_t message;
  } cases[] = {
      {2, 40, true, 0},  {2, 39, false, 1026}, {4, 25, true, 0},       {4, 24, false, 1031},
      {8, 0, true, 0},   {16, 0, true, 0},     {0xFFFFFFF0, 24, false, 1031},
  };
  // Each case builds its own libraries, dialogs, wizard and page, so no state crosses cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " level " << c.level);
    FakeLibraries libs;
    libs.band.port_type = c.type;
    libs.band.battery = c.level;
    libs.band.upload_result = -4;  // stop at the transfer: the battery check is what counts
    RecordingDialogs dialogs;
    RecordingNotices notices;
    Wizard wizard(libs, dialogs, notices);
    wizard.set_port_number(3);
    UpgradePage page(wizard);
    // The returned path is not kept; the log is read back below from the temp folder by its file
    // name.
    fresh_wizard_log();
    drive(page);
    EXPECT_EQ(page.battery_read(), c.passes);
    EXPECT_EQ(page.step(), WorkerStep::Halted);
    // A passing level lets the run go on past the identification commands, so more than five calls
    // are recorded.
    if (c.passes) {
      EXPECT_TRUE(libs.band.calls_copy().size() > 5);
      continue;
    }
    // A failing level gives exactly one information box and logs the level, for example ": Battery
    // level 39%" for the type 2 case.
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].string_id, c.message);
    EXPECT_EQ(dialogs.boxes()[0].icon, MessageIcon::Information);
    EXPECT_NE(read_file(nv::platform::temp_dir() + "nvupgradewizard.txt")
                  .find(format_text(": Battery level %u%%\n", c.level)),
              std::string::npos);
    // The run stopped before any upload call.
    EXPECT_FALSE(libs.band.calls_copy().back().rfind("upload", 0) == 0);
  }
}

TEST_F(WorkerTest, Firmware9_2_22GoesThroughTheExEntryPoints) {
  // Version 9.02.22 sets upgrade flag 1, which appears as the first argument of both upload and
  // restart. One step lower, 9.02.21 keeps 0.
  band().version = "9.02.22";
  // Port type 4 comes through the wizard's cached value here and through the fake below. Both runs
  // produce the upload with 300 as its second argument.
  wizard_.set_cached_port_type(4);
  run();
  EXPECT_EQ(page_.upgrade_flags(), 1u);
  EXPECT_TRUE(called("upload(1,300,4b)"));
  EXPECT_TRUE(called("restart(1)"));

  FakeLibraries libs;
  libs.band.version = "9.02.21";
  libs.band.port_type = 4;
  Wizard wizard(libs, dialogs_, notices_);
  UpgradePage page(wizard);
  drive(page);
  auto calls = libs.band.calls_copy();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "upload(0,300,4b)"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "restart(0)"), calls.end());
}

TEST_F(WorkerTest, PortType2RebootsWithTheTextCommand) {
  // Port type 2 is restarted by the text reboot command instead of restart. Battery 90 clears its
  // minimum of 40.
  band().port_type = 2;
  band().battery = 90;
  run();
  EXPECT_EQ(page_.step(), WorkerStep::Done);
  EXPECT_TRUE(called("reboot"));
  EXPECT_FALSE(called("restart(0)"));
  EXPECT_TRUE(called("upload(0,300,4b)"));
}

TEST_F(WorkerTest, FailingFileInitDoesNotStopTheRun) {
  // A failing file init is only logged with its error code, and the run still completes.
  band().fail["file init"] = -1;
  run();
  EXPECT_EQ(page_.step(), WorkerStep::Done);
  EXPECT_TRUE(dialogs_.boxes().empty()) << "sent quietly";
  EXPECT_NE(log().find("'file init' failed: Error sending command to armband, error code -1.\n"), std::string::npos);
}

TEST_F(WorkerTest, UploadFailureMessages) {
  // Each case gives a port type, whether identification was answered, the upload result and the
  // expected box id. An unanswered identification gives 1034 for type 16 and 1028 for type 2. An
  // armband that answered gets 1029 whatever its type, and a -2 result also gives 1029.
  struct Case {
    uint32_t type;
    bool answers_identification;
    int32_t result;
    uint32_t message;
  } cases[] = {
      {16, false, -4, 1034}, {2, false, -4, 1028}, {16, true, -4, 1029}, {2, true, -4, 1029}, {4, false, -2, 1029},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " result " << c.result);
    FakeLibraries libs;
    libs.band.port_type = c.type;
    libs.band.upload_result = c.result;
    // Failing every identification command makes the worker assume the bootloader, which changes
    // the box chosen.
    if (!c.answers_identification)
      for (const char* cmd : {"get version", "get capabilities", "get battery", "get serial"}) libs.band.fail[cmd] = -2;
    RecordingDialogs dialogs;
    Wizard wizard(libs, dialogs, notices_);
    UpgradePage page(wizard);
    std::string path = fresh_wizard_log();
    drive(page);
    EXPECT_EQ(page.step(), WorkerStep::Halted);
    // The upload's own result becomes the worker result and appears in the log line with the
    // library's name.
    EXPECT_EQ(page.worker_result(), c.result);
    EXPECT_TRUE(wizard.failed());
    EXPECT_EQ(page.view().message_id, text_id::kUpgradeHalted);
    EXPECT_EQ(dialogs.ids(), std::vector<uint32_t>{c.message});
    EXPECT_NE(read_file(path).find(format_text("qlfirmware5.dll::doUpgrade() returned error code %d, 0.\n", c.result)),
              std::string::npos);
    auto calls = libs.band.calls_copy();
    // No file clear is sent after a failed upload.
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "file clear"), calls.end());
  }
}

TEST_F(WorkerTest, ArmbandThatNeverComesBackCostsThirtySecondsPerWait) {
  // With 1000 noop failures the armband does not come back during the run. file clear then fails
  // with -2, so the run halts there.
  band().noop_failures = 1000;
  band().fail["file clear"] = -2;
  uint64_t start = nv::platform::tick_ms();
  run();
  uint64_t elapsed = nv::platform::tick_ms() - start;
  EXPECT_EQ(page_.step(), WorkerStep::Halted);
  // The bounds are in the same milliseconds as the waits: at least one 30 s wait ran, and not a
  // second one.
  EXPECT_GE(elapsed, 30000u);
  EXPECT_LT(elapsed, 60000u) << "only the wait after the transfer ran";
  auto boxes = dialogs_.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Could not communicate with the Armband, error code -2.");
  EXPECT_NE(log().find("'file clear' failed: Could not communicate with the Armband, error code -2.\n"),
            std::string::npos);
  // The reboot notice still ends.
  EXPECT_EQ(notices_.events.size(), 4u);
}

TEST_F(WorkerTest, RestoreFailuresNameTheirLocation) {
  // The host clock returns 0 throughout, so the clock is written back unchanged as 1700000000, and
  // that write is the one refused. The box names location 462.
  band().fail["set epoch 1700000000 -300"] = -1;
  page_.armband().set_host_clock([] { return 0; });
  run();
  EXPECT_EQ(page_.step(), WorkerStep::Halted);
  ASSERT_EQ(dialogs_.boxes().size(), 1u);
  EXPECT_NE(dialogs_.boxes()[0].text.find("(rc=462,-3)"), std::string::npos);

  FakeLibraries libs;
  // Here the message erase is refused instead, and the box names location 408.
  libs.band.fail["file msgerase"] = -1;
  RecordingDialogs dialogs;
  Wizard wizard(libs, dialogs, notices_);
  UpgradePage page(wizard);
  drive(page);
  EXPECT_EQ(page.step(), WorkerStep::Halted);
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_NE(dialogs.boxes()[0].text.find("(rc=408,-3)"), std::string::npos);
}

TEST_F(WorkerTest, UnreadableStateHaltsWithItsLogEntry) {
  // Each case replaces one reply and expects the log text it produces. A nullptr log marks a reply
  // that must not halt the run.
  struct Case {
    const char* command;
    std::string reply;
    const char* log;
  } cases[] = {
      {"get battery", "Battery: unknown", "Could not determine battery level, rc=-4\n170: ParseBattery invalid input"},
      {"get epoch", "There have been 0 seconds", "Could not determine armband clock, rc=-4\n315: invalid input"},
      // A reply with percent signs reaches the log unchanged.
      {"get battery", "Battery: %s %n 100%%", "rc=-4\n170: ParseBattery invalid input: Battery: %s %n 100%%\n"},
      {"transient get", "", nullptr},  // an empty transient list is fine
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    FakeLibraries libs;
    libs.band.replace[c.command] = c.reply;
    RecordingDialogs dialogs;
    Wizard wizard(libs, dialogs, notices_);
    UpgradePage page(wizard);
    std::string path = fresh_wizard_log();
    drive(page);
    if (!c.log) {
      EXPECT_EQ(page.step(), WorkerStep::Done);
      continue;
    }
    // Unreadable state halts the run without any box; the reason appears only in the log.
    EXPECT_EQ(page.step(), WorkerStep::Halted);
    EXPECT_TRUE(dialogs.boxes().empty()) << "only logged";
    EXPECT_NE(read_file(path).find(c.log), std::string::npos);
  }
  FakeLibraries libs;
  libs.band.fail["remind 3 gettext"] = -1;  // a failed entry ends the batch
  Wizard wizard(libs, dialogs_, notices_);
  UpgradePage page(wizard);
  std::string path = fresh_wizard_log();
  drive(page);
  EXPECT_EQ(page.step(), WorkerStep::Halted);
  // A failed reminder read yields the state error with -3.
  EXPECT_NE(read_file(path).find("Could not determine armband state, rc=-3\n"), std::string::npos);
}

// The armband disappears (cable pulled) as each step begins: the run ends halted, in time,
// and what was read stays in the record.
TEST_F(WorkerTest, PortVanishingAtEachStep) {
  // The steps are listed in run order. The observer drops the armband when the chosen step begins.
  const WorkerStep steps[] = {WorkerStep::CheckBattery, WorkerStep::ReadState,        WorkerStep::FileInit,
                              WorkerStep::Transfer,     WorkerStep::WaitAfterTransfer, WorkerStep::FileClear,
                              WorkerStep::Reboot,       WorkerStep::RestoreClock,      WorkerStep::RestoreSettings};
  for (WorkerStep at : steps) {
    SCOPED_TRACE(step_name(at));
    FakeLibraries libs;
    RecordingDialogs dialogs;
    Wizard wizard(libs, dialogs, notices_);
    UpgradePage page(wizard);
    // The fake is changed under its own mutex because the worker may be using it at the same
    // moment.
    page.set_step_observer([&](WorkerStep s) {
      if (s != at) return;
      std::lock_guard<std::mutex> lock(libs.band.mutex);
      libs.band.answers = false;
      libs.band.upload_result = -4;
      libs.band.restart_result = -5;
    });
    uint64_t start = nv::platform::tick_ms();
    drive(page);
    EXPECT_EQ(page.step(), WorkerStep::Halted);
    // The run may take at most four 30 s waits plus 10 s, under 130000 ms.
    EXPECT_LT(nv::platform::tick_ms() - start, 4 * 30000u + 10000u);
    EXPECT_TRUE(wizard.failed());
    // This relies on WorkerStep's order: for steps after ReadState, the page still holds the
    // record read earlier.
    if (at > WorkerStep::ReadState) {
      EXPECT_EQ(page.armband().saved_clock().armband_time, 1700000000u);
      EXPECT_EQ(page.armband().messages()[0], "Hi Ann");
      EXPECT_EQ(page.armband().transient_lines().size(), 2u);
    }
  }
}

TEST_F(WorkerTest, WorkerThatCannotStart) {
  // The next thread start fails with error 11. The box and the log both show that number, and the
  // page shows the halted message.
  page_.fail_next_thread_start(11);
  run();
  EXPECT_EQ(page_.step(), WorkerStep::Halted);
  EXPECT_TRUE(wizard_.failed());
  ASSERT_EQ(dialogs_.boxes().size(), 1u);
  EXPECT_EQ(dialogs_.boxes()[0].text, "Could not start worker thread, error 11.");
  EXPECT_NE(log().find("Could not start worker thread, error 11."), std::string::npos);
  EXPECT_EQ(page_.view().message_id, text_id::kUpgradeHalted);
}

TEST_F(WorkerTest, StopBeforeTheArmbandIsChanged) {
  page_.set_step_observer([&](WorkerStep s) {
    // Stop is requested from the observer as ReadState begins, before anything on the armband has
    // been changed.
    if (s == WorkerStep::ReadState) page_.request_stop();
  });
  run();
  EXPECT_EQ(page_.step(), WorkerStep::Halted);
  EXPECT_FALSE(called("file init"));
  EXPECT_FALSE(called("upload(0,400,4b)"));
  EXPECT_TRUE(notices_.events.size() == 2u) << "no reboot notice, screen saver back on";
}

// The journal of a run: written before "file init", told each step, and gone once the
// armband holds the settings again; a run that halts after the armband was changed keeps
// it and says so in the log.
TEST_F(WorkerTest, JournalKeptFromTheFirstChangeUntilTheSettingsAreBack) {
  // 123456 is the serial the fake armband reports by default, and the journal file is named after
  // it.
  const std::string path = libs_.state.journal_folder() + "upgrade-123456.journal";
  std::vector<std::string> stages;
  // Records each step together with the stage the stored journal holds at that moment, or "-" when
  // there is none.
  page_.set_step_observer([&](WorkerStep step) {
    JournalStore::Lookup found = wizard_.journals().find(123456);
    stages.push_back(std::string(step_name(step)) + ":" +
                     (found.status == JournalStore::Status::Found ? found.journal.stage : "-"));
  });
  run();
  ASSERT_EQ(page_.step(), WorkerStep::Done);
  // The journal appears at the reboot notice, before file init, and its stage follows each step up
  // to restore-settings. By finishing it is gone.
  EXPECT_EQ(stages, (std::vector<std::string>{
                        "started:-", "check-battery:-", "read-state:-", "reboot-notice:reboot-notice",
                        "file-init:file-init", "transfer:transfer", "wait-after-transfer:wait-after-transfer",
                        "file-clear:file-clear", "wait-after-clear:wait-after-clear", "reboot:reboot",
                        "wait-after-reboot:wait-after-reboot", "restore-clock:restore-clock",
                        "restore-settings:restore-settings", "finishing:-"}));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(page_.journal_outcome(), JournalOutcome::Removed);
  EXPECT_EQ(log(), "");

  // Halted in the upload: what was read stays kept.
  FakeLibraries libs;
  // A failed upload halts in Transfer and keeps the journal at stage transfer. The journal holds
  // the read settings, port type 16, firmware 11.0.7 and the image details.
  libs.band.upload_result = -4;
  RecordingDialogs dialogs;
  Wizard wizard(libs, dialogs, notices_);
  UpgradePage page(wizard);
  std::string log_path = fresh_wizard_log();
  drive(page);
  ASSERT_EQ(page.halted_in(), WorkerStep::Transfer);
  EXPECT_EQ(page.journal_outcome(), JournalOutcome::Kept);
  JournalStore::Lookup kept = wizard.journals().find(123456);
  ASSERT_EQ(kept.status, JournalStore::Status::Found) << kept.reason;
  EXPECT_EQ(kept.journal.stage, "transfer");
  EXPECT_EQ(kept.journal.settings, page.armband().settings());
  EXPECT_EQ(kept.journal.settings.messages[0], "Hi Ann");
  EXPECT_EQ(kept.journal.port_type, 16u);
  EXPECT_EQ(kept.journal.firmware, (parse::Version{11, 0, 7}));
  EXPECT_EQ(kept.journal.image_id, image_id::kVx31);
  EXPECT_EQ(kept.journal.image_version, "11.00.07");
  EXPECT_NE(read_file(log_path).find("The armband's settings stay kept in " + libs.state.journal_folder() +
                                     "upgrade-123456.journal; the next upgrade of this armband offers to write them "
                                     "back.\n"),
            std::string::npos);

  // Halted before anything was changed: nothing was at risk, nothing is kept.
  FakeLibraries low;
  // Battery 10 is below the 40 that port type 2 needs, so the run halts in CheckBattery before any
  // journal exists.
  low.band.port_type = 2;
  low.band.battery = 10;
  Wizard low_wizard(low, dialogs, notices_);
  UpgradePage low_page(low_wizard);
  drive(low_page);
  EXPECT_EQ(low_page.halted_in(), WorkerStep::CheckBattery);
  EXPECT_EQ(low_wizard.journals().find(123456).status, JournalStore::Status::None);
}

// The write-back stops at the first command the armband refuses: the box and the log
// name every setting it did not get back, from that one on, and where they are kept; the
// next run, told yes, writes them all back from the journal.
TEST_F(WorkerTest, RefusedWriteBackNamesWhatIsMissingAndTheNextRunBringsItBack) {
  // The full list of message settings that a refusal at or before the message erase leaves
  // unwritten.
  const std::string all = "welcomemsg, stepgoalmsg, eegoalmsg, modgoalmsg, viggoalmsg, reminders 0-5";
  // Each case refuses one command, and unwritten lists everything from that command on. For
  // example, refusing "remind 3 settext" leaves reminders 3-5. Refusing the time-zone change also
  // names the transient settings and all messages, and halts in RestoreClock.
  struct Case {
    std::string refused;
    WorkerStep halted_in;
    std::string unwritten;
  } cases[] = {
      {"set stepgoalmsg Walk more", WorkerStep::RestoreSettings,
       "stepgoalmsg, eegoalmsg, modgoalmsg, viggoalmsg, reminders 0-5"},
      {"file msgerase", WorkerStep::RestoreSettings, all},
      {"remind 3 settext \x01", WorkerStep::RestoreSettings, "reminders 3-5"},
      {"remind 5 settext Sleep", WorkerStep::RestoreSettings, "reminder 5"},
      {"transient set 4 0 0", WorkerStep::RestoreSettings, "transient settings, " + all},
      {"set timezonechange 1800000000 -240", WorkerStep::RestoreClock, "time-zone change, transient settings, " + all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    FakeLibraries libs;
    libs.band.fail[c.refused] = -1;
    // A default fake holds the same values the run's armband started with, so it serves as the
    // expected reading.
    const FakeArmband read = {};  // what the armband held when it was read
    RecordingDialogs dialogs;
    Wizard wizard(libs, dialogs, notices_);
    UpgradePage page(wizard);
    page.armband().set_host_clock([] { return 0; });
    std::string log_path = fresh_wizard_log();
    drive(page);
    ASSERT_EQ(page.step(), WorkerStep::Halted);
    EXPECT_EQ(page.halted_in(), c.halted_in) << step_name(page.halted_in());
    const std::string path = libs.state.journal_folder() + "upgrade-123456.journal";
    // Clock failures are reported at location 462 and settings failures at 408.
    const uint32_t location = c.halted_in == WorkerStep::RestoreClock ? 462 : 408;
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    // The box joins the communication error to the list of unwritten settings with the journal
    // path, separated by a blank line.
    EXPECT_EQ(dialogs.boxes()[0].text,
              format_text(wizard.text(text_id::kCommunicationError).c_str(), location, -3) + "\r\n\r\n" +
                  format_text(wizard.text(text_id::kSettingsNotWrittenBack).c_str(), c.unwritten.c_str(), path.c_str()));
    EXPECT_NE(read_file(log_path).find("Error sending command to armband, error code -1.\nSettings not written back: " +
                                       c.unwritten + "\n"),
              std::string::npos)
        << read_file(log_path);

    // The armband now holds other things; the next run is asked and told yes.
    libs.band.fail.clear();
    libs.band.sets.clear();
    libs.band.params["welcomemsg"] = "stale";
    libs.band.reminders = {"stale", "stale", "stale", "stale", "stale", "stale"};
    libs.band.epoch = 5;  // no clock: it could not even be read
    RecordingDialogs next_dialogs;
    next_dialogs.answer = true;
    Wizard next(libs, next_dialogs, notices_);
    UpgradePage next_page(next);
    // The first run's host clock read 0 and this one reads 100, so the expected epoch is the kept
    // 1700000000 advanced by 100: 1700000100.
    next_page.armband().set_host_clock([] { return 100; });
    drive(next_page);
    ASSERT_EQ(next_page.step(), WorkerStep::Done) << step_name(next_page.halted_in());
    ASSERT_EQ(next_dialogs.boxes().size(), 1u);
    EXPECT_EQ(next_dialogs.boxes()[0].string_id, text_id::kJournalQuestion);
    EXPECT_EQ(next_dialogs.boxes()[0].icon, MessageIcon::Question);
    EXPECT_TRUE(next_page.journal_adopted());
    std::vector<std::string> want = {"set epoch 1700000100 -300", "set timezonechange 1800000000 -240"};
    // Expected sets, in order: clock, time-zone change, transient lines, erase, messages by name,
    // then reminders, with empty texts as "\x01".
    for (const std::string& line : read.transient) want.push_back(line);
    want.push_back("file msgerase");
    for (const char* name : kMessageNames) {
      const std::string& text = read.params.at(name);
      want.push_back(format_text("set %s %s", name, text.empty() ? "\x01" : text.c_str()));
    }
    for (size_t i = 0; i < read.reminders.size(); ++i)
      want.push_back(format_text("remind %zu settext %s", i, read.reminders[i].empty() ? "\x01" : read.reminders[i].c_str()));
    EXPECT_EQ(libs.band.sets, want);
    auto calls = libs.band.calls_copy();
    // get epoch appears once across both runs: the adopted journal supplies the clock instead of a
    // new reading.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "get epoch"), 1) << "asked only by the first run";
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// Told no, the run carries the armband's own settings across, and its journal replaces the
// earlier one.
TEST_F(WorkerTest, KeptSettingsDiscardedWhenTheUserSaysNo) {
  // The fixture's run halts in the upload and keeps a journal. The second run shares libs_ and so
  // finds it.
  band().upload_result = -4;
  run();
  ASSERT_EQ(page_.journal_outcome(), JournalOutcome::Kept);
  band().upload_result = 0;
  band().params["welcomemsg"] = "Changed";
  RecordingDialogs dialogs;
  dialogs.answer = false;
  Wizard wizard(libs_, dialogs, notices_);
  UpgradePage page(wizard);
  // At Transfer the stored journal already holds this run's reading of "Changed".
  page.set_step_observer([&](WorkerStep step) {
    if (step != WorkerStep::Transfer) return;
    JournalStore::Lookup found = wizard.journals().find(123456);
    EXPECT_EQ(found.journal.settings.messages[0], "Changed") << "this run's reading replaced the kept one";
  });
  drive(page);
  EXPECT_EQ(page.step(), WorkerStep::Done);
  EXPECT_EQ(dialogs.ids(), std::vector<uint32_t>{text_id::kJournalQuestion});
  EXPECT_FALSE(page.journal_adopted());
  // Told no, the run writes back the armband's current welcome message and logs that the kept
  // settings were discarded. The journal is gone after the run.
  EXPECT_NE(std::find(band().sets.begin(), band().sets.end(), "set welcomemsg Changed"), band().sets.end());
  EXPECT_NE(log().find("are discarded; the armband's own are carried across.\n"), std::string::npos) << log();
  EXPECT_EQ(wizard.journals().find(123456).status, JournalStore::Status::None);
}

// A journal under the armband's name that cannot be used stops the run before it asks
// anything else of the armband or changes it, and stays for the user to look at.
TEST_F(WorkerTest, UnusableJournalStopsTheRunBeforeAnythingChanges) {
  // A valid journal for serial 999 is the source of the truncated case and also serves whole as
  // the journal of another armband.
  Journal other;
  other.serial = 999;
  const std::string of_another_armband = format_journal(other);
  // Each case writes its text at the armband's journal path and expects that reason in the box.
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  } cases[] = {
      {"truncated", of_another_armband.substr(0, 40), "truncated: the journal does not end with its last line"},
      {"of another version", "norvale upgrade journal 1\nend\n", "a journal of version 1; this wizard reads version 2"},
      {"garbage", "\x89PNG\r\n", "not an upgrade journal"},
      {"of another armband", of_another_armband, "holds the settings of another armband (serial number 999)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLibraries libs;
    const std::string path = libs.state.journal_folder() + "upgrade-123456.journal";
    std::filesystem::create_directories(libs.state.journal_folder());
    std::ofstream(path, std::ios::binary) << c.text;
    RecordingDialogs dialogs;
    // The answer is yes, but no question is asked: the only box is the unusable-journal one.
    dialogs.answer = true;
    Wizard wizard(libs, dialogs, notices_);
    UpgradePage page(wizard);
    std::string log_path = fresh_wizard_log();
    drive(page);
    EXPECT_EQ(page.halted_in(), WorkerStep::ReadState);
    EXPECT_EQ(page.worker_result(), kRunJournalRefused);
    EXPECT_EQ(page.journal_outcome(), JournalOutcome::Refused);
    ASSERT_EQ(dialogs.ids(), std::vector<uint32_t>{text_id::kJournalUnusable});
    const std::string text = dialogs.boxes()[0].text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_NE(text.find("move the file " + path + " away."), std::string::npos) << text;
    EXPECT_NE(read_file(log_path).find("The journal of an earlier upgrade cannot be used: "), std::string::npos);
    // Only the port type lookup and the four identification commands reached the armband.
    EXPECT_EQ(libs.band.calls_copy(),
              (std::vector<std::string>{"port-type", "get version", "get capabilities", "get battery", "get serial"}));
    // The file is left byte for byte as it was written.
    EXPECT_EQ(read_file(path), c.text);
  }
}

// Nowhere to keep what was read: the run stops before it changes anything.
TEST_F(WorkerTest, JournalThatCannotBeWrittenStopsTheRun) {
  // A plain file is created at the state folder's path, so the journal folder cannot be created
  // under it.
  std::ofstream(libs_.state.path()) << "a file where the state folder belongs";
  run();
  EXPECT_EQ(page_.halted_in(), WorkerStep::ReadState);
  EXPECT_EQ(page_.worker_result(), kRunJournalNotWritten);
  EXPECT_EQ(page_.journal_outcome(), JournalOutcome::NotWritten);
  ASSERT_EQ(dialogs_.ids(), std::vector<uint32_t>{text_id::kJournalNotWritten});
  EXPECT_NE(dialogs_.boxes()[0].text.find("cannot create"), std::string::npos) << dialogs_.boxes()[0].text;
  EXPECT_FALSE(called("file init"));
  EXPECT_FALSE(called("upload(0,400,4b)"));
  // Both the box and the log carry the cannot-create reason, and no change reached the armband.
  EXPECT_NE(log().find("Could not keep the armband's settings: cannot create "), std::string::npos) << log();
}

// Each upload reports its progress to the page that runs it, also while another page of
// the same program uploads at the same time.
TEST(UploadProgress, ReachesThePageThatRunsTheUpload) {
  // The scale is set by hand because this test has no fixture, and it is reset at the end.
  nv::platform::set_time_scale_for_tests(100);
  struct Run {
    FakeLibraries libs;
    RecordingDialogs dialogs;
    RecordingNotices notices;
    Wizard wizard{libs, dialogs, notices};
    UpgradePage page{wizard};
    std::vector<PageEvent> handled;
  };
  // Two complete runs, each with its own fakes. The second is driven on its own thread.
  Run runs[2];
  // Neither upload reports before both have begun.
  std::mutex mutex;
  std::condition_variable both;
  int uploading = 0;
  for (Run& run : runs) {
    run.wizard.set_port_number(7);
    // Each upload counts itself, then waits up to a minute until both uploads have begun, so the
    // two transfers overlap.
    run.libs.band.on_upload = [&] {
      std::unique_lock<std::mutex> lock(mutex);
      ++uploading;
      both.notify_all();
      both.wait_for(lock, std::chrono::minutes(1), [&] { return uploading == 2; });
    };
  }
  runs[1].libs.band.serial = 654321;  // a journal of its own
  std::thread second([&] { runs[1].handled = drive(runs[1].page); });
  runs[0].handled = drive(runs[0].page);
  second.join();
  EXPECT_EQ(uploading, 2);
  for (Run& run : runs) {
    // What the bar was told during the transfer stage: the upload's own reports, then the
    // worker's 100 once it is over.
    std::vector<uint32_t> transfer;
    bool in_transfer = false;
    for (const PageEvent& e : run.handled) {
      // Tracks whether the latest Stage ended at 70 and collects progress while it did.
      if (auto* stage = std::get_if<page_event::Stage>(&e)) in_transfer = stage->end == 70;
      auto* progress = std::get_if<page_event::StageProgress>(&e);
      if (progress && in_transfer) transfer.push_back(progress->percent);
    }
    // Expected: five reports from the fake's upload, 0 to 100 in steps of 25, then the worker's
    // own 100. A report that reached the other page would break this sequence.
    EXPECT_EQ(transfer, (std::vector<uint32_t>{0, 25, 50, 75, 100, 100})) << run.libs.band.serial;
    EXPECT_EQ(run.page.step(), WorkerStep::Done);
  }
  nv::platform::set_time_scale_for_tests(0);
}

TEST(UpgradePageView, StageAndProgressArithmetic) {
  nv::platform::set_time_scale_for_tests(1000);
  FakeLibraries libs;
  RecordingDialogs dialogs;
  RecordingNotices notices;
  Wizard wizard(libs, dialogs, notices);
  UpgradePage page(wizard);
  // UpgradeStarted sets the in-progress message and the do-not-disturb note.
  page.handle(page_event::UpgradeStarted{});
  EXPECT_EQ(page.view().message_id, text_id::kUpgradeInProgress);
  EXPECT_EQ(page.view().note_id, text_id::kDoNotDisturb);
  page.handle(page_event::Stage{10, 135});
  // A stage runs from the previous stage's end to its own. Stage 70 after Stage 10 therefore
  // starts at 10, with the bar at 10.
  page.handle(page_event::Stage{70, 136});
  EXPECT_EQ(page.view().stage_start, 10u);
  EXPECT_EQ(page.view().position, 10u);
  page.handle(page_event::StageProgress{33});
  EXPECT_EQ(page.view().position, 29u);  // 10 + 60 * 33 / 100, rounded down
  // Stage 76 runs from 70 to 76.
  page.handle(page_event::Stage{76, 0});
  EXPECT_EQ(page.view().bar_text_id, 136u) << "a stage without text keeps the old one";
  // 250 is treated as 100: 70 + 6 * 100 / 100 = 76.
  page.handle(page_event::StageProgress{250});
  EXPECT_EQ(page.view().position, 76u) << "progress beyond 100 stays in the stage";
  // Never backwards within a stage (the last one reports 100, then 80 and 100 again).
  page.handle(page_event::Stage{100, 134});
  page.handle(page_event::StageProgress{100});
  // After 100 the bar is at 100. A report of 80 would give 76 + 24 * 80 / 100 = 95, but the
  // position stays at 100.
  page.handle(page_event::StageProgress{80});
  EXPECT_EQ(page.view().position, 100u);
  // A stage from 100 to 100 leaves the bar at 100.
  page.handle(page_event::Stage{100, 0});
  EXPECT_EQ(page.view().position, 100u);
  // Halting hides the bar text and enables Next.
  page.handle(page_event::UpgradeHalted{});
  EXPECT_FALSE(page.view().bar_text_visible);
  EXPECT_TRUE(page.view().buttons.next);
  nv::platform::set_time_scale_for_tests(0);
}

}  // namespace
}  // namespace nv::wizard::test
