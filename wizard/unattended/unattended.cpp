/*
 * Runs the armband firmware upgrade without a window and reports it on a stream, as plain text or
 * as one JSON object per line. unattended_main parses the flags and calls run_unattended.
 * run_unattended sets up a Wizard and takes the port from --port or from the scan page. It then
 * drives the upgrade page's events until its worker ends, reports what became of the kept
 * settings, and returns the finish page's exit status. Message boxes go through ConsoleDialogs to
 * the same Printer. During the upgrade, interruptions are polled between events, and a second one
 * is needed once the armband is being changed.
 */
#include "norvale/wizard/unattended.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>

#include "norvale/platform/clock.h"
#include "norvale/platform/stop_requests.h"
#include "norvale/platform/port_name.h"
#include "norvale/platform/user_language.h"
#include "norvale/wizard/engine.h"
#include "norvale/wizard/string_tables.h"

namespace nv::wizard {
namespace {

using nlohmann::json;

// A second interruption within this many (scaled) ms of the first stops a run that is
// changing the armband.
constexpr uint64_t kSecondInterruptionMs = 5000;

// Where the run's lines go: plain text for people, or JSON lines for scripts.
class Printer {
 public:
  Printer(std::FILE* out, bool as_json) : out_(out), json_(as_json) {}
  bool json_mode() const { return json_; }

  // Writes the object compactly on one line (indent -1) and replaces invalid UTF-8 instead of
  // throwing. It flushes so a reading script gets each event at once. It prints in both modes, so
  // callers check json_mode() first.
  void emit(const json& object) {
    std::string line = object.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
  }
  void text(const std::string& line) {
    // In JSON mode the stream must hold only JSON objects, so plain lines are dropped here.
    if (json_) return;
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
  bool json_;
};

// Message boxes answered with their default (OK), printed where a person or script sees them.
class ConsoleDialogs : public Dialogs {
 public:
  explicit ConsoleDialogs(Printer& printer) : printer_(printer) {}
  void show_message(const MessageBoxRequest& request) override {
    // Serialises concurrent calls so two messages' lines cannot interleave on the stream.
    std::lock_guard<std::mutex> lock(mutex_);
    if (printer_.json_mode()) {
      printer_.emit({{"event", "message"}, {"id", request.string_id}, {"text", request.text}});
      return;
    }
    std::string text = request.text;
    // Turns CRLF breaks into plain newlines, searching again from the start after each
    // replacement, e.g. "a\r\nb" becomes "a\nb".
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
    printer_.text("[message] " + text);
  }
  // The unattended run decides by its options and never asks; a question is printed and
  // answered No.
  bool ask_yes_no(const MessageBoxRequest& request) override {
    show_message(request);
    return false;
  }

