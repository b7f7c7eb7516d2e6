// The exit statuses of every Norvale program (norvale, nvcmd, bandwizard), so that a
// script reads them one way whichever it ran. The README and the man pages list them;
// numbers once given never change meaning.
#pragma once

namespace nv::cli {

enum ExitStatus : int {
  kExitOk = 0,               // done: upgraded, every command answered, every check passed
  kExitFailed = 1,           // the work failed: a command, the upgrade (halted), a check, an armband of a fleet
  kExitNoArmband = 2,        // no armband found, or none on the port named
  kExitSeveralArmbands = 3,  // more than one armband where one was meant
  kExitScanFailed = 4,       // the armbands could not be listed (the USB library failed)
  kExitJournalWaiting = 5,   // an unfinished upgrade's journal waits (bandwizard --unattended, norvale upgrade)
  kExitUsage = 64,           // a bad command line
  kExitUnavailable = 69,     // a library of the installation is missing or cannot be loaded
  kExitInterrupted = 130,    // Ctrl-C (128 + SIGINT); 143 for a kill (SIGTERM)
};

}  // namespace nv::cli
