// The upgrade journal: what a run read of the armband (identity, clock, settings, the image
// it uploads) and the step it has reached, kept in the user's state folder from before the
// first step that changes the armband until the armband holds the settings again. A run
// that halts or is killed half-way therefore loses nothing: the next run of the same
// armband offers to write the kept settings back instead of reading the emptied armband.
//
// One file per armband, "upgrade-<serial>.journal", mode 0600, replaced through a new file
// and a rename. The format is versioned text, one field per line, every text quoted so
// that any byte but NUL comes back exactly:
//
//   norvale upgrade journal 2
//   serial 3100788
//   port-type 16
//   model VX31
//   firmware 11 0 3
//   capabilities 106
//   clock 1700000000 -300 1699990000        armband time, zone, computer time at reading
//   zone-change 1800000000 -240
//   image 146 "11.00.07"
//   stage "file-init"
//   transient "transient set 3 1 2"          one line each, in order, none or more
//   message welcomemsg "Hi Ann"              the five messages, in their order
//   reminder 0 "Pills"                       reminders 0 to 5
//   port 7                                   the COM port the run upgraded it on
//   end
//
// Inside quotes a backslash and a quote are escaped ("\\", "\""), and every byte outside
// 32..126 is written as "\xHH". The journal is outside input: the reader refuses anything
// else (truncated, another version, garbage) with a reason and never trusts a file of
// another user or of another armband.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/wizard/armband_info.h"
#include "norvale/wizard/firmware_images.h"
#include "norvale/wizard/reply_parsing.h"

namespace nv::wizard {

// 2: the port the armband was on (an armband in its bootloader cannot say who it is).
inline constexpr uint32_t kJournalVersion = 2;
// A larger file is no journal of ours.
inline constexpr size_t kJournalLimit = size_t{4} << 20;

struct Journal {
  uint32_t serial = 0;
  uint32_t port_type = 0;       // the model follows from it
  parse::Version firmware{};    // the firmware the settings were read from
  uint32_t image_id = image_id::kNone;  // the image the run uploads, with its version text
  std::string image_version;
  std::string stage;            // the last step the run reached (step_name)
  ArmbandSettings settings;
  uint32_t port = 0;            // the COM port number; 0: not known
  friend bool operator==(const Journal&, const Journal&) = default;
};

// "GL24", "Midge", "VX35", "VX31" for the port types 2, 4, 8, 16; "unknown" otherwise.
const char* model_name(uint32_t port_type);

std::string format_journal(const Journal& journal);
// False with the reason ("line 7: ...") for anything but a whole journal of this version.
bool parse_journal(std::string_view text, Journal& journal, std::string& reason);

// The journals in one folder, by default the user's state folder.
class JournalStore {
 public:
  JournalStore();
  explicit JournalStore(std::string folder);

  const std::string& folder() const { return folder_; }
  // Empty when there is no folder (no home folder to keep it in).
  std::string path_for(uint32_t serial) const;

  enum class Status {
    None,     // no journal for this armband
    Found,    // `journal` holds it
    Refused,  // one is there but must not be used; `reason` says why (the file stays)
  };
  struct Lookup {
    Status status = Status::None;
    std::string path;
    Journal journal;
    std::string reason;
  };
  // The journal of the armband with this serial number. A file that cannot be read, is
  // another user's, does not parse or names another armband is refused.
  Lookup find(uint32_t serial) const;
  // A usable journal of an armband last upgraded on COM<port>, for an armband that cannot
  // say who it is; None when there is none (refused files are passed over).
  Lookup find_for_port(uint32_t port) const;
  // Every usable journal in the folder, by file name; refused files are passed over.
  std::vector<Lookup> all() const;
  bool write(const Journal& journal, std::string& reason) const;
  bool remove(uint32_t serial, std::string& reason) const;

 private:
  std::string folder_;
};

}  // namespace nv::wizard
