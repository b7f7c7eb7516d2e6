#include <algorithm>
#include <system_error>

#include "norvale/platform/clock.h"
#include "norvale/upgrade.h"
#include "norvale/usb.h"
#include "norvale/wizard/engine.h"

namespace nv::wizard {
namespace {

constexpr uint32_t kWaitLimitMs = 30000;
constexpr uint32_t kClockLocation = 462;
constexpr uint32_t kSettingsLocation = 408;
// How far an armband's clock may be from the kept one moved on by the time that passed
// and still count as written back (the reading itself takes a while).
constexpr int64_t kClockSlackSeconds = 120;

// The step a journal names; Idle for a name no step has.
WorkerStep step_named(std::string_view name) {
  for (int s = static_cast<int>(WorkerStep::Idle); s <= static_cast<int>(WorkerStep::Halted); ++s)
    if (name == step_name(static_cast<WorkerStep>(s))) return static_cast<WorkerStep>(s);
  return WorkerStep::Idle;
}

// True when the armband's settings `now` are the `kept` ones, its clock moved on by the
// time that passed since they were kept.
bool holds_kept_settings(const ArmbandSettings& now, const ArmbandSettings& kept) {
  if (now.capabilities != kept.capabilities || now.transient != kept.transient || now.messages != kept.messages ||
      now.reminders != kept.reminders || now.clock.zone != kept.clock.zone)
    return false;
  if ((kept.capabilities & capability::kZoneChange) && (now.clock.zone_change_at != kept.clock.zone_change_at ||
                                                         now.clock.zone_after_change != kept.clock.zone_after_change))
    return false;
  int64_t passed = now.clock.host_time_at_read - kept.clock.host_time_at_read;
  int64_t expected = static_cast<int64_t>(kept.clock.armband_time) + passed;
  int64_t off = static_cast<int64_t>(now.clock.armband_time) - expected;
  return off <= kClockSlackSeconds && off >= -kClockSlackSeconds;
}

}  // namespace

BatteryRule battery_rule(uint32_t port_type) {
  switch (port_type) {
    case NV_PORT_TYPE_GL24: return {40, text_id::kBatteryLowReplace};
    case NV_PORT_TYPE_VX35:
    case NV_PORT_TYPE_VX31: return {0, text_id::kBatteryLowCharge};
    default: return {25, text_id::kBatteryLowCharge};
  }
}

const char* journal_outcome_name(JournalOutcome outcome) {
  switch (outcome) {
    case JournalOutcome::None: return "none";
    case JournalOutcome::Kept: return "kept";
    case JournalOutcome::Removed: return "removed";
    case JournalOutcome::Waiting: return "waiting";
    case JournalOutcome::Refused: return "refused";
    case JournalOutcome::NotWritten: return "not-written";
  }
  return "?";
}

const char* step_name(WorkerStep step) {
  switch (step) {
    case WorkerStep::Idle: return "idle";
    case WorkerStep::Started: return "started";
    case WorkerStep::CheckBattery: return "check-battery";
    case WorkerStep::ReadState: return "read-state";
    case WorkerStep::BeginRebootNotice: return "reboot-notice";
    case WorkerStep::FileInit: return "file-init";
    case WorkerStep::Transfer: return "transfer";
    case WorkerStep::WaitAfterTransfer: return "wait-after-transfer";
    case WorkerStep::FileClear: return "file-clear";
    case WorkerStep::WaitAfterClear: return "wait-after-clear";
    case WorkerStep::Reboot: return "reboot";
    case WorkerStep::WaitAfterReboot: return "wait-after-reboot";
    case WorkerStep::RestoreClock: return "restore-clock";
    case WorkerStep::RestoreSettings: return "restore-settings";
    case WorkerStep::Finishing: return "finishing";
    case WorkerStep::Done: return "done";
    case WorkerStep::Halted: return "halted";
  }
  return "?";
}

// The worker: every step of one upgrade in a fixed order. It changes nothing of the page
// but its run state and reaches the page's view only through posted events.
class UpgradeWorker {
 public:
  explicit UpgradeWorker(UpgradePage& page) : page_(page), wizard_(page.wizard_), log_(wizard_.log()) {}

  int32_t run() {
    int32_t result = steps();
    if (notice_started_) wizard_.notices().reboot_notice(false, notice_tick_);
    if (result != 0) page_.halted_in_ = page_.step_.load();
    page_.step_ = result == 0 ? WorkerStep::Done : WorkerStep::Halted;
    return result;
  }

