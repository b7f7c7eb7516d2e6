// The upgrade wizard's engine: everything the wizard does except drawing. A window (or the
// unattended console mode) drives it like this:
//
//   BoundLibraries libraries;                  // qlusb5, qlcomm5, qlfirmware5 by name
//   Wizard wizard(libraries, my_dialogs, my_notices);   // sets the log "nvupgradewizard.txt"
//   welcome_version_line(wizard)               // "Version 11.00.07" for the welcome page
//   ScanPage scan(wizard);  scan.run();        // the scan: lists ports, fills lines
//   UpgradePage upgrade(wizard);
//   upgrade.activate();                        // posts StartWorker to upgrade.queue()
//   loop on the UI thread: while (auto e = upgrade.queue().try_take()) upgrade.handle(*e);
//                          then redraw from upgrade.view()
//   finish_message_id(wizard)                  // the finish page's text
//
// Threads. The page's handlers (activate, handle, the scan) run on the UI thread. The
// worker runs on its own thread and reaches the page only by posting PageEvents to the
// page's queue; the queue's notify hook tells the UI thread that something is waiting (a
// Qt window emits a signal with a queued connection from it). Message boxes are shown by
// the worker on its own thread through Dialogs and the worker waits until they are closed.
//
// Cancel. While the worker runs the wizard offers no button: an upgrade cannot be cancelled
// half-way without leaving the armband erased or in its bootloader. request_stop() exists
// for closing the program: it ends a run that has not yet begun to change the armband (up
// to the end of the state read) in the halted state; later runs go on to their end.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "norvale/diag/log.h"
#include "norvale/wizard/armband_info.h"
#include "norvale/wizard/bindings.h"
#include "norvale/wizard/firmware_images.h"
#include "norvale/wizard/journal.h"
#include "norvale/wizard/strings.h"

namespace nv::wizard {

// What the worker tells its page, and what the page posts to itself; each is handled on the
// page's own (user-interface) thread, in the order posted.
namespace page_event {
struct StartWorker {};     // posted by the page on activation: starts the worker
struct UpgradeStarted {};  // the worker's first: locks the wizard, shows the run's texts
struct Stage {             // a new stage of the bar
  uint32_t end = 0;        // where it ends, 0-100
  uint32_t text_id = 0;    // the text inside the bar; 0 keeps the current one
};
struct StageProgress {     // how far the current stage has come
  uint32_t percent = 0;    // of the stage; more than 100 counts as 100
};
struct UpgradeDone {};
struct UpgradeHalted {};
}  // namespace page_event

using PageEvent = std::variant<page_event::StartWorker, page_event::UpgradeStarted, page_event::Stage,
                               page_event::StageProgress, page_event::UpgradeDone, page_event::UpgradeHalted>;

// The page's events, first in first out: any thread posts, the page's thread takes them.
class EventQueue {
 public:
  void post(PageEvent event);
  std::optional<PageEvent> try_take();
  // Waits up to ms scaled milliseconds for an event.
  std::optional<PageEvent> wait_take(uint32_t ms);
  // Called after every post, on the posting thread and under the queue's lock, so that once
  // set_notify({}) has returned it is called no more: it must only wake the page's thread
  // (a window: a queued signal), never take or post.
  void set_notify(std::function<void()> notify);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<PageEvent> events_;
  std::function<void()> notify_;
};

enum class MessageIcon { None, Information, Question };

struct MessageBoxRequest {
  uint32_t string_id = 0;  // the table text it was worded from; 0 for a library's error text
  std::string text;        // complete, arguments filled in
  MessageIcon icon = MessageIcon::None;
};

// Message boxes. Called from the worker thread as well as from the UI thread; each returns
// when the user has closed the box.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A box with an OK button.
  virtual void show_message(const MessageBoxRequest& request) = 0;
  // A question with the buttons Yes and No; true for Yes.
  virtual bool ask_yes_no(const MessageBoxRequest& request) = 0;
};

// What a run does when the journal of an earlier run of the same armband is found (see
// journal.h): ask the user, write the kept settings back without asking, or stop before
// anything is changed and leave the journal as it is.
enum class JournalRule { Ask, WriteBack, Stop };