 private:
  Printer& printer_;
  std::mutex mutex_;
};

// Expects a percentage from 0 to 100. For example, 50 gives filled = 50 * 40 / 100 = 20, so 20 '#'
// and 20 '.' between the brackets.
std::string bar(uint32_t position) {
  const uint32_t width = 40;
  uint32_t filled = position * width / 100;
  return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

// A run that did not upgrade ends with where to look for the details.
void name_the_log(Printer& printer, Wizard& wizard) {
  printer.text("The wizard's log is " + wizard.log().path() + ".");
}

// The pages of one run, in order (below).
void show_welcome(Printer& printer, Wizard& wizard);
int scan(Printer& printer, Wizard& wizard);
void run_upgrade(Printer& printer, Wizard& wizard, UpgradePage& page);
void tell_journal(Printer& printer, const Wizard& wizard, const UpgradePage& page, bool resume);
int finish(Printer& printer, Wizard& wizard, const UpgradePage& page);

}  // namespace

// Sets up the wizard fully from the options before any page runs. --resume picks
// JournalRule::WriteBack, otherwise Stop; without given strings, English is used. Returns the
// process exit status.
int run_unattended(const UnattendedOptions& options, LibrarySet& libraries, SystemNotices& notices, std::FILE* out) {
  Printer printer(out, options.json);
  ConsoleDialogs dialogs(printer);
  Wizard wizard(libraries, dialogs, notices, options.strings ? *options.strings : english_strings());
  wizard.set_assume_bootloader(options.assume_bootloader);
  wizard.set_journal_rule(options.resume ? JournalRule::WriteBack : JournalRule::Stop);
  if (options.image) wizard.set_upgrade_image(*options.image);
  wizard.set_upgrade_current(options.force);
  show_welcome(printer, wizard);

  // Scan page, or the port named.
  if (!options.port.empty()) {
    // "COM7", "com7", "7" or "\\.\COM7".
    uint32_t port = static_cast<uint32_t>(
        nv::platform::port_number(options.port, nv::platform::PortNumberRule::kTyped).value_or(0));
    // An unparsable name becomes 0 through value_or and is refused as a usage error on stderr,
    // even in JSON mode.
    if (port == 0) {
      std::fprintf(stderr, "bandwizard: '%s' names no COM port\n", options.port.c_str());
      return kExitUsage;
    }
    wizard.set_port_number(port);
  } else if (int status = scan(printer, wizard); status != kExitUpgraded) {
    return status;
  }

  // Built after the port is known, because the upgrade page works on the wizard's port.
  UpgradePage page(wizard);
  run_upgrade(printer, wizard, page);
  tell_journal(printer, wizard, page, options.resume);
  return finish(printer, wizard, page);
}

namespace {

// The welcome page: the title, the two notes and the version the armband will get.
void show_welcome(Printer& printer, Wizard& wizard) {
  std::vector<std::string> welcome = {wizard.text(text_id::kTitle), wizard.text(text_id::kWelcomeIntro),
                                      wizard.text(text_id::kWelcomeEraseNote)};
  if (auto version = welcome_version_line(wizard)) welcome.push_back(*version);
  // In JSON mode the welcome is one "page" event; the loop below then prints nothing, because
  // text() skips its lines.
  if (printer.json_mode()) printer.emit({{"event", "page"}, {"page", "welcome"}, {"texts", welcome}});
  for (const std::string& line : welcome) printer.text(line);
}

// The scan page: kExitUpgraded when it found the one armband to upgrade (its port is then
// the wizard's), else the run's exit status.
int scan(Printer& printer, Wizard& wizard) {
  ScanPage scan(wizard);
  scan.show();
  scan.run();
  const ScanPage::View& v = scan.view();
  std::vector<std::string> texts = {v.message, v.result, v.hint};
  if (printer.json_mode()) printer.emit({{"event", "scan"}, {"ports", v.ports}, {"texts", texts}});
  // Lines that are a single space are not printed as text; the JSON event still carries them.
  for (const std::string& line : texts)
    if (line != " ") printer.text(line);
  // Checked in this order: a failed scan wins, then no armband, then more than one. For example,
  // two ports found without a failure give kExitSeveralArmbands.
  int status = v.scan_failed ? kExitScanFailed
               : v.ports.empty()   ? kExitNoArmband
               : v.ports.size() > 1 ? kExitSeveralArmbands
                                    : kExitUpgraded;
  if (status != kExitUpgraded) {
    if (printer.json_mode())
      printer.emit(
          {{"event", "result"}, {"ok", false}, {"status", status}, {"ports", v.ports}, {"log", wizard.log().path()}});
    name_the_log(printer, wizard);
  }
  return status;
}

// The upgrade page's lines, each printed once the page has handled the event that changed
// them: its texts, the bar (as text, once per position) and how the run ended.
class UpgradeReport {
 public:
  // Keeps a reference to the page's view rather than a copy, so each handler reads the values
  // page.handle has just updated.
  UpgradeReport(Printer& printer, const Wizard& wizard, const UpgradePage& page)
      : printer_(printer), wizard_(wizard), page_(page), view_(page.view()) {}
  void operator()(const PageEvent& event) {
    // std::visit calls the on() overload matching the event's alternative; StartWorker needs no
    // output.
    std::visit([this](const auto& e) { on(e); }, event);
  }

