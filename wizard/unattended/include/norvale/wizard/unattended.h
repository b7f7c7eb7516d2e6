// The unattended console mode of bandwizard, for scripted upgrades:
//
//   bandwizard --unattended [--port COM7] [--json] [--assume-bootloader] [--restore-settings]
//              [--library-dir DIR]
//
// It scans for armbands (or takes the port named), upgrades the one armband found and
// prints each page's texts, the stage texts with a text progress bar and the message
// boxes (answered with their default, OK). With --json it prints one JSON object per
// line instead: {"event":"page"|"scan"|"stage"|"progress"|"message"|"result", ...}.
//
// When an earlier upgrade of the armband did not finish, its journal keeps the settings
// it read (journal.h). --restore-settings writes those back instead of the settings the
// armband holds now; without it the run says where the journal is and stops before it
// changes anything, leaving the journal as it is.
//
// It speaks the user's language (LC_ALL, LC_MESSAGES or LANG: German, French, Italian,
// Spanish, else English), from the same string tables as the window.
//
// Exit status: 0 upgraded; 1 the upgrade halted; 2 no armband; 3 more than one armband;
// 4 the scan failed; 5 a journal waits (see above); 64 a bad command line.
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
  kExitUsage = 64,
};

struct UnattendedOptions {
  std::string port;  // "COM7", "7" or "\\.\COM7"; empty: scan
  bool json = false;
  bool assume_bootloader = false;
  bool restore_settings = false;  // write back what an earlier run's journal keeps
  const Strings* strings = nullptr;  // the texts' language; null: English
  std::optional<FirmwareImage> image = std::nullopt;  // uploaded instead of the image carried for the model
};

class SystemNotices;

// One unattended run with the given libraries; lines go to `out`.
int run_unattended(const UnattendedOptions& options, LibrarySet& libraries, SystemNotices& notices, std::FILE* out);

// The command line of the unattended mode (argv[0] is the program); the exit status.
int unattended_main(int argc, char** argv, SystemNotices& notices);

// True when the command line asks for the unattended mode.
bool wants_unattended(int argc, char** argv);

}  // namespace nv::wizard
