// Any text as the upgrade journal a run finds in the user's state folder: the reader either
// refuses it with a reason, or reads a journal that, written out again, reads back to the
// very same journal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "norvale/wizard/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nv::wizard;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Journal journal;
  std::string reason;
  if (!parse_journal(text, journal, reason)) {
    if (reason.empty()) std::abort();  // every refusal says why
    return 0;
  }
  const std::string again = format_journal(journal);
  Journal back;
  if (!parse_journal(again, back, reason) || !(back == journal) || format_journal(back) != again) std::abort();
  return 0;
}
