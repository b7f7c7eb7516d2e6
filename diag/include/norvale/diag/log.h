// The diagnostic log that every deliverable but the protocol libraries keeps: a text file
// in the temporary folder to which each call appends one entry, "Thu Jun 09 19:23:39: "
// followed by the message (messages carry their own line ends). Logging never fails the
// operation that logs: an entry that cannot be written is dropped.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>

#include "norvale/platform/compiler.h"

namespace nv::diag {

// Variant A (wizard, qlcomm5, qlfirmware5): file <temp dir><name>, "nvlog.txt" until a
// name is set; a file over kRestartSize bytes is started afresh by the next entry.
class RotatingLog {
 public:
  static constexpr size_t kRestartSize = 245760;
  static constexpr size_t kMaxName = 512;
  static constexpr size_t kMaxPath = 260;

  // Names longer than kMaxName characters are not taken.
  void set_name(const std::string& name);
  void log(const char* format, ...) NV_PRINTF(2, 3);
  void vlog(const char* format, va_list args);
  // The full path entries go to (empty when it would reach kMaxPath characters).
  std::string path() const;

 private:
  std::string name_ = "nvlog.txt";
};

// Variant B (qlusb5, upload libraries): file <dir>/<name>, always appended; messages are
// formatted into a fixed buffer of kBufferSize bytes and cut there.
class AppendLog {
 public:
  static constexpr size_t kBufferSize = 2036;
  static constexpr size_t kMaxDir = 260;

  explicit AppendLog(std::string name) : name_(std::move(name)) {}
  // A directory of kMaxDir characters or more is not taken; an empty one restores the
  // temporary folder. A trailing separator is dropped.
  bool set_directory(const std::string& dir);
  void log(const char* format, ...) NV_PRINTF(2, 3);
  void vlog(const char* format, va_list args);
  std::string path() const;

 private:
  std::string name_;
  std::string dir_;  // empty: the temporary folder
};

// The first 19 characters of ctime() for the current local time ("Thu Jun 09 19:23:39").
std::string entry_time_prefix();

// A name the caller handed in (a port name), as a log entry shows it: "(null)" for none,
// a name of more than kMaxLoggedName characters cut there and marked with "...". A
// caller's name of megabytes must not make an entry of megabytes.
inline constexpr size_t kMaxLoggedName = 512;
std::string loggable_name(const char* name);

}  // namespace nv::diag
