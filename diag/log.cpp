/*
 * Writes the entries of both log variants. Each vlog first saves the caller's last error, builds
 * the target path, formats the message, opens the file through open_private_file and hands it to
 * write_entry, which adds the time prefix, writes the entry and closes the file. RotatingLog
 * formats through vformat and passes its restart size to the open call. AppendLog formats into a
 * stack buffer and always appends. A failure at any step returns without writing anything.
 */
#include "norvale/diag/log.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "norvale/platform/clock.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/paths.h"
#include "norvale/platform/temp_dir.h"
#include "norvale/platform/text_format.h"

namespace nv::diag {
namespace {

using nv::platform::FileMode;

// One write per entry, so entries from several writers interleave whole.
void write_entry(std::FILE* file, const std::string& message) {
  std::string entry = entry_time_prefix() + ": " + message;
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::fwrite(entry.data(), 1, entry.size(), file);
  // write_entry owns the file it is given: it is closed here, so callers must not touch it
  // afterwards.
  std::fclose(file);
}

// Logging never disturbs the caller's view of what went wrong.
class KeepLastError {
 public:
  KeepLastError() : saved_(nv::platform::last_error()) {}
  ~KeepLastError() { nv::platform::set_last_error(saved_); }
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  uint32_t saved_;
};

}  // namespace

std::string entry_time_prefix() {
  // Spelled out here rather than taken from ctime(): the day is always two digits
  // ("Jun 09"), and the names must not follow the process locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  nv::platform::CalendarTime local{};
  // When local time cannot be read, nineteen question marks keep the prefix the same width.
  if (!nv::platform::local_calendar_now(&local)) return std::string(19, '?');
  char text[32];
  // The modulo steps keep the indexes inside the tables, so a weekday of -1 becomes 6 ("Sat") and
  // a month of 13 becomes 1 ("Feb").
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d", kDays[(local.weekday % 7 + 7) % 7],
                kMonths[(local.month % 12 + 12) % 12], local.day % 100, local.hour % 100,
                local.minute % 100, local.second % 100);
  // "Thu Jun 09 19:23:39" is 3+1+3+1+2+1+8 = 19 characters.
  return std::string(text, 19);
}

std::string loggable_name(const char* name) {
  if (!name) return "(null)";
  // At most kMaxLoggedName+1 bytes are scanned, so a huge name is never measured whole; a 600-byte
  // name gives 513, which is cut to its first 512 bytes plus "...".
  const size_t length = strnlen(name, kMaxLoggedName + 1);
  if (length <= kMaxLoggedName) return std::string(name, length);
  return std::string(name, kMaxLoggedName) + "...";
}

void RotatingLog::set_name(const std::string& name) {
  // An over-long name is ignored, and the previous name stays in use.
  if (name.size() <= kMaxName) name_ = name;
}

std::string RotatingLog::path() const {
  std::string full = nv::platform::temp_dir() + name_;
  return full.size() < kMaxPath ? full : std::string();
}

void RotatingLog::log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlog(format, args);
  va_end(args);
}

void RotatingLog::vlog(const char* format, va_list args) {
  KeepLastError keep;
  std::string full = path();
  // An empty path means the name made the path too long, so the entry is dropped.
  if (full.empty()) return;
  std::string message = nv::platform::vformat(format, args);
  // Past the limit the file starts afresh with this entry.
  std::FILE* file = nv::platform::open_private_file(full, FileMode::Append, kRestartSize);
  if (!file) return;
  write_entry(file, message);
}

bool AppendLog::set_directory(const std::string& dir) {
  // On refusal dir_ is left unchanged.
  if (dir.size() >= kMaxDir) return false;
  std::string d = dir;
  while (d.size() > 1 && nv::platform::is_path_separator(d.back())) d.pop_back();
  dir_ = d;
  return true;
}

std::string AppendLog::path() const {
  std::string dir = dir_;
  if (dir.empty()) {
    dir = nv::platform::temp_dir();
    // Drops the temp folder's trailing separator, so join_path receives it in the same form
    // set_directory leaves.
    dir.pop_back();
  }
  return nv::platform::join_path(dir, name_);
}

void AppendLog::log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlog(format, args);
  va_end(args);
}

void AppendLog::vlog(const char* format, va_list args) {
  KeepLastError keep;
  char buffer[kBufferSize];
  // Longer messages are cut at kBufferSize-1 characters, and the buffer stays terminated; a
  // negative result drops the entry.
  if (std::vsnprintf(buffer, sizeof buffer, format, args) < 0) return;
  std::FILE* file = nv::platform::open_private_file(path(), FileMode::Append);
  if (!file) return;
  write_entry(file, buffer);
}

}  // namespace nv::diag
