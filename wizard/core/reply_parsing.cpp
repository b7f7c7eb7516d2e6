/*
 * Parses the armband's text replies into numbers, versions, clocks and lines. Most parsers find a
 * key phrase in the trimmed reply and read the decimal number right after it with the C library,
 * range-checked to 32 bits, and refuse the all-ones or extreme values. Failures fill `error` with
 * a message that holds the reply and, for most parsers, a location number that tells them apart in
 * the log. Capabilities fall back to a rule on the version reply when no capabilities reply is
 * given, and transient lines are cut from a multi-line reply at line feeds.
 */
#include "norvale/wizard/reply_parsing.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "norvale/wizard/strings.h"

namespace nv::wizard::parse {
namespace {

// Location numbers that tell the parsers' failures apart in the log.
enum : int {
  kLocBattery = 170,
  kLocVersionClean = 188,
  kLocVersionDots = 197,
  kLocVersionMajor = 206,
  kLocVersionMinor = 212,
  kLocVersionBuild = 218,
  kLocZoneChange = 301,
  kLocClock = 315,
  kLocSerial = 328,
};

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Trims white space from both ends; an empty or all-space input gives "".
std::string trimmed(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

// Lets error messages print a null reply.
const char* shown(const char* reply) { return reply ? reply : "(null)"; }

// A decimal number at `text`, read as the C library reads one (leading white space and
// a sign accepted), range-checked for 32 bits. `end` is where the digits stopped (text
// itself when there were none).
struct Number {
  bool digits = false;
  bool in_range = false;
  int64_t value = 0;
  const char* end = nullptr;
};

Number read_unsigned(const char* text) {
  Number n;
  const char* p = text;
  while (is_space(*p)) ++p;
  // A minus sign would wrap round to a huge unsigned value that looks valid; an unsigned
  // field of a reply is never negative, so it is read as out of range instead.
  bool negative = *p == '-';
  // `strtoull` only sets errno on failure, so it must be cleared first for the ERANGE test to mean
  // anything.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  n.end = end;
  n.digits = end != text;
  // "4294967296" fits in unsigned long long but is above 0xFFFFFFFF, so it counts as out of range.
  n.in_range = errno != ERANGE && !negative && v <= 0xFFFFFFFFull;
  n.value = n.in_range ? static_cast<int64_t>(v) : 0;
  return n;
}

Number read_signed(const char* text) {
  Number n;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  n.end = end;
  n.digits = end != text;
  // Values inside long long but outside int32 range, such as "3000000000", count as out of range.
  n.in_range = errno != ERANGE && v >= INT32_MIN && v <= INT32_MAX;
  n.value = n.in_range ? v : 0;
  return n;
}

// The text right after the first `key` in the trimmed reply, or nothing.
bool after_key(const char* reply, std::string_view key, std::string& rest) {
  if (!reply) return false;
  std::string text = trimmed(reply);
  // The first match is used, and the number is read from the start of the text after it, so
  // "Charged to 85%" gives 85 because `strtoull` stops at '%'.
  size_t at = text.find(key);
  if (at == std::string::npos) return false;
  rest = text.substr(at + key.size());
  return true;
}

}  // namespace

bool clean_text(const char* reply, bool allow_null, std::string& out, std::string& error) {
  if (!reply) {
    if (!allow_null) {
      error = "CleanString NULL input.";
      return false;
    }
    out.clear();
    return true;
  }
  std::string_view text(reply);
  size_t colon = text.find(':');
  // Everything through the first colon is dropped, so "Name: abc" gives "abc"; text without a
  // colon is kept whole.
  if (colon != std::string_view::npos) text.remove_prefix(colon + 1);
  std::string value = trimmed(text);
  // A value that begins with a byte outside printable ASCII is emptied, but the call still
  // succeeds.
  if (value.empty() || static_cast<unsigned char>(value[0]) < 32 || static_cast<unsigned char>(value[0]) > 126)
    value.clear();
  out = std::move(value);
  return true;
}

bool unsigned_after(const char* reply, std::string_view key, bool allow_zero, uint32_t& out) {
  std::string rest;
  if (!after_key(reply, key, rest)) return false;
  Number n = read_unsigned(rest.c_str());
  // The all-ones value is refused just like a value out of range.
  if (!n.digits || !n.in_range || n.value == 0xFFFFFFFF) return false;
  if (n.value == 0 && !allow_zero) return false;
  out = static_cast<uint32_t>(n.value);
  return true;
}

bool signed_after(const char* reply, std::string_view key, bool allow_zero, int32_t& out) {
  std::string rest;
  if (!after_key(reply, key, rest)) return false;
  Number n = read_signed(rest.c_str());
  // The two int32 extremes are refused, as is anything out of range.
  if (!n.digits || !n.in_range || n.value == INT32_MAX || n.value == INT32_MIN) return false;
  if (n.value == 0 && !allow_zero) return false;
  out = static_cast<int32_t>(n.value);
  return true;
}

bool clean_number(const char* reply, uint32_t& out, std::string& error) {
  if (!reply) {
    error = "CleanDWord NULL input.";
    return false;
  }
  // Takes the number after the first ": " and allows zero; "Caps: 2", for example, gives 2.
  return unsigned_after(reply, ": ", true, out);
}

bool battery(const char* reply, uint32_t& out, std::string& error) {
  if (unsigned_after(reply, "Charged to ", true, out)) return true;
  error = format_text("%d: ParseBattery invalid input: %s", kLocBattery, shown(reply));
  return false;
}

bool version(const char* reply, Version& out, std::string& error) {
  if (!reply) {
    error = "ParseVersion NULL input.";
    return false;
  }
  auto fail = [&](int location) {
    error = format_text("%d: ParseVersion invalid input: %s", location, reply);
    return false;
  };
  std::string text;
  std::string ignored;
  // `clean_text` fails only on null input, which was handled above, so its error text is not
  // needed.
  if (!clean_text(reply, false, text, ignored)) return fail(kLocVersionClean);
  size_t first = text.find('.');
  size_t second = first == std::string::npos ? std::string::npos : text.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos) return fail(kLocVersionDots);
  if (text.find('.', second + 1) != std::string::npos) return fail(kLocVersionDots);
  if (second == first + 1 || second + 1 == text.size()) return fail(kLocVersionDots);

