// The wizard's user-visible texts by string id. The engine words every page line, stage
// text and message box by id from the Strings it is given: the English table, or the
// user's language (string_tables.h). Ids and English texts are the product's and stay fixed.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>

#include "norvale/platform/compiler.h"

namespace nv::wizard {

namespace text_id {
enum : uint32_t {
  kAboutMenu = 101,
  kTitle = 103,
  kCancelQuestion = 104,
  kScanning = 106,
  kScanCompleted = 108,
  kBlank = 113,
  kContactService = 119,
  kClickNextToContinue = 120,
  kScanFailed = 121,
  kWelcomeIntro = 123,
  kFinishSuccess = 124,
  kFinishHalted = 125,
  kWelcomeEraseNote = 126,
  kNoArmband = 127,
  kSeveralArmbands = 128,
  kOneArmband = 129,
  kUpgradeCompleted = 130,
  kFinishSuccessBluetooth = 131,
  kDone = 134,
  kClearing = 135,
  kTransferring = 136,
  kUpgradeInProgress = 137,
  kUpgradeHalted = 138,
  kRebooting = 139,
  kSettingClock = 140,
  kClickNextToUpgrade = 1015,
  kImageLoadFailed = 1016,
  kNotice1 = 1017,
  kNotice2 = 1019,
  kBack = 1020,
  kNext = 1021,
  kCancel = 1022,
  kFinish = 1023,
  kVersion = 1024,
  kCheckingBattery = 1025,
  kBatteryLowReplace = 1026,
  kCommunicationError = 1027,
  kTransferFailedBatteryReplace = 1028,
  kTransferFailed = 1029,
  kDoNotDisturb = 1030,
  kBatteryLowCharge = 1031,
  kMaker = 1032,
  kMakerAddress = 1033,
  kTransferFailedBatteryCharge = 1034,
  kWindowTitle = 1035,
  kPreferencesMenu = 1036,
  // The upgrade journal: settings kept on the computer while the armband is without them.
  kJournalQuestion = 1040,
  kSettingsNotWrittenBack = 1041,
  kJournalUnusable = 1042,
  kJournalNotWritten = 1043,
  // The console mode's own lines, which no window shows.
  kConsoleUpgrading = 2001,
  kConsoleJournalWaiting = 2002,
  kConsoleJournalWaitingAdvice = 2003,
  kConsoleJournalKept = 2004,
  kConsoleJournalWrittenBack = 2005,
  kConsoleNothingKept = 2006,
};
}  // namespace text_id

// A string table. text() answers the empty text for an id it does not hold.
class Strings {
 public:
  virtual ~Strings() = default;
  virtual std::string text(uint32_t id) const;  // the English table (string_tables.cpp)
};

// The English table, for code that has no window to ask.
const Strings& english_strings();

// printf-style formatting into a std::string (any length).
NV_PRINTF(1, 2) std::string format_text(const char* format, ...);

}  // namespace nv::wizard