 private:
  void enter(WorkerStep step) {
    page_.step_ = step;
    if (journal_kept_) note_stage(step);
    if (page_.step_observer_) page_.step_observer_(step);
  }
  void stage(uint32_t end, uint32_t text) { page_.queue_.post(page_event::Stage{end, text}); }
  void progress(uint32_t percent) { page_.queue_.post(page_event::StageProgress{percent}); }
  void box(uint32_t id, std::string text, MessageIcon icon = MessageIcon::None) {
    wizard_.dialogs().show_message({id, std::move(text), icon});
  }
  int32_t halt(int32_t result) {
    if (journal_kept_) {
      page_.journal_outcome_ = JournalOutcome::Kept;
      log_.log("The armband's settings stay kept in %s; the next upgrade of this armband offers to write them back.\n",
               page_.journal_path_.c_str());
    }
    page_.queue_.post(page_event::UpgradeHalted{});
    return result;
  }

  int32_t steps() {
    enter(WorkerStep::Started);
    page_.journal_path_.clear();
    page_.journal_outcome_ = JournalOutcome::None;
    page_.journal_adopted_ = false;
    page_.port_problem_.clear();
    page_.nothing_to_do_ = false;
    page_.already_finished_ = false;
    page_.queue_.post(page_event::UpgradeStarted{});
    page_.assume_bootloader_ = wizard_.assume_bootloader();

    enter(WorkerStep::CheckBattery);
    stage(2, text_id::kCheckingBattery);
    if (page_.stop_requested_) return halt(-1);
    if (int32_t rc = check_battery()) return halt(rc);

    enter(WorkerStep::ReadState);
    stage(8, text_id::kCheckingBattery);
    if (page_.stop_requested_) return halt(-1);
    if (int32_t rc = read_state()) return halt(rc);
    if (page_.stop_requested_) return halt(-1);
    if (page_.already_finished_) {
      // Resumed, and nothing was left to do: the earlier run got to its end but for
      // removing the journal.
      drop_journal();
      page_.queue_.post(page_event::UpgradeDone{});
      return 0;
    }
    // An armband whose settings an earlier run kept still needs them back.
    if (!wizard_.upgrade_current() && !page_.journal_adopted_ && runs_carried_version()) {
      page_.nothing_to_do_ = true;
      return halt(kRunNothingToDo);
    }
    // What was read is kept before the first step that changes the armband.
    if (int32_t rc = keep_journal()) return halt(rc);

    enter(WorkerStep::BeginRebootNotice);
    notice_tick_ = static_cast<uint32_t>(nv::platform::tick_ms());
    notice_started_ = true;
    wizard_.notices().reboot_notice(true, notice_tick_);

    // A resumed run goes on from where the earlier one left the armband.
    if (due(WorkerStep::FileInit)) {
      enter(WorkerStep::FileInit);
      stage(10, text_id::kClearing);
      if (!page_.assume_bootloader_) send("file init", false);
      progress(100);
      nv::platform::sleep_ms(500);
    }

    if (due(WorkerStep::Transfer)) {
      enter(WorkerStep::Transfer);
      stage(70, text_id::kTransferring);
      if (int32_t rc = transfer()) return halt(rc);
    }

    if (due(WorkerStep::WaitAfterTransfer)) {
      enter(WorkerStep::WaitAfterTransfer);
      progress(100);
      stage(76, text_id::kTransferring);
      wait_for_armband();
      progress(100);
      nv::platform::sleep_ms(500);
    }

    if (due(WorkerStep::FileClear)) {
      enter(WorkerStep::FileClear);
      stage(82, text_id::kClearing);
      if (int32_t rc = send("file clear", true)) return halt(rc);

      enter(WorkerStep::WaitAfterClear);
      wait_for_armband();
      progress(100);
      nv::platform::sleep_ms(500);
    }

    if (due(WorkerStep::Reboot)) {
      enter(WorkerStep::Reboot);
      stage(92, text_id::kRebooting);
      if (int32_t rc = reboot()) return halt(rc);

      enter(WorkerStep::WaitAfterReboot);
      wait_for_armband();
      progress(100);
      nv::platform::sleep_ms(500);
    }

    enter(WorkerStep::RestoreClock);
    stage(100, text_id::kSettingClock);
    if (int32_t rc = same_armband()) return halt(rc);
    if (int32_t rc = restore_clock()) return halt(rc);

    enter(WorkerStep::RestoreSettings);
    progress(10);
    if (int32_t rc = restore_settings()) return halt(rc);
    drop_journal();

    enter(WorkerStep::Finishing);
    progress(80);
    nv::platform::sleep_ms(1000);
    progress(100);
    page_.queue_.post(page_event::UpgradeDone{});
    return 0;
  }