// What the upgrade tells the rest of the computer. The default does nothing.
class SystemNotices {
 public:
  virtual ~SystemNotices() = default;
  // The reboot notice "NVArmbandReboot" for other programs that work with the armband:
  // begin true when the armband is about to be rebooted, false when the run has ended;
  // `tick` is the same for both ends of one run.
  virtual void reboot_notice(bool begin, uint32_t tick) { (void)begin, (void)tick; }
  // The screen saver off while an upgrade runs, on again afterwards.
  virtual void screen_saver(bool enabled) { (void)enabled; }
};

// State of the four buttons. Cancel and Finish share one place: finish shown hides Cancel.
struct ButtonState {
  bool back = false;
  bool next = false;
  bool cancel = false;
  bool finish = false;
};

// The wizard's shared state and the operations several pages use.
class Wizard {
 public:
  Wizard(LibrarySet& libraries, Dialogs& dialogs, SystemNotices& notices, const Strings& strings = english_strings());

  LibrarySet& libraries() { return libraries_; }
  Dialogs& dialogs() { return dialogs_; }
  SystemNotices& notices() { return notices_; }
  const Strings& strings() const { return strings_; }
  std::string text(uint32_t id) const { return strings_.text(id); }
  // The wizard log, "nvupgradewizard.txt" in the temporary folder.
  nv::diag::RotatingLog& log() { return log_; }

  uint32_t port_number() const { return port_number_; }
  // Stores a new port and empties the port type cache.
  void set_port_number(uint32_t port);
  // "\\.\COM<n>"
  std::string port_name() const;
  // The cached port type: asks qlusb5 when the cache is empty. A failed lookup
  // (0xFFFFFFFF) is asked again next time; a binding failure stays cached.
  uint32_t port_type();
  uint32_t cached_port_type() const { return port_type_; }
  void set_cached_port_type(uint32_t type) { port_type_ = type; }

  bool assume_bootloader() const { return assume_bootloader_; }
  void set_assume_bootloader(bool on) { assume_bootloader_ = on; }
  bool failed() const { return failed_; }
  void set_failed(bool failed) { failed_ = failed; }
  bool bluetooth_note() const { return bluetooth_note_; }
  void set_bluetooth_note(bool on) { bluetooth_note_ = on; }
  // Where runs keep what they read until the armband holds it again (the user's state
  // folder, taken when the wizard is made).
  const JournalStore& journals() const { return journals_; }
  JournalRule journal_rule() const { return journal_rule_; }
  void set_journal_rule(JournalRule rule) { journal_rule_ = rule; }
  // False: an armband that already runs the version the wizard carries for it is left as
  // it is (the run ends before anything is changed). The window upgrades it all the same.
  bool upgrade_current() const { return upgrade_current_; }
  void set_upgrade_current(bool on) { upgrade_current_ = on; }

  // An image to upload instead of the one carried for the armband's model (a file the user
  // named); the welcome page and the version listing still show the carried ones.
  void set_upgrade_image(FirmwareImage image) { upgrade_image_ = std::move(image); }
  const std::optional<FirmwareImage>& upgrade_image() const { return upgrade_image_; }

  // Loads an image; a failure shows message 1016 with the platform's code and returns -1.
  int32_t load_image(FirmwareImage& image, ImageSelector selector);
  // Load, then the header's version text; -1 on either failure.
  int32_t image_version(ImageSelector selector, std::string& out);
  // "FIRMWARE_GL24=08.04.17" and the like, for every carried image that reads.
  std::vector<std::string> version_lines();

 private:
  LibrarySet& libraries_;
  Dialogs& dialogs_;
  SystemNotices& notices_;
  const Strings& strings_;
  nv::diag::RotatingLog log_;
  uint32_t port_number_ = 0;
  uint32_t port_type_ = kNoPortType;
  bool assume_bootloader_ = false;
  bool failed_ = false;
  bool bluetooth_note_ = false;
  JournalStore journals_;
  JournalRule journal_rule_ = JournalRule::Ask;
  bool upgrade_current_ = true;
  std::optional<FirmwareImage> upgrade_image_;
};

