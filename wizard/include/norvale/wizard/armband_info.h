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

class ArmbandInfo {
 public:
  struct SavedClock {
    uint32_t armband_time = 0;
    uint32_t zone_change_at = 0;
    int64_t host_time_at_read = 0;
    int32_t zone = 0;
    int32_t zone_after_change = 0;
  };

  explicit ArmbandInfo(LibrarySet& libraries);
  virtual ~ArmbandInfo() = default;

  const std::string& port_name() const { return port_; }
  // Replaces the name and clears the capability word (identification stays as it was).
  void set_port_name(const std::string& port);
  const std::string& error_text() const { return error_; }
  // A null format empties the text.
  [[gnu::format(printf, 2, 3)]] void set_error(const char* format, ...);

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
  // After it. restore_clock advances the saved clock by the time that has passed on the
  // computer since it was read.
  int32_t restore_clock();
  int32_t restore_settings();

  // What was read (for tests, tools and the unattended report).
  const SavedClock& saved_clock() const { return clock_; }
  const std::vector<std::string>& transient_lines() const { return transient_; }
  const std::array<std::string, 5>& messages() const { return messages_; }
  const std::array<std::string, kReminderCount>& reminders() const { return reminders_; }

  // The computer's clock in seconds since 1970 (tests move it on).
  void set_host_clock(std::function<int64_t()> now) { now_ = std::move(now); }

 private:
  // Runs a batch through a fresh binding; on a negative result takes its error text and
  // returns `failure`.
  int32_t run(CommandBatch& batch, int32_t failure);

  LibrarySet& libraries_;
  std::string port_;
  std::string error_;
  uint32_t capabilities_ = 0;
  parse::Version version_{};
  uint32_t battery_ = 0;
  uint32_t serial_ = 0;
  bool identified_ = false;
  SavedClock clock_{};
  std::vector<std::string> transient_;
  std::array<std::string, 5> messages_{};
  std::array<std::string, kReminderCount> reminders_{};
  std::function<int64_t()> now_;
};

}  // namespace nv::wizard
