// Pure functions that pull values out of the armband's text replies. A reply is the text of
// one command, or null when the command gave none (it failed or was skipped in a batch).
// Each parser returns true on success; on failure most of them put an explanation into
// `error` (the caller's holder) and leave their outputs untouched. Keys match exactly,
// spaces included, case-sensitively.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nv::wizard::parse {

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  friend bool operator==(const Version&, const Version&) = default;
};

struct Clock {
  uint32_t epoch = 0;  // seconds since 1970, armband time
  int32_t zone = 0;
};

struct ZoneChange {
  uint32_t at = 0;  // seconds since 1970
  int32_t zone = 0;
};

// The value after the first colon, trimmed; empty when it does not begin with a printable
// character. A null reply is the empty text when allow_null, else "CleanString NULL input.".
bool clean_text(const char* reply, bool allow_null, std::string& out, std::string& error);

// The decimal number right after the first `key` (reply trimmed first). Fails on a null
// reply, a missing key or number, a value out of range, 0xFFFFFFFF (unsigned) or the two
// limits of int32_t (signed), and 0 unless allow_zero.
bool unsigned_after(const char* reply, std::string_view key, bool allow_zero, uint32_t& out);
bool signed_after(const char* reply, std::string_view key, bool allow_zero, int32_t& out);

// The unsigned number after ": " (zero allowed).
bool clean_number(const char* reply, uint32_t& out, std::string& error);
// Percent after "Charged to " (zero allowed).
bool battery(const char* reply, uint32_t& out, std::string& error);
// "major.minor.build" after the colon; major must not be 0.
bool version(const char* reply, Version& out, std::string& error);
// The capability word from "get capabilities", or, when that reply is null (older
// firmware), from the version: 8.1.x has 2, everything else 0.
bool capabilities(const char* version_reply, const char* capabilities_reply, uint32_t& out, std::string& error);
// The number after "number: " (zero refused).
bool serial_number(const char* reply, uint32_t& out, std::string& error);
// Seconds after "have been " (zero refused), zone after "zone ".
bool clock(const char* reply, Clock& out, std::string& error);
// Time after "at epoch ", zone after "to zone ".
bool zone_change(const char* reply, ZoneChange& out, std::string& error);

// Line `index` (from 0) of a reply made of "\r\n"-ended lines; the last line may lack its
// line end. False when there is no such line.
bool transient_line(const char* reply, size_t index, std::string& out);
// Lines 0, 1, 2 ... up to the first that is missing.
std::vector<std::string> transient_lines(const char* reply);

}  // namespace nv::wizard::parse
