/*
 * Queries an armband over a serial port through the comm library, caches what it learns, and saves
 * the armband's clock and settings so they can be written back later. CommandBatch owns a growable
 * CommandList of heap-allocated command strings, which ArmbandInfo::run hands to
 * CommApi::send_commands in one call. identify runs first inside every query and caches version,
 * capabilities, battery and serial, so that batch goes out only until one identification succeeds.
 * read_clock and read_settings fill saved_, clock_write_back and settings_write_back turn saved_
 * into commands, and restore_clock and restore_settings send those commands and record how many
 * were taken, which unwritten_settings uses to name the rest.
 */
#include "norvale/wizard/armband_info.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "norvale/platform/text_format.h"
#include "norvale/wizard/strings.h"

namespace nv::wizard {

// ---------------------------------------------------------------------------------------
// CommandBatch

CommandBatch::CommandBatch() : list_{nullptr, 0, 0, nullptr, -1} {}

// Each of the first count entries owns its command and reply buffers; the slots past count were
// zero-filled by add and hold nothing.
CommandBatch::~CommandBatch() {
  for (int32_t i = 0; i < list_.count; ++i) {
    std::free(list_.entries[i].command);
    std::free(list_.entries[i].reply);
  }
  std::free(list_.entries);
}

// Appends a copy of command with the given flags, and refuses an empty command. The array grows by
// kGrowBy slots at a time, and a failed realloc or calloc returns false with the list as it was.
bool CommandBatch::add(const std::string& command, uint32_t flags) {
  if (command.empty()) return false;
  if (list_.count == list_.capacity) {
    int32_t capacity = list_.capacity + kGrowBy;
    // realloc leaves the old array valid when it fails, which is why its result goes to a
    // temporary first.
    void* grown = std::realloc(list_.entries, sizeof(CommandListEntry) * static_cast<size_t>(capacity));
    if (!grown) return false;
    list_.entries = static_cast<CommandListEntry*>(grown);
    // Zero the new slots so they read as empty entries.
    std::memset(list_.entries + list_.capacity, 0, sizeof(CommandListEntry) * kGrowBy);
    list_.capacity = capacity;
  }
  char* text = static_cast<char*>(std::calloc(command.size() + 1, 1));
  if (!text) return false;
  std::memcpy(text, command.data(), command.size());
  CommandListEntry& entry = list_.entries[list_.count++];
  // The reply starts null; reply() returns whatever the send leaves in this entry.
  entry = CommandListEntry{text, nullptr, 0, flags, 0, 0};
  return true;
}

// An out-of-range index gives nullptr, so a parser asked for a reply that was never requested
// receives null.
const char* CommandBatch::reply(int32_t i) const {
  if (i < 0 || i >= list_.count) return nullptr;
  return list_.entries[i].reply;
}

const char* CommandBatch::command(int32_t i) const {
  if (i < 0 || i >= list_.count) return nullptr;
  return list_.entries[i].command;
}

// ---------------------------------------------------------------------------------------
// ArmbandInfo

ArmbandInfo::ArmbandInfo(LibrarySet& libraries)
    : libraries_(libraries), now_([] { return static_cast<int64_t>(std::time(nullptr)); }) {}

// Changing the port clears the capability bits that were read from the previous port.
void ArmbandInfo::set_port_name(const std::string& port) {
  port_ = port;
  capabilities_ = 0;
}

// A null format clears the error; otherwise the text is formatted printf-style.
void ArmbandInfo::set_error(const char* format, ...) {
  if (!format) {
    error_.clear();
    return;
  }
  va_list args;
  va_start(args, format);
  error_ = nv::platform::vformat(format, args);
  va_end(args);
}

// Sends the whole batch in one library call. On failure it keeps the library's error text and
// returns the caller's failure code instead of the library's, which stays in library_result_. When
// failed_at is given, it receives how many entries the armband took.
int32_t ArmbandInfo::run(CommandBatch& batch, int32_t failure, int32_t* failed_at) {
  std::unique_ptr<CommApi> comm = libraries_.comm();
  CommandList* list = batch.list();
  // Reset before sending so that an index left over from an earlier send is not read as this
  // one's.
  list->failedIndex = -1;
  int32_t result = comm->send_commands(port_, list);
  library_result_ = result;
  if (result < 0) {
    error_ = comm->error_text();
    // The library names the entry it stopped at; the entries before it were taken. When
    // it names none (the port could not be opened, the library not bound) none was.
    if (failed_at)
      *failed_at = (result != kBindFailed && list->failedIndex >= 0 && list->failedIndex < list->count)
                       ? list->failedIndex
                       : 0;
    return failure;
  }
  return 0;
}

// Asks for version, capabilities, battery and serial in one batch and caches the results; once
// that succeeds, later calls return 0 without contacting the armband. Returns kInfoNoPort when no
// port is set, kInfoNoAnswer when the send fails and kInfoBadReply when any reply does not parse.
int32_t ArmbandInfo::identify() {
  if (port_.empty()) {
    set_error("No com port specified.");
    return kInfoNoPort;
  }
  if (identified_) return 0;
  CommandBatch batch;
  batch.add("get version");
  batch.add("get capabilities", CL_CONTINUE_ON_ERROR);
  batch.add("get battery");
  batch.add("get serial");
  // Only the capabilities query carries CL_CONTINUE_ON_ERROR, and its reply is parsed together
  // with the version reply.
  if (int32_t rc = run(batch, kInfoNoAnswer)) return rc;

  parse::Version version;
  uint32_t caps = 0, level = 0, serial = 0;
  // Results go to locals first, so a reply that fails to parse leaves the cached values and
  // identified_ unchanged.
  if (!parse::version(batch.reply(0), version, error_) ||
      !parse::capabilities(batch.reply(0), batch.reply(1), caps, error_) ||
      !parse::battery(batch.reply(2), level, error_) || !parse::serial_number(batch.reply(3), serial, error_))
    return kInfoBadReply;
  version_ = version;
  capabilities_ = caps;
  battery_ = level;
  serial_ = serial;
  identified_ = true;
  return 0;
}

bool ArmbandInfo::bluetooth_capable() {
  // An armband that cannot be identified counts as not capable.
  return identify() == 0 && (capabilities_ & (capability::kBluetooth | capability::kBluetoothLe)) != 0;
}

bool ArmbandInfo::bluetooth_note() { return bluetooth_capable() && !(capabilities_ & capability::kNoPairing); }

int32_t ArmbandInfo::capabilities(uint32_t& out) {
  if (int32_t rc = identify()) return rc;
  out = capabilities_;
  return 0;
}

int32_t ArmbandInfo::firmware_version(parse::Version& out) {
  if (int32_t rc = identify()) return rc;
  out = version_;
  return 0;
}

int32_t ArmbandInfo::battery_level(uint32_t& out) {
  if (int32_t rc = identify()) return rc;
  out = battery_;
  return 0;
}

int32_t ArmbandInfo::serial_number(uint32_t& out) {
  if (int32_t rc = identify()) return rc;
  out = serial_;
  return 0;
}

// Reads the armband's epoch and zone, plus the pending zone change when kZoneChange is set. It
// stamps them with the host time so that clock_write_back can add the time passed since the read.
int32_t ArmbandInfo::read_clock() {
  if (int32_t rc = identify()) return rc;
  bool zone_change = capabilities_ & capability::kZoneChange;
  CommandBatch batch;
  batch.add("get epoch");
  if (zone_change) batch.add("get timezonechange");
  if (int32_t rc = run(batch, kInfoBatchFailed)) return rc;

  parse::Clock clock;
  if (!parse::clock(batch.reply(0), clock, error_)) return kInfoBadReply;
  saved_.capabilities = capabilities_;
  saved_.clock.armband_time = clock.epoch;
  saved_.clock.zone = clock.zone;
  saved_.clock.host_time_at_read = now_();
  if (zone_change) {
    parse::ZoneChange change;
    if (!parse::zone_change(batch.reply(1), change, error_)) return kInfoBadReply;
    saved_.clock.zone_change_at = change.at;
    saved_.clock.zone_after_change = change.zone;
  }
  return 0;
}

// For an armband with neither kMessages nor kBluetooth, it reads nothing and returns 0. Otherwise
// it asks for the transient settings and, with kMessages, for each message text and each reminder
// text. Reply 0 is the transient block, message i is reply 1 + i and reminder i is reply 6 + i.
int32_t ArmbandInfo::read_settings() {
  if (int32_t rc = identify()) return rc;
  bool messages = capabilities_ & capability::kMessages;
  if (!messages && !(capabilities_ & capability::kBluetooth)) return 0;
  CommandBatch batch;
  batch.add("transient get");
  if (messages) {
    for (const char* name : kMessageNames) batch.add(format_text("get %s", name));
    for (int i = 0; i < kReminderCount; ++i) batch.add(format_text("remind %d gettext", i));
  }
  if (int32_t rc = run(batch, kInfoBatchFailed)) return rc;

  saved_.capabilities = capabilities_;
  // Lines are appended to saved_.transient, so each successful read adds to what is already there.
  for (std::string& line : parse::transient_lines(batch.reply(0))) saved_.transient.push_back(std::move(line));
  if (messages) {
    for (size_t i = 0; i < kMessageNames.size(); ++i)
      if (!parse::clean_text(batch.reply(static_cast<int32_t>(1 + i)), true, saved_.messages[i], error_))
        return kInfoBadReply;
    for (int i = 0; i < kReminderCount; ++i)
      if (!parse::clean_text(batch.reply(6 + i), true, saved_.reminders[static_cast<size_t>(i)], error_))
        return kInfoBadReply;
  }
  return 0;
}

// Takes settings saved elsewhere and resets both written counts, so nothing counts as written yet.
void ArmbandInfo::adopt_settings(const ArmbandSettings& settings) {
  saved_ = settings;
  clock_written_ = settings_written_ = 0;
}

// Builds the epoch command, advanced by the host time elapsed since read_clock. Example:
// armband_time 1000 read at host time 5000 and called at host time 5090 gives elapsed 90, so the
// epoch is set to 1090; the sum is capped at 0xFFFFFFFE.
std::vector<ArmbandInfo::WriteBack> ArmbandInfo::clock_write_back() const {
  const SavedClock& clock = saved_.clock;
  // The armband was off its clock for as long as the upgrade took on the computer's.
  int64_t elapsed = now_() - clock.host_time_at_read;
  if (elapsed < 0) elapsed = 0;  // the computer's clock was set back meanwhile
  int64_t moved = static_cast<int64_t>(clock.armband_time) + elapsed;
  uint32_t now = moved > 0xFFFFFFFEll ? 0xFFFFFFFEu : static_cast<uint32_t>(moved);

  std::vector<WriteBack> commands;
  commands.push_back({format_text("set epoch %u %d", now, clock.zone), "clock"});
  if (saved_.capabilities & capability::kZoneChange) {
    // A zone change that the new epoch has already passed is sent as kNoZoneChange instead of its
    // old time.
    uint32_t at = clock.zone_change_at > now ? clock.zone_change_at : kNoZoneChange;
    commands.push_back({format_text("set timezonechange %u %d", at, clock.zone_after_change), "time-zone change"});
  }
  return commands;
}

// Mirrors read_settings but is gated on the capabilities saved with the settings, not the current
// ones. It emits the transient lines, then msgerase and every message, then every reminder. Each
// command carries the name that unwritten_settings reports, and reminders carry their index
// instead.
std::vector<ArmbandInfo::WriteBack> ArmbandInfo::settings_write_back() const {
  std::vector<WriteBack> commands;
  bool messages = saved_.capabilities & capability::kMessages;
  if (!messages && !(saved_.capabilities & capability::kBluetooth)) return commands;
  for (const std::string& line : saved_.transient) commands.push_back({line, "transient settings"});
  if (messages) {
    // The empty name keeps the erase out of the unwritten list.
    commands.push_back({"file msgerase", ""});
    // An empty text would be no argument at all; the character with code 1 stands for
    // "no message" on the armband.
    for (size_t i = 0; i < kMessageNames.size(); ++i) {
      const std::string& text = saved_.messages[i];
      commands.push_back({text.empty() ? format_text("set %s %c", kMessageNames[i], 1)
                                       : format_text("set %s %s", kMessageNames[i], text.c_str()),
                          kMessageNames[i]});
    }
    for (int i = 0; i < kReminderCount; ++i) {
      const std::string& text = saved_.reminders[static_cast<size_t>(i)];
      commands.push_back({text.empty() ? format_text("remind %d settext %c", i, 1)
                                       : format_text("remind %d settext %s", i, text.c_str()),
                          "", i});
    }
  }
  return commands;
}

// A clock before kEarliestValidClock is not written. All clock commands are counted as taken so
// that unwritten_settings does not list them, and kInfoBadReply is returned.
int32_t ArmbandInfo::restore_clock() {
  if (saved_.clock.armband_time < kEarliestValidClock) {
    set_error("Armband clock did not have valid value, leaving it un-set.");
    // Nothing to bring back: the armband had no clock worth keeping.
    clock_written_ = clock_write_back().size();
    return kInfoBadReply;
  }
  return write_back(clock_write_back(), clock_written_);
}

int32_t ArmbandInfo::restore_settings() {
  std::vector<WriteBack> commands = settings_write_back();
  // With nothing to write, settings_written_ stays as it was.
  if (commands.empty()) return 0;
  return write_back(commands, settings_written_);
}

// Sends commands as one batch and sets taken to how many the armband accepted: all of them on
// success, failed_at on failure.
int32_t ArmbandInfo::write_back(const std::vector<WriteBack>& commands, size_t& taken) {
  CommandBatch batch;
  for (const WriteBack& c : commands) batch.add(c.command);
  int32_t failed_at = 0;
  int32_t rc = run(batch, kInfoBatchFailed, &failed_at);
  taken = rc ? static_cast<size_t>(failed_at) : commands.size();
  return rc;
}

// Names what restore_clock and restore_settings have not yet written: the clock commands past
// clock_written_, then the settings commands past settings_written_, joined with ", ". Example:
// with only reminders 2, 3, 4 and 7 left, it returns "reminders 2-4, reminder 7".
std::string ArmbandInfo::unwritten_settings() const {
  std::vector<WriteBack> all = clock_write_back();
  all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(clock_written_, all.size())));
  std::vector<WriteBack> settings = settings_write_back();
  for (size_t i = settings_written_; i < settings.size(); ++i) all.push_back(std::move(settings[i]));
  // Each setting named once, in write-back order; a run of reminders as one range.
  std::vector<std::string> names;
  int first_reminder = -1, last_reminder = -1;
  auto close_range = [&] {
    if (first_reminder < 0) return;
    names.push_back(first_reminder == last_reminder ? format_text("reminder %d", first_reminder)
                                                    : format_text("reminders %d-%d", first_reminder, last_reminder));
    first_reminder = last_reminder = -1;
  };
  for (const WriteBack& c : all) {
    if (c.reminder >= 0) {
      // A gap in the indices ends the current range.
      if (first_reminder >= 0 && c.reminder != last_reminder + 1) close_range();
      if (first_reminder < 0) first_reminder = c.reminder;
      last_reminder = c.reminder;
      continue;
    }
    close_range();
    // Consecutive commands with the same name, such as the transient lines, are named once, and
    // empty names are skipped.
    if (!c.setting.empty() && (names.empty() || names.back() != c.setting)) names.push_back(c.setting);
  }
  close_range();
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace nv::wizard
