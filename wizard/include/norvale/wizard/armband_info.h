// The armband record: identifies the armband (firmware version, capabilities, battery,
// serial number), reads its clock and the user's settings before an upgrade and writes them
// back after it. All talking is done in command batches through a fresh CommApi each time;
// replies are read with the parsers of reply_parsing.h.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "norvale/armband.h"
#include "norvale/platform/compiler.h"
#include "norvale/wizard/bindings.h"
#include "norvale/wizard/reply_parsing.h"

namespace nv::wizard {

// A CommandList in the C library's heap (heap field NULL), as the protocol library expects
// it; the entry array grows by 25. Destroying it frees every text and the array.
class CommandBatch {
 public:
  static constexpr int32_t kGrowBy = 25;
  CommandBatch();
  ~CommandBatch();
  CommandBatch(const CommandBatch&) = delete;
  CommandBatch& operator=(const CommandBatch&) = delete;

  // Copies the text; false for an empty text or when memory runs out.
  bool add(const std::string& command, uint32_t flags = 0);
  // The reply text of entry i, or null (no reply, or no such entry).
  const char* reply(int32_t i) const;
  int32_t count() const { return list_.count; }
  const char* command(int32_t i) const;
  CommandList* list() { return &list_; }

 private:
  CommandList list_;
};

// Capability bits of the armband's own capability word.
namespace capability {
enum : uint32_t {
  kMessages = 0x02,     // messages and reminders kept; the message store is erased first
  kZoneChange = 0x08,   // the time-zone change is kept
  kBluetooth = 0x20,    // with kMessages: the transient settings are kept
  kBluetoothLe = 0x40,
  kNoPairing = 0x80,    // Bluetooth devices stay paired across an upgrade
};
}

// Results of the record's operations.
enum : int32_t {
  kInfoNoPort = -1,       // "No com port specified."
  kInfoNoAnswer = -2,     // the identification batch failed
  kInfoBatchFailed = -3,  // another batch failed
  kInfoBadReply = -4,     // a reply had an unexpected form, or the saved clock is not valid
};

// The five message parameters, in the order they are read and written.
inline constexpr std::array<const char*, 5> kMessageNames = {"welcomemsg", "stepgoalmsg", "eegoalmsg", "modgoalmsg",
                                                            "viggoalmsg"};
inline constexpr int kReminderCount = 6;
// Clocks before 2010-01-01 were never set and are not written back.
inline constexpr uint32_t kEarliestValidClock = 1262304000;
// Sent in place of a time-zone change that has passed.
inline constexpr uint32_t kNoZoneChange = 0x7FFFFFFE;

// The armband's clock as read before an upgrade.
struct SavedClock {
  uint32_t armband_time = 0;
  uint32_t zone_change_at = 0;
  int64_t host_time_at_read = 0;
  int32_t zone = 0;
  int32_t zone_after_change = 0;
  friend bool operator==(const SavedClock&, const SavedClock&) = default;
};

// What the record carries across an upgrade: read before it, written back after it.
struct ArmbandSettings {
  // The capability word they were read under: it decides what is written back.
  uint32_t capabilities = 0;
  SavedClock clock{};
  std::vector<std::string> transient;
  std::array<std::string, 5> messages{};
  std::array<std::string, kReminderCount> reminders{};
  friend bool operator==(const ArmbandSettings&, const ArmbandSettings&) = default;
};

class ArmbandInfo {
 public:
  explicit ArmbandInfo(LibrarySet& libraries);
  virtual ~ArmbandInfo() = default;

  const std::string& port_name() const { return port_; }
  // Replaces the name and clears the capability word (identification stays as it was).
  void set_port_name(const std::string& port);
  const std::string& error_text() const { return error_; }
  // What the library answered to the last batch (kBindFailed when it could not be bound).
  int32_t library_result() const { return library_result_; }
  // A null format empties the text.
  NV_PRINTF(2, 3) void set_error(const char* format, ...);

  // Each of these identifies the armband first; on failure a "get" returns the
  // identification's result and leaves its output alone, and the two answers are false.
  bool bluetooth_capable();
  bool bluetooth_note();
  int32_t capabilities(uint32_t& out);
  int32_t firmware_version(parse::Version& out);
  int32_t battery_level(uint32_t& out);
  int32_t serial_number(uint32_t& out);
  int32_t identify();
  bool identified() const { return identified_; }

  // Before the upgrade.
  int32_t read_clock();
  int32_t read_settings();
  // Takes settings read by an earlier run (its journal) in place of reading them.
  void adopt_settings(const ArmbandSettings& settings);
  // After it. restore_clock advances the saved clock by the time that has passed on the
  // computer since it was read.
  int32_t restore_clock();
  int32_t restore_settings();
  // What of the saved clock and settings the armband does not hold again yet, as a
  // person reads it ("stepgoalmsg, eegoalmsg, reminders 0-5"); empty once all is back.
  std::string unwritten_settings() const;

  // What was read (for tests, tools and the unattended report).
  const ArmbandSettings& settings() const { return saved_; }
  const SavedClock& saved_clock() const { return saved_.clock; }
  const std::vector<std::string>& transient_lines() const { return saved_.transient; }
  const std::array<std::string, 5>& messages() const { return saved_.messages; }
  const std::array<std::string, kReminderCount>& reminders() const { return saved_.reminders; }

  // The computer's clock in seconds since 1970 (tests move it on).
  void set_host_clock(std::function<int64_t()> now) { now_ = std::move(now); }

 private:
  // One command of the write-back and the setting it carries: a name ("" for none of its
  // own) or a reminder's number.
  struct WriteBack {
    std::string command;
    std::string setting;
    int reminder = -1;
  };
  std::vector<WriteBack> clock_write_back() const;
  std::vector<WriteBack> settings_write_back() const;
  // Sends them as one batch; `taken` gets how many the armband took.
  int32_t write_back(const std::vector<WriteBack>& commands, size_t& taken);
  // Runs a batch through a fresh binding; on a negative result takes its error text and
  // returns `failure`. `failed_at` gets the entry the batch stopped at (0 when it could not
  // run at all).
  int32_t run(CommandBatch& batch, int32_t failure, int32_t* failed_at = nullptr);

  LibrarySet& libraries_;
  std::string port_;
  std::string error_;
  int32_t library_result_ = 0;
  uint32_t capabilities_ = 0;
  parse::Version version_{};
  uint32_t battery_ = 0;
  uint32_t serial_ = 0;
  bool identified_ = false;
  ArmbandSettings saved_{};
  // How many commands of each write-back the armband has taken.
  size_t clock_written_ = 0;
  size_t settings_written_ = 0;
  std::function<int64_t()> now_;
};

}  // namespace nv::wizard