  int32_t check_battery() {
    if (page_.assume_bootloader_) {
      if (int32_t unusable = check_port()) return unusable;
      return take_port_journal();
    }
    ArmbandInfo& info = page_.armband_;
    uint32_t level = 0;
    int32_t rc = info.battery_level(level);
    if (rc == kInfoNoAnswer) {
      if (int32_t unusable = check_port()) return unusable;
      page_.assume_bootloader_ = true;
      log_.log("Could not get battery level, assuming armband is in bootloader mode, proceeding...\n");
      return take_port_journal();
    }
    if (rc != 0) {
      log_.log("Could not determine battery level, rc=%d\n%s\n", rc, info.error_text().c_str());
      return rc;
    }
    BatteryRule rule = battery_rule(page_.port_type_);
    if (level < rule.minimum) {
      box(rule.message_id, wizard_.text(rule.message_id), MessageIcon::Information);
      log_.log("Battery level %u%%\n", level);
      return -1;
    }
    page_.battery_read_ = true;
    return 0;
  }

  // A port that cannot be opened at all is no armband in its bootloader: taking it for one
  // would go on to a transfer that cannot work. Without qlcomm5 nothing was tried.
  int32_t check_port() {
    if (page_.armband_.library_result() == kBindFailed) return 0;
    std::string why = wizard_.libraries().port_problem(page_.port_name_);
    if (why.empty()) return 0;
    log_.log("The port %s cannot be opened: %s\n", page_.port_name_.c_str(), why.c_str());
    // In the platform's words, as nvcmd gives them (no table text of its own).
    box(0, "The armband's port cannot be opened, so the upgrade stops before anything is changed.\r\n" + why);
    page_.port_problem_ = std::move(why);
    return kRunPortUnusable;
  }

  int32_t read_state() {
    progress(20);
    if (page_.assume_bootloader_) return 0;
    ArmbandInfo& info = page_.armband_;
    // An earlier run of this armband that did not finish may have kept what it read, the
    // clock too: an armband left without one cannot even be asked for it.
    bool adopted = false;
    if (int32_t rc = take_journal(adopted)) return rc;
    int32_t rc = adopted ? 0 : info.read_clock();
    if (rc == kInfoNoAnswer) {
      if (int32_t unusable = check_port()) return unusable;
      page_.assume_bootloader_ = true;
      log_.log("Could not get version, assuming armband is in bootloader mode, proceeding...\n");
      return take_port_journal();
    }
    if (rc != 0) {
      log_.log("Could not determine armband clock, rc=%d\n%s\n", rc, info.error_text().c_str());
      return rc;
    }
    wizard_.set_bluetooth_note(info.bluetooth_note());
    progress(40);
    rc = adopted ? 0 : info.read_settings();
    if (rc != 0) {
      log_.log("Could not determine armband state, rc=%d\n%s\n", rc, info.error_text().c_str());
      return rc;
    }
    page_.state_read_ = true;
    parse::Version version;
    uint32_t serial = 0;
    if (info.firmware_version(version) == 0 && info.serial_number(serial) == 0 && version.major == 9 &&
        version.minor == 2 && version.build == 22)
      page_.upgrade_flags_ |= 1;
    progress(100);
    return 0;
  }

  // True when the armband answered with the version of the image the wizard carries for it.
  bool runs_carried_version() {
    parse::Version running, carried;
    std::string text, error;
    if (page_.assume_bootloader_ || page_.armband_.firmware_version(running) != 0) return false;
    // The image this run would upload: the one the user named, else the one carried.
    FirmwareImage image;
    uint32_t code = 0;
    if (wizard_.upgrade_image())
      image = *wizard_.upgrade_image();
    else if (load_image_resource(image_id_for_port_type(page_.port_type_), image, &code) != 0)
      return false;
    if (image_version(image, text) != 0 || !parse::version(("image: " + text).c_str(), carried, error) ||
        !(running == carried))
      return false;
    page_.current_version_ = text;
    log_.log("The armband already runs firmware %s, the version it would get; it is left as it is.\n",
             text.c_str());
    return true;
  }