// The welcome page's version line ("Version 11.00.07"), or nothing when the image of the
// VX31 has no readable version (the line then keeps its template text).
std::optional<std::string> welcome_version_line(Wizard& wizard);

// The battery level (percent) an armband of the port type needs for an upgrade, and the
// message when it has less.
struct BatteryRule {
  uint32_t minimum;
  uint32_t message_id;
};
BatteryRule battery_rule(uint32_t port_type);

// The finish page's message: 125 after a halted run, else 131 with the Bluetooth note,
// else 124.
uint32_t finish_message_id(const Wizard& wizard);

// The version listing mode: the version lines to `output_path` ("wt", nothing written and
// nothing said when it cannot be opened) or, when empty, to the standard output. A file
// that exists and holds anything but such a listing is left as it is: false.
bool write_version_listing(Wizard& wizard, const std::string& output_path);

// The scan page: lists the armband ports and words the result.
class ScanPage {
 public:
  static constexpr uint32_t kPortCapacity = 500;
  struct View {
    std::string message;  // line 1003
    std::string result;   // line 1004
    std::string hint;     // line 1005
    ButtonState buttons;
    std::vector<uint32_t> ports;
    bool scan_failed = false;
  };

  explicit ScanPage(Wizard& wizard) : wizard_(wizard) {}
  // What the page shows when it appears: every button disabled, then run() is due.
  void show();
  // The scan (sleeps 1500 + 500 ms on the calling thread). `on_change` is
  // called after each change of the view, so a window can repaint at once.
  void run(const std::function<void()>& on_change = {});
  const View& view() const { return view_; }

 private:
  Wizard& wizard_;
  View view_;
};

// Steps of the upgrade worker, in the order they run.
enum class WorkerStep {
  Idle,
  Started,
  CheckBattery,
  ReadState,
  BeginRebootNotice,
  FileInit,
  Transfer,
  WaitAfterTransfer,
  FileClear,
  WaitAfterClear,
  Reboot,
  WaitAfterReboot,
  RestoreClock,
  RestoreSettings,
  Finishing,
  Done,
  Halted,
};
const char* step_name(WorkerStep step);

// What became of the journal in a run.
enum class JournalOutcome {
  None,       // none was found, and none was kept: nothing was read, or the run ended
              // before it would have changed the armband
  Kept,       // the run ended with the settings kept in it: the armband lacks them
  Removed,    // the armband holds the settings again; the journal is gone
  Waiting,    // an earlier run's was found and the rule said stop: left as it was
  Refused,    // one was found that cannot be used: left as it was
  NotWritten, // it could not be written, so the run stopped before changing anything
};
const char* journal_outcome_name(JournalOutcome outcome);

// Worker results of the journal's own halts.
enum : int32_t {
  kRunJournalWaiting = -30,
  kRunJournalRefused = -31,
  kRunJournalNotWritten = -32,
  kRunPortUnusable = -33,  // the port cannot be opened at all
  kRunNothingToDo = -34,   // the armband runs the carried version already (upgrade_current off)
  kRunNotTheKeptArmband = -35,  // an armband taken by its port turned out to be another one
};

// The upgrade page and its worker.
class UpgradePage {
 public:
  // What the page shows; changed only by handle() and activate(), on the UI thread.
  struct View {
    uint32_t message_id = 0;  // 0: empty line
    uint32_t note_id = 0;
    uint32_t stage_start = 0;
    uint32_t stage_end = 0;
    uint32_t position = 0;    // 0..100
    uint32_t bar_text_id = 0;  // the text inside the bar
    bool bar_text_visible = false;
    ButtonState buttons{};
    bool screen_saver_off = false;
    bool finished = false;  // done or halted
    bool succeeded = false;
  };

  explicit UpgradePage(Wizard& wizard);
  ~UpgradePage();  // waits for a running worker
  UpgradePage(const UpgradePage&) = delete;
  UpgradePage& operator=(const UpgradePage&) = delete;

