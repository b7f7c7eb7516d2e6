// The unattended console mode of bandwizard, for scripted upgrades:
//
//   bandwizard --unattended [--port COM7] [--json] [--assume-bootloader] [--resume]
//              [--force] [--library-dir DIR]
//
// It scans for armbands (or takes the port named), upgrades the one armband found and
// prints each page's texts, the stage texts with a text progress bar and the message
// boxes (answered with their default, OK). With --json it prints one JSON object per
// line instead: {"event":"page"|"scan"|"stage"|"progress"|"message"|"result", ...}.
//
// When an earlier upgrade of the armband did not finish, its journal keeps the settings
// it read (journal.h). --resume (also --restore-settings, its earlier name) finishes that
// upgrade: the armband is found by its serial number, or, when it does not answer, taken
// for the one last upgraded on its port (its serial number is checked before anything is
// written back); the transfer is made when it is still in its bootloader, skipped when it
// already runs the uploaded image; then the restart and the kept settings written back,
// the clock moved on by the time that passed. An armband that already holds them all has
// its journal removed and nothing else done (0). Without --resume the run says where the
// journal is and stops before it changes anything, leaving the journal as it is (5).
//
// It speaks the user's language (LC_ALL, LC_MESSAGES or LANG: German, French, Italian,
// Spanish, else English), from the same string tables as the window.
//
// A port that cannot be opened at all halts the run before anything is changed, with the
// reason and what to do (in the message, and as "port_problem" in the JSON result). A run
// that does not upgrade ends with a line naming the wizard's log ("log" in JSON).
//
// An armband that already runs the version the wizard carries for it is left as it is
// unless --force is given.
//
// Ctrl-C or a request to terminate before the armband is changed stops the run at once
// (7). While it is being changed (from the reboot notice to the settings written back) the
// first one only warns; a second within 5 seconds stops the run (8), the journal in place.
//
// Exit status: 0 upgraded; 1 the upgrade halted; 2 no armband; 3 more than one armband;
// 4 the scan failed; 5 a journal waits (see above); 6 nothing to do (the armband runs the
// carried version); 7, 8 interrupted (see above); 64 a bad command line.
#pragma once
#include <cstdio>
#include <optional>
#include <string>

#include "norvale/wizard/bindings.h"
#include "norvale/wizard/firmware_images.h"
#include "norvale/wizard/strings.h"

namespace nv::wizard {

enum UnattendedStatus : int {
  kExitUpgraded = 0,
  kExitHalted = 1,
  kExitNoArmband = 2,
  kExitSeveralArmbands = 3,
  kExitScanFailed = 4,
  kExitJournalWaiting = 5,
  kExitNothingToDo = 6,
  kExitInterrupted = 7,        // interrupted before anything was changed
  kExitStoppedMidUpgrade = 8,  // interrupted twice while the armband was being changed
  kExitUsage = 64,
};

struct UnattendedOptions {
  std::string port;  // "COM7", "7" or "\\.\COM7"; empty: scan
  bool json = false;
  bool assume_bootloader = false;
  bool resume = false;  // finish the upgrade an earlier run's journal describes
  bool force = false;             // upgrade an armband that runs the carried version too
  const Strings* strings = nullptr;  // the texts' language; null: English
  std::optional<FirmwareImage> image = std::nullopt;  // uploaded instead of the image carried for the model
};

class SystemNotices;

// One unattended run with the given libraries; lines go to `out`.
int run_unattended(const UnattendedOptions& options, LibrarySet& libraries, SystemNotices& notices, std::FILE* out);

// The command line of the unattended mode (argv[0] is the program); the exit status. The
// program calls nv::platform::watch_stop_requests() and defers them
// (defer_stop_requests) first, before any thread starts.
int unattended_main(int argc, char** argv, SystemNotices& notices);

// True when the command line asks for the unattended mode.
bool wants_unattended(int argc, char** argv);

}  // namespace nv::wizard