  // One text command through the page's own binding; `loud` shows a failure in a box.
  int32_t send(const char* command, bool loud) {
    if (!page_.comm_) page_.comm_ = wizard_.libraries().comm();
    std::string reply;
    int32_t rc = page_.comm_->send_command(page_.port_name_, command, reply);
    if (rc >= 0) return 0;
    const std::string& error = page_.comm_->error_text();
    if (loud) box(0, error);
    log_.log("'%s' failed: %s\n", command, error.c_str());
    return rc;
  }

  int32_t transfer() {
    FirmwareImage image;
    if (wizard_.load_image(image, ImageSelector::by_port_type()) != 0) return -1;
    UploadProgress report = [this](int32_t percent) { progress(static_cast<uint32_t>(std::clamp(percent, 0, 100))); };
    std::unique_ptr<FirmwareApi> firmware = wizard_.libraries().firmware();
    int32_t rc = firmware->upload(page_.upgrade_flags_, page_.port_name_, report, image.bytes.data(),
                                  static_cast<uint32_t>(image.bytes.size()));
    if (rc == 0) return 0;
    uint32_t message = text_id::kTransferFailed;
    if (rc == NV_UPGRADE_TRANSFER_FAILED && !page_.battery_read_)
      message = page_.port_type_ == NV_PORT_TYPE_GL24 ? text_id::kTransferFailedBatteryReplace
                                                      : text_id::kTransferFailedBatteryCharge;
    box(message, wizard_.text(message));
    log_.log("%s\n", firmware->error_text().c_str());
    return rc;
  }

  int32_t wait_for_armband() {
    uint64_t start = nv::platform::tick_ms();
    for (;;) {
      if (send("noop", false) == 0) return 0;
      uint64_t elapsed = nv::platform::tick_ms() - start;
      progress(static_cast<uint32_t>(elapsed * 100 / kWaitLimitMs > 100 ? 100 : elapsed * 100 / kWaitLimitMs));
      nv::platform::sleep_ms(1000);
      if (nv::platform::tick_ms() - start >= kWaitLimitMs) return -1;
    }
  }

  int32_t reboot() {
    if (page_.port_type_ == NV_PORT_TYPE_GL24) return send("reboot", true);
    std::unique_ptr<FirmwareApi> firmware = wizard_.libraries().firmware();
    return firmware->restart(page_.upgrade_flags_, page_.port_name_);
  }

  int32_t restore_clock() {
    int32_t rc = page_.armband_.restore_clock();
    if (rc == 0 || rc == kInfoBadReply) return 0;
    restore_failed(kClockLocation, rc);
    return rc;
  }

  int32_t restore_settings() {
    progress(20);
    if (page_.state_read_) {
      int32_t rc = page_.armband_.restore_settings();
      if (rc != 0) {
        restore_failed(kSettingsLocation, rc);
        return rc;
      }
    }
    progress(100);
    return 0;
  }

  // Message 1027 with its location; when the journal keeps what the armband now lacks,
  // the box and the log name it and say where it is kept.
  void restore_failed(uint32_t location, int32_t rc) {
    std::string text =
        format_text(wizard_.text(text_id::kCommunicationError).c_str(), static_cast<int>(location), rc);
    const std::string unwritten = page_.armband_.unwritten_settings();
    if (journal_kept_ && !unwritten.empty()) {
      log_.log("%s\nSettings not written back: %s\n", page_.armband_.error_text().c_str(), unwritten.c_str());
      text += "\r\n\r\n" + format_text(wizard_.text(text_id::kSettingsNotWrittenBack).c_str(), unwritten.c_str(),
                                         page_.journal_path_.c_str());
    }
    box(text_id::kCommunicationError, text);
  }

  // Looks for the journal of an earlier run of this armband and follows the wizard's rule
  // for it: `adopted` when its settings are to be written back instead of the armband's.
  int32_t take_journal(bool& adopted) {
    ArmbandInfo& info = page_.armband_;
    uint32_t serial = 0;
    // Not identified: the clock read that follows meets the same failure and handles it.
    if (info.serial_number(serial) != 0) return 0;
    JournalStore::Lookup found = wizard_.journals().find(serial);
    page_.journal_path_ = found.path;
    bool write_back = false;
    if (int32_t rc = follow_rule(found, write_back)) return rc;
    if (!write_back) return 0;
    if (int32_t rc = resume_point(found.journal)) return rc;
    adopt(std::move(found.journal));
    adopted = true;
    return 0;
  }