  const char* s = text.c_str();
  Number major = read_unsigned(s);
  // The major part must be nonzero and end at the first dot, so "8x.1.2" and "0.1.2" fail.
  if (!major.in_range || major.value == 0 || major.value == 0xFFFFFFFF || *major.end != '.')
    return fail(kLocVersionMajor);
  Number minor = read_unsigned(s + first + 1);
  if (!minor.in_range || minor.value == 0xFFFFFFFF || *minor.end != '.' || !minor.digits)
    return fail(kLocVersionMinor);
  Number build = read_unsigned(s + second + 1);
  if (!build.in_range || build.value == 0xFFFFFFFF || *build.end != '\0' || !build.digits)
    return fail(kLocVersionBuild);
  out = {static_cast<uint32_t>(major.value), static_cast<uint32_t>(minor.value), static_cast<uint32_t>(build.value)};
  return true;
}

bool capabilities(const char* version_reply, const char* capabilities_reply, uint32_t& out, std::string& error) {
  if (capabilities_reply) {
    if (clean_number(capabilities_reply, out, error)) return true;
    error = format_text("ParseCapabilities invalid input: %s", capabilities_reply);
    return false;
  }
  Version v;
  if (!version(version_reply, v, error)) return false;
  // Used only when there is no capabilities reply: version 8.1.x gives 2, and any other valid
  // version gives 0.
  out = (v.major == 8 && v.minor == 1) ? 2u : 0u;
  return true;
}

bool serial_number(const char* reply, uint32_t& out, std::string& error) {
  // The serial must follow "number: " and must not be zero.
  if (unsigned_after(reply, "number: ", false, out)) return true;
  error = format_text("%d: invalid input: %s", kLocSerial, shown(reply));
  return false;
}

bool clock(const char* reply, Clock& out, std::string& error) {
  Clock c;
  // Both keys are searched across the whole reply independently; the epoch must be nonzero, but
  // the zone may be zero.
  if (unsigned_after(reply, "have been ", false, c.epoch) && signed_after(reply, "zone ", true, c.zone)) {
    out = c;
    return true;
  }
  error = format_text("%d: invalid input: %s", kLocClock, shown(reply));
  return false;
}

bool zone_change(const char* reply, ZoneChange& out, std::string& error) {
  ZoneChange z;
  // Unlike `clock`, a change epoch of zero is accepted.
  if (unsigned_after(reply, "at epoch ", true, z.at) && signed_after(reply, "to zone ", true, z.zone)) {
    out = z;
    return true;
  }
  error = format_text("%d: invalid input: %s", kLocZoneChange, shown(reply));
  return false;
}

bool transient_line(const char* reply, size_t index, std::string& out) {
  if (!reply) return false;
  std::string_view text(reply);
  // Start of line `index`: just after the index-th line feed.
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) return false;
    start = lf + 1;
  }
  size_t lf = text.find('\n', start);
  // For "a\r\nb", index 0 gives "a" and index 1 gives "b"; a reply with no line feed yields
  // nothing at all.
  if (lf == std::string_view::npos) {
    // The last line without its line end counts when it holds something; a reply of a
    // single line must end in one.
    if (index == 0 || start == text.size()) return false;
    out = std::string(text.substr(start));
    return true;
  }
  // An empty first line yields nothing, which makes `transient_lines` return an empty list; empty
  // lines further on are kept as "".
  if (index == 0 && lf == 0) return false;
  size_t end = lf;
  // Only a carriage return is dropped: a line ended by a bare line feed keeps its last
  // character.
  if (end > start && text[end - 1] == '\r') --end;
  out = std::string(text.substr(start, end - start));
  return true;
}

std::vector<std::string> transient_lines(const char* reply) {
  std::vector<std::string> lines;
  std::string line;
  // Stops at the first index with no line, and each call scans the reply again from its start.
  for (size_t i = 0; transient_line(reply, i, line); ++i) lines.push_back(line);
  return lines;
}

}  // namespace nv::wizard::parse
