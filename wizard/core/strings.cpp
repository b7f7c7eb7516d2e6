#include "norvale/wizard/strings.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "norvale/platform/text_format.h"

namespace nv::wizard {
namespace {

struct Entry {
  uint32_t id;
  const char* text;
};

// The English table, in id order.
constexpr Entry kEnglish[] = {
    {101, "&About Norvale Firmware Upgrade Wizard..."},
    {103, "Norvale Firmware Upgrade Wizard"},
    {104, "Are you sure you want to cancel?"},
    {106, "Scanning for connected armbands...please wait."},
    {108, "Scanning completed."},
    {113, " "},
    {119, "Contact Norvale Customer Service for assistance."},
    {120, "Click 'Next' to continue."},
    {121, "Scanning failed with error code %d."},
    {123, "The following screens will walk you through the installation of new firmware for your Norvale Armband."},
    {124, "The firmware upgrade was successful. Click 'Finish' to close this window."},
    {125, "If you are experiencing problems upgrading your Armband firmware, please contact Norvale Customer Service "
          "for assistance.\n\nContact information is available on our website."},
    {126, "Note: This process will erase any data on the Armband. Please retrieve any data you wish to save before "
          "proceeding."},
    {127, "No armbands were detected. Make sure your armband is connected to the USB cable and then try again."},
    {128, "More than 1 armband was detected. Disconnect all armbands except for the one to be upgraded, then try "
          "again."},
    {129, "One armband was detected. It will be upgraded to firmware version %s."},
    {130, "Firmware upgrade completed successfully."},
    {131, "The firmware upgrade was successful. Click 'Finish' to close this window.\n\nIf your armband was paired "
          "to a Bluetooth device then you will need to pair them again."},
    {134, "Done"},
    {135, "Clearing armband..."},
    {136, "Transferring firmware, please wait..."},
    {137, "Firmware upgrade in progress."},
    {138, "Firmware upgrade halted."},
    {139, "Rebooting armband..."},
    {140, "Setting armband clock..."},
    {1015, "Click 'Next' to upgrade this armband."},
    {1016, "An error occurred while loading firmware, error code = %d. Please contact Norvale Customer Service for "
           "assistance."},
    {1017, "Copyright (C) Norvale, Inc. All rights reserved."},
    {1019, "Norvale and the Norvale armband are trademarks of Norvale, Inc."},
    {1020, "< &Back"},
    {1021, "&Next >"},
    {1022, "Cancel"},
    {1023, "Finish"},
    {1024, "Version %s"},
    {1025, "Checking battery level..."},
    {1026, "The armband battery level is too low to perform a firmware upgrade. Please replace the battery with a "
           "fresh one and try again."},
    {1027, "An error occurred while communicating with the armband. Please contact Norvale Customer Service for "
           "assistance.\r\n(rc=%d,%d)"},
    {1028, "An error occurred while communicating with the armband.\r\nIt is possible that the battery is dead; "
           "replace the battery with a fresh one and try again.\r\nIf you continue to have problems, contact Norvale "
           "Customer Service for assistance."},
    {1029, "An error occurred while communicating with the armband.\r\nDisconnect the armband, wait 5 seconds, "
           "reconnect the armband and try again.\r\nIf you continue to have problems, contact Norvale Customer "
           "Service for assistance."},
    {1030, "Do not disturb the armband or USB cable while upgrade is in progress."},
    {1031, "The armband battery level is too low to perform a firmware upgrade. Leave it plugged in to charge for at "
           "least 30 minutes and then try again."},
    {1032, "Norvale, Inc."},
    {1033, "https://www.norvale.example/support"},
    {1034, "An error occurred while communicating with the armband.\r\nIt is possible that the battery is dead; leave "
           "the armband plugged in for at least 30 minutes to charge and then try again.\r\nIf you continue to have "
           "problems, contact Norvale Customer Service for assistance."},
    {1035, "Norvale\u00ae Firmware Upgrade Wizard"},
    {1036, "Preferences..."},
    {1040, "An earlier upgrade of this armband did not finish. The clock, messages, reminders and counters it read "
           "from the armband are kept on this computer.\r\n\r\nWrite them back to the armband? Otherwise the armband "
           "keeps what it holds now, and the kept settings are discarded."},
    {1041, "These settings were not written back to the armband: %s.\r\nThey are kept in %s, and the next upgrade of "
           "this armband offers to write them back."},
    {1042, "The settings kept from an earlier upgrade of this armband cannot be used: %s.\r\nThe upgrade stops before "
           "anything is changed. To upgrade with the settings the armband holds now, move the file %s away."},
    {1043, "The armband's settings could not be kept on this computer, so the upgrade stops before anything is "
           "changed.\r\n%s"},
};

}  // namespace

std::string Strings::text(uint32_t id) const {
  for (const Entry& e : kEnglish)
    if (e.id == id) return e.text;
  return {};
}

const Strings& english_strings() {
  static const Strings table;
  return table;
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = nv::platform::vformat(format, args);
  va_end(args);
  return text;
}

}  // namespace nv::wizard