  // An armband that does not answer cannot say who it is: the journal of the armband last
  // upgraded on this port is the one it may be. Whether it is, the armband says once it
  // runs its firmware again (same_armband), before anything is written back.
  int32_t take_port_journal() {
    JournalStore::Lookup found = wizard_.journals().find_for_port(wizard_.port_number());
    if (found.status != JournalStore::Status::Found) return 0;
    if (found.journal.port_type != page_.port_type_) {
      log_.log("The settings kept in %s are of a %s; the armband on this port is no such armband.\n",
               found.path.c_str(), model_name(found.journal.port_type));
      return 0;
    }
    page_.journal_path_ = found.path;
    if (wizard_.journal_rule() == JournalRule::Stop) {
      // Not known to be that armband until it answers: it gets its firmware back, and the
      // journal waits for a run told to write it back.
      page_.journal_outcome_ = JournalOutcome::Waiting;
      log_.log("Settings of an earlier upgrade of the armband on this port are kept in %s; they are not written "
               "back by this run.\n",
               found.path.c_str());
      return 0;
    }
    bool write_back = false;
    if (int32_t rc = follow_rule(found, write_back)) return rc;
    if (!write_back) return 0;
    log_.log("The armband is taken for the one with serial number %u, whose upgrade on this port did not finish.\n",
             found.journal.serial);
    identity_unchecked_ = true;
    adopt(std::move(found.journal));
    return 0;
  }

  // The wizard's rule for a journal found: `write_back` when its settings go back.
  int32_t follow_rule(const JournalStore::Lookup& found, bool& write_back) {
    switch (found.status) {
      case JournalStore::Status::None:
        return 0;
      case JournalStore::Status::Refused:
        page_.journal_outcome_ = JournalOutcome::Refused;
        log_.log("The journal of an earlier upgrade cannot be used: %s\n", found.reason.c_str());
        box(text_id::kJournalUnusable, format_text(wizard_.text(text_id::kJournalUnusable).c_str(),
                                                   found.reason.c_str(), found.path.c_str()));
        return kRunJournalRefused;
      case JournalStore::Status::Found:
        break;
    }
    switch (wizard_.journal_rule()) {
      case JournalRule::Ask:
        write_back = wizard_.dialogs().ask_yes_no(
            {text_id::kJournalQuestion, wizard_.text(text_id::kJournalQuestion), MessageIcon::Question});
        break;
      case JournalRule::WriteBack:
        write_back = true;
        break;
      case JournalRule::Stop:
        page_.journal_outcome_ = JournalOutcome::Waiting;
        log_.log("Settings of an earlier upgrade of this armband are kept in %s; stopping before anything is "
                 "changed.\n",
                 found.path.c_str());
        return kRunJournalWaiting;
    }
    if (!write_back) {
      // The user's choice: this run's reading replaces the journal once it is kept.
      log_.log("The settings kept in %s are discarded; the armband's own are carried across.\n", found.path.c_str());
      return 0;
    }
    log_.log("Writing back the settings kept in %s (the earlier run reached '%s').\n", found.path.c_str(),
             found.journal.stage.c_str());
    return 0;
  }

  // The kept settings replace what the armband holds now, which the earlier run erased.
  void adopt(Journal journal) {
    page_.armband_.adopt_settings(journal.settings);
    journal_ = std::move(journal);
    page_.journal_adopted_ = true;
    page_.state_read_ = true;
    journal_kept_ = true;  // by the earlier run, and there it stays until written back
  }

