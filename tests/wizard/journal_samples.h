// Journals for the journal's tests and its benchmark.
#pragma once

#include "norvale/wizard/journal.h"

namespace nv::wizard::test {

// An ordinary journal (the journal test's table numbers its lines).
inline Journal plain_journal() {
  Journal j;
  j.serial = 123456;
  j.port_type = 16;
  j.firmware = {11, 0, 3};
  j.image_id = 146;
  j.image_version = "11.00.07";
  j.stage = "file-init";
  j.settings.capabilities = 42;
  j.settings.clock = {1700000000, 1800000000, 1699990000, -300, -240};
  j.settings.transient = {"transient set 3 1 2"};
  j.settings.messages = {"Hi Ann", "Walk more", "", "Move", "Go"};
  j.settings.reminders = {"Pills", "", "Walk", "", "", "Sleep"};
  j.port = 7;
  return j;
}

}  // namespace nv::wizard::test