 private:
  void on(const page_event::StartWorker&) {}
  void on(const page_event::UpgradeStarted&) {
    if (printer_.json_mode())
      printer_.emit({{"event", "page"},
                     {"page", "upgrade"},
                     {"texts", {wizard_.text(view_.message_id), wizard_.text(view_.note_id)}}});
    printer_.text(wizard_.text(view_.message_id));
    printer_.text(wizard_.text(view_.note_id));
  }
  void on(const page_event::Stage&) {
    if (printer_.json_mode())
      printer_.emit({{"event", "stage"},
                     {"end", view_.stage_end},
                     {"text_id", view_.bar_text_id},
                     {"text", wizard_.text(view_.bar_text_id)},
                     {"position", view_.position}});
    else
      print_bar();
    // Remembers the shown position so the progress events that follow print only when it changes.
    last_position_ = view_.position;
  }
  void on(const page_event::StageProgress& progress) {
    // Several progress events can map to the same position; only a change prints, so the text bar
    // appears once per position.
    if (view_.position == last_position_) return;
    last_position_ = view_.position;
    if (printer_.json_mode())
      printer_.emit({{"event", "progress"}, {"percent", progress.percent}, {"position", view_.position}});
    else
      print_bar();
  }
  void on(const page_event::UpgradeDone&) { printer_.text(wizard_.text(view_.message_id)); }
  void on(const page_event::UpgradeHalted&) {
    // A run with nothing to do stays quiet here, because finish prints its own line for that case.
    if (!page_.nothing_to_do()) printer_.text(wizard_.text(view_.message_id));
  }

  void print_bar() {
    // For example, position 7 gives the bar followed by "   7% " (%3u pads to three columns) and
    // the stage's text.
    printer_.text(bar(view_.position) + format_text(" %3u%% ", view_.position) + wizard_.text(view_.bar_text_id));
  }