  // Where a resumed run starts. An armband that already runs the image the earlier run
  // uploaded needs no second transfer, only the steps after it; one that also holds the
  // kept settings needs nothing but the journal removed.
  int32_t resume_point(const Journal& journal) {
    WorkerStep reached = step_named(journal.stage);
    parse::Version running, uploaded;
    std::string error;
    if (reached < WorkerStep::Transfer || page_.armband_.firmware_version(running) != 0 ||
        !parse::version(("image: " + journal.image_version).c_str(), uploaded, error) || !(running == uploaded))
      return 0;
    // The clock last: an armband that lost it may not even answer for it.
    ArmbandInfo& info = page_.armband_;
    if (info.read_settings() == 0 && info.settings().messages == journal.settings.messages &&
        info.settings().reminders == journal.settings.reminders && info.read_clock() == 0 &&
        holds_kept_settings(info.settings(), journal.settings)) {
      log_.log("The armband runs firmware %s and holds the settings kept in %s: the upgrade was finished.\n",
               journal.image_version.c_str(), page_.journal_path_.c_str());
      page_.already_finished_ = true;
      page_.current_version_ = journal.image_version;
      return 0;
    }
    resume_at_ = reached <= WorkerStep::FileClear  ? WorkerStep::FileClear
                 : reached <= WorkerStep::Reboot ? WorkerStep::Reboot
                                                  : WorkerStep::RestoreClock;
    log_.log("The armband runs firmware %s already; the upgrade goes on with step '%s'.\n",
             journal.image_version.c_str(), step_name(resume_at_));
    return 0;
  }

  // Settings taken by the port go back only to the armband they were read from.
  int32_t same_armband() {
    if (!identity_unchecked_) return 0;
    uint32_t serial = 0;
    int32_t rc = page_.armband_.serial_number(serial);
    if (rc == 0 && serial == journal_.serial) {
      identity_unchecked_ = false;
      return 0;
    }
    std::string text =
        rc != 0 ? format_text("The armband on %s does not say its serial number, so the settings kept in %s "
                              "(of the armband with serial number %u) are not written back to it.",
                              page_.port_name_.c_str(), page_.journal_path_.c_str(), journal_.serial)
                : format_text("The armband on %s has serial number %u; the settings kept in %s are those of the "
                              "armband with serial number %u and are not written back to it.",
                              page_.port_name_.c_str(), serial, page_.journal_path_.c_str(), journal_.serial);
    log_.log("%s\n", text.c_str());
    box(0, text);
    return rc != 0 ? rc : kRunNotTheKeptArmband;
  }

  // Writes the journal of this run (or the earlier run's it writes back) before the
  // armband is changed; a run that cannot keep what it read stops here.
  int32_t keep_journal() {
    if (!page_.state_read_) return 0;  // nothing was read, so nothing can be lost
    ArmbandInfo& info = page_.armband_;
    if (page_.journal_adopted_) {
      // The steps still due go on from the stage the earlier run reached.
      if (resume_at_ == WorkerStep::Idle) journal_.stage = step_name(WorkerStep::ReadState);
    } else {
      journal_ = Journal{};
      info.serial_number(journal_.serial);
      info.firmware_version(journal_.firmware);
      journal_.port_type = page_.port_type_;
      journal_.image_id = image_id_for_port_type(page_.port_type_);
      FirmwareImage image;
      uint32_t code = 0;
      if (load_image_resource(journal_.image_id, image, &code) == 0) image_version(image, journal_.image_version);
      journal_.settings = info.settings();
      journal_.stage = step_name(WorkerStep::ReadState);
    }
    journal_.port = wizard_.port_number();
    const JournalStore& store = wizard_.journals();
    page_.journal_path_ = store.path_for(journal_.serial);
    std::string reason;
    if (!store.write(journal_, reason)) {
      page_.journal_outcome_ = JournalOutcome::NotWritten;
      log_.log("Could not keep the armband's settings: %s\n", reason.c_str());
      box(text_id::kJournalNotWritten, format_text(wizard_.text(text_id::kJournalNotWritten).c_str(), reason.c_str()));
      return kRunJournalNotWritten;
    }
    journal_kept_ = true;
    return 0;
  }

  // The journal says how far the run has come; a failed update leaves the last one, which
  // still holds every setting.
  void note_stage(WorkerStep step) {
    if (step < resume_at_) return;  // a resumed run's first steps: the earlier run got further
    journal_.stage = step_name(step);
    std::string reason;
    if (!wizard_.journals().write(journal_, reason)) log_.log("Could not update the journal: %s\n", reason.c_str());
  }

  // The armband holds the settings again.
  void drop_journal() {
    if (!journal_kept_) return;
    journal_kept_ = false;
    page_.journal_outcome_ = JournalOutcome::Removed;
    std::string reason;
    if (!wizard_.journals().remove(journal_.serial, reason)) log_.log("%s\n", reason.c_str());
  }