  // On activation: forms the port name, binds the record to it, takes the port type and
  // posts StartWorker.
  void activate();
  // Runs the handler of one event (on the UI thread). Returns after its sleeps.
  void handle(const PageEvent& event);
  // Takes and handles every waiting event; `repaint` after each. The count handled.
  size_t drain(const std::function<void(const PageEvent&)>& repaint = {});

  EventQueue& queue() { return queue_; }
  const View& view() const { return view_; }
  ArmbandInfo& armband() { return armband_; }
  Wizard& wizard() { return wizard_; }

  bool worker_running() const { return worker_running_; }
  // Waits for the worker thread to end (returns at once when none runs).
  void join();
  // See the note at the top of this file.
  void request_stop() { stop_requested_ = true; }

  // Run state (read once the worker has ended).
  WorkerStep step() const { return step_; }
  // From the reboot notice to the settings written back: stopping the run now leaves the
  // armband in its bootloader or without its settings (the journal keeps them).
  bool changing_armband() const {
    WorkerStep step = step_;
    return step >= WorkerStep::BeginRebootNotice && step <= WorkerStep::RestoreSettings;
  }
  // The step that failed when the run halted (Idle otherwise).
  WorkerStep halted_in() const { return halted_in_; }
  int32_t worker_result() const { return worker_result_; }
  bool assume_bootloader() const { return assume_bootloader_; }
  bool battery_read() const { return battery_read_; }
  bool state_read() const { return state_read_; }
  uint32_t upgrade_flags() const { return upgrade_flags_; }
  uint32_t port_type() const { return port_type_; }
  const std::string& port_name() const { return port_name_; }
  // The journal this run found or kept (empty when none), what became of it, and whether
  // the run wrote back the settings an earlier run had kept in it.
  const std::string& journal_path() const { return journal_path_; }
  JournalOutcome journal_outcome() const { return journal_outcome_; }
  bool journal_adopted() const { return journal_adopted_; }
  // Why the port could not be opened when that halted the run (empty otherwise).
  const std::string& port_problem() const { return port_problem_; }
  // The armband runs the version the wizard carries and was left as it is (set before
  // UM_UPGRADE_HALTED is posted); the version text.
  bool nothing_to_do() const { return nothing_to_do_; }
  // A resumed upgrade had been finished all but for removing its journal, which went.
  bool already_finished() const { return already_finished_; }
  const std::string& current_version() const { return current_version_; }

  // Tests: called on the worker thread as each step begins.
  void set_step_observer(std::function<void(WorkerStep)> observer) { step_observer_ = std::move(observer); }
  // Tests: make the next worker start fail with this system error code.
  void fail_next_thread_start(int error_code) { fail_thread_start_ = error_code; }

 private:
  friend class UpgradeWorker;
  void on(const page_event::StartWorker&);
  void on(const page_event::UpgradeStarted&);
  void on(const page_event::Stage& stage);
  void on(const page_event::StageProgress& progress);
  void on(const page_event::UpgradeDone&);
  void on(const page_event::UpgradeHalted&);

  Wizard& wizard_;
  EventQueue queue_;
  View view_;
  ArmbandInfo armband_;
  std::unique_ptr<CommApi> comm_;  // the page's own binding for single commands
  std::string port_name_;
  std::thread worker_;
  std::atomic<bool> worker_running_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<WorkerStep> step_{WorkerStep::Idle};
  std::atomic<WorkerStep> halted_in_{WorkerStep::Idle};
  std::atomic<int32_t> worker_result_{0};
  std::function<void(WorkerStep)> step_observer_;
  int fail_thread_start_ = 0;

  // Run state, written by the worker while the UI is locked.
  uint32_t port_type_ = kNoPortType;
  bool assume_bootloader_ = false;
  bool battery_read_ = false;
  bool state_read_ = false;
  uint32_t upgrade_flags_ = 0;
  std::string journal_path_;
  JournalOutcome journal_outcome_ = JournalOutcome::None;
  bool journal_adopted_ = false;
  std::string port_problem_;
  std::atomic<bool> nothing_to_do_{false};
  std::atomic<bool> already_finished_{false};
  std::string current_version_;
};

}  // namespace nv::wizard