  Printer& printer_;
  const Wizard& wizard_;
  const UpgradePage& page_;
  const UpgradePage::View& view_;
  // 101 lies outside 0..100, so the first stage or progress event always prints.
  uint32_t last_position_ = 101;
};

// The upgrade page from activation until its worker has ended and every event is handled.
void run_upgrade(Printer& printer, Wizard& wizard, UpgradePage& page) {
  // The port type is passed as an int32_t to match the format text's argument.
  printer.text(format_text(wizard.text(text_id::kConsoleUpgrading).c_str(), wizard.port_number(),
                           static_cast<int32_t>(wizard.port_type())));
  page.activate();
  UpgradeReport report(printer, wizard, page);
  // Interruptions: at once before the armband is changed; while it is, only a second one
  // soon after the first, and the journal stays for the next run.
  uint32_t interruptions_seen = nv::platform::stop_requests();
  uint64_t warned_at = 0;
  bool warned = false;
  auto interrupted = [&]() -> std::optional<int> {
    uint32_t count = nv::platform::stop_requests();
    // An unchanged count means no new interruption since the last poll.
    if (count == interruptions_seen) return std::nullopt;
    interruptions_seen = count;
    WorkerStep step = page.step();
    bool changing = page.changing_armband();
    // The request is still consumed here, so an interruption during Finishing is ignored rather
    // than handled later.
    if (step == WorkerStep::Finishing) return std::nullopt;  // done but for its last second
    uint64_t now = nv::platform::tick_ms();
    std::string said;
    int status = 0;
    if (!changing) {
      status = kExitInterrupted;
      said = "Interrupted before anything was changed; the armband is as it was.";
    } else if (warned && now - warned_at <= kSecondInterruptionMs) {
      status = kExitStoppedMidUpgrade;
      said = "Stopped during the upgrade (step " + std::string(step_name(step)) +
             "). The armband may be in its bootloader or without its settings; they are kept in " +
             wizard.journals().folder() + ". Run bandwizard --unattended --resume to finish the upgrade.";
    } else {
      warned = true;
      warned_at = now;
      said = "Stopping now leaves the armband in its bootloader or without its settings. To stop all the same, "
             "interrupt again within 5 seconds; the settings then stay kept in " + wizard.journals().folder() +
             ", and bandwizard --unattended --resume finishes the upgrade.";
      if (printer.json_mode())
        printer.emit({{"event", "interrupt"}, {"step", step_name(step)}, {"stopping", false}, {"text", said}});
      printer.text(said);
      wizard.log().log("%s\n", said.c_str());
      // A warning does not stop the run; the loop keeps handling events.
      return std::nullopt;
    }
    wizard.log().log("%s\n", said.c_str());
    if (printer.json_mode())
      printer.emit({{"event", "result"},
                    {"ok", false},
                    {"status", status},
                    {"interrupted_in", step_name(step)},
                    {"log", wizard.log().path()},
                    {"text", said}});
    printer.text(said);
    name_the_log(printer, wizard);
    return status;
  };
  // Each pass first polls for an interruption, then waits up to 100 ms for an event. The page
  // handles each event before the report prints it, so the view is current. The loop ends only
  // once the worker has stopped and its step has left Idle, so it cannot end before the worker has
  // started.
  for (;;) {
    if (auto stop = interrupted()) {
      // The worker may be inside a library call that cannot be cut short; what it has
      // done so far is in the journal.
      std::fflush(nullptr);
      // _Exit runs no destructors or atexit handlers, so all streams are flushed first to keep the
      // printed lines.
      std::_Exit(*stop);
    }
    if (auto event = page.queue().wait_take(100)) {
      page.handle(*event);
      report(*event);
      continue;
    }
    if (!page.worker_running() && page.step() != WorkerStep::Idle) break;
  }
  // After the join, events still queued are handled and reported by drain.
  page.join();
  page.drain(std::ref(report));
}

// What became of the settings kept on the computer.
void tell_journal(Printer& printer, const Wizard& wizard, const UpgradePage& page, bool resume) {
  const char* journal = page.journal_path().c_str();
  // Outcomes without a case, NotWritten among them, print nothing.
  switch (page.journal_outcome()) {
    case JournalOutcome::Waiting:
      printer.text(format_text(wizard.text(text_id::kConsoleJournalWaiting).c_str(), journal));
      printer.text(wizard.text(text_id::kConsoleJournalWaitingAdvice));
      break;
    case JournalOutcome::Kept:
      printer.text(format_text(wizard.text(text_id::kConsoleJournalKept).c_str(), journal));
      break;
    case JournalOutcome::Removed:
      // A removed journal is reported either as an upgrade found already finished or as settings
      // written back; otherwise nothing is printed.
      if (page.already_finished())
        printer.text(format_text("The armband on COM%u already runs firmware %s and holds the settings kept in %s: "
                                 "the upgrade had been finished, and that file was removed.",
                                 wizard.port_number(), page.current_version().c_str(), journal));
      else if (page.journal_adopted())
        printer.text(format_text(wizard.text(text_id::kConsoleJournalWrittenBack).c_str(), journal));
      break;
    default:
      break;
  }
  // With --resume, if the settings were read and a journal was written but not written back, the
  // nothing-kept text is printed.
  if (resume && page.state_read() && !page.journal_adopted() &&
      page.journal_outcome() != JournalOutcome::NotWritten)
    printer.text(wizard.text(text_id::kConsoleNothingKept));
}

// The finish page, and with --json everything the run found out; the exit status.
int finish(Printer& printer, Wizard& wizard, const UpgradePage& page) {
  // An armband already on the carried version counts as success, with its own status and no finish
  // page text.
  if (page.nothing_to_do()) {
    std::string said = format_text("The armband on COM%u already runs firmware %s, the version this wizard carries: "
                                   "nothing to do. Run again with --force to upgrade it all the same.",
                                   wizard.port_number(), page.current_version().c_str());
    if (printer.json_mode())
      printer.emit({{"event", "result"},
                    {"ok", true},
                    {"status", kExitNothingToDo},
                    {"port", format_text("COM%u", wizard.port_number())},
                    {"port_type", page.port_type()},
                    {"nothing_to_do", true},
                    {"firmware", page.current_version()},
                    {"text", said}});
    printer.text(said);
    return kExitNothingToDo;
  }
  bool ok = page.view().succeeded;
  // For example, a run that halted while its journal still waits returns kExitJournalWaiting
  // rather than kExitHalted.
  int status = ok ? kExitUpgraded
               : page.journal_outcome() == JournalOutcome::Waiting ? kExitJournalWaiting
                                                                    : kExitHalted;
  std::string finish = wizard.text(finish_message_id(wizard));
  // Text mode ends here. In JSON mode the only output is the single result object below.
  if (!printer.json_mode()) {
    printer.text(finish);
    if (!ok) name_the_log(printer, wizard);
    return status;
  }
  json result = {{"event", "result"},
                 {"ok", ok},
                 {"status", status},
                 {"port", format_text("COM%u", wizard.port_number())},
                 {"port_type", page.port_type()},
                 {"assumed_bootloader", page.assume_bootloader()},
                 {"settings_kept", page.state_read()},
                 {"bluetooth_note", wizard.bluetooth_note()},
                 {"journal_outcome", journal_outcome_name(page.journal_outcome())},
                 {"settings_restored", page.journal_adopted()},
                 {"already_finished", page.already_finished()},
                 {"text", finish}};
  // Optional fields are added only when they hold something, so scripts should test for them.
  if (!page.journal_path().empty()) result["journal"] = page.journal_path();
  if (!ok) {
    result["halted_in"] = step_name(page.halted_in());
    result["log"] = wizard.log().path();
  }
  if (!page.port_problem().empty()) result["port_problem"] = page.port_problem();
  printer.emit(result);
  return status;
}

}  // namespace

// Scans the raw arguments from argv[1] on for an exact "--unattended" without parsing them, so the
// caller can pick the mode before any parser runs.
bool wants_unattended(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--unattended") == 0) return true;
  return false;
}

int unattended_main(int argc, char** argv, SystemNotices& notices) {
  CLI::App app{"Norvale firmware upgrade, unattended: upgrades the one connected armband", "bandwizard"};
  UnattendedOptions options;
  std::string library_dir;
  bool unattended = false;
  // required() makes parsing fail when --unattended is absent, so this mode cannot be entered
  // without it.
  app.add_flag("--unattended", unattended, "Run without a window (required for this mode)")->required();
  app.add_option("--port", options.port, "Upgrade the armband on this port (COM7, 7) instead of scanning");
  app.add_flag("--json", options.json, "Print one JSON object per line for every event");
  app.add_flag("--assume-bootloader", options.assume_bootloader,
               "Treat the armband as being in its bootloader (ask it nothing before the upload)");
  // --restore-settings: the name the option had before a run could also finish the transfer.
  app.add_flag("--resume,--restore-settings", options.resume,
               "Finish an earlier, unfinished upgrade of this armband: the transfer when it is still in its "
               "bootloader, the restart, and the settings that run kept on this computer written back");
  app.add_flag("--force", options.force,
               "Upgrade the armband even when it already runs the firmware version this wizard carries");
  app.add_option("--library-dir", library_dir, "Load qlusb5, qlcomm5 and qlfirmware5 from this folder first");
  // app.exit prints the help or the error and returns its code. A code of 0 (as for --help) is
  // kept; any other becomes kExitUsage.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e);
    return rc == 0 ? 0 : kExitUsage;
  }
  // Strings follow the user's language, so run_unattended's English fallback does not apply on
  // this path.
  options.strings = &strings_for_locale(nv::platform::user_language());
  // library_dir stays empty when --library-dir is not given.
  BoundLibraries libraries(library_dir);
  return run_unattended(options, libraries, notices, stdout);
}

}  // namespace nv::wizard