  UpgradePage& page_;
  Wizard& wizard_;
  nv::diag::RotatingLog& log_;
  bool notice_started_ = false;
  uint32_t notice_tick_ = 0;
  Journal journal_;
  bool journal_kept_ = false;  // written, and the armband does not hold it all again yet
  // A resumed run begins with this step (and the reboot notice); Idle: from the start.
  WorkerStep resume_at_ = WorkerStep::Idle;
  bool identity_unchecked_ = false;  // the journal was taken by the port, not the serial number

  bool due(WorkerStep step) const { return step >= resume_at_; }
};

// ---------------------------------------------------------------------------------------
// UpgradePage

UpgradePage::UpgradePage(Wizard& wizard) : wizard_(wizard), armband_(wizard.libraries()) {}

UpgradePage::~UpgradePage() { join(); }

void UpgradePage::join() {
  if (worker_.joinable()) worker_.join();
}

void UpgradePage::activate() {
  port_name_ = wizard_.port_name();
  armband_.set_port_name(port_name_);
  port_type_ = wizard_.port_type();
  view_.message_id = 0;
  queue_.post(page_event::StartWorker{});
}

void UpgradePage::on(const page_event::StartWorker&) {
  join();  // a previous run has ended by now: its end event was handled
  int error = fail_thread_start_;
  fail_thread_start_ = 0;
  if (!error) {
    try {
      worker_running_ = true;
      worker_ = std::thread([this] {
        UpgradeWorker worker(*this);
        worker_result_ = worker.run();
        worker_running_ = false;
      });
      return;
    } catch (const std::system_error& e) {
      error = e.code().value();
    }
  }
  worker_running_ = false;
  std::string text = format_text("Could not start worker thread, error %d.", error);
  wizard_.dialogs().show_message({0, text, MessageIcon::None});
  wizard_.log().log("%s", text.c_str());
  worker_result_ = -1;
  halted_in_ = WorkerStep::Started;
  step_ = WorkerStep::Halted;
  on(page_event::UpgradeHalted{});
}

void UpgradePage::handle(const PageEvent& event) {
  std::visit([this](const auto& e) { on(e); }, event);
}

void UpgradePage::on(const page_event::UpgradeStarted&) {
  view_.buttons = ButtonState{};
  view_.message_id = text_id::kUpgradeInProgress;
  view_.note_id = text_id::kDoNotDisturb;
  view_.stage_start = view_.stage_end = 0;
  view_.position = 0;
  view_.bar_text_visible = true;
  view_.finished = view_.succeeded = false;
  view_.screen_saver_off = true;
  wizard_.notices().screen_saver(false);
}

void UpgradePage::on(const page_event::Stage& stage) {
  view_.stage_start = view_.stage_end;
  view_.stage_end = stage.end;
  if (stage.text_id != 0) view_.bar_text_id = stage.text_id;
  view_.position = view_.stage_start;
  nv::platform::sleep_ms(250);
}

void UpgradePage::on(const page_event::StageProgress& progress) {
  uint32_t p = progress.percent > 100 ? 100 : progress.percent;
  // The bar never steps back within a stage: the last stage reports 100 when the
  // settings are written and then 80 and 100 again while it finishes.
  uint32_t position = view_.stage_start + (view_.stage_end - view_.stage_start) * p / 100;
  if (position > view_.position) view_.position = position;
}

void UpgradePage::on(const page_event::UpgradeDone&) {
  wizard_.set_failed(false);
  queue_.post(page_event::Stage{100, text_id::kDone});
  queue_.post(page_event::StageProgress{100});
  view_.message_id = text_id::kUpgradeCompleted;
  view_.note_id = text_id::kClickNextToContinue;
  view_.buttons = ButtonState{false, true, false, false};
  view_.finished = view_.succeeded = true;
  view_.screen_saver_off = false;
  wizard_.notices().screen_saver(true);
}

void UpgradePage::on(const page_event::UpgradeHalted&) {
  wizard_.set_failed(true);
  view_.message_id = text_id::kUpgradeHalted;
  view_.note_id = text_id::kClickNextToContinue;
  view_.bar_text_visible = false;
  view_.buttons = ButtonState{false, true, false, false};
  view_.finished = true;
  view_.succeeded = false;
  if (view_.screen_saver_off) wizard_.notices().screen_saver(true);
  view_.screen_saver_off = false;
}

size_t UpgradePage::drain(const std::function<void(const PageEvent&)>& repaint) {
  size_t n = 0;
  while (auto event = queue_.try_take()) {
    handle(*event);
    if (repaint) repaint(*event);
    ++n;
  }
  return n;
}

}  // namespace nv::wizard
