/*
 * Describes the fault kinds and reads or writes them as text of the form kind[=value][:count]. A
 * table gives each kind its name, whether it takes a value and its default count. parse_fault
 * splits off the count, then the value, looks the name up and checks value and count against the
 * kind. to_string writes the same shape back, and fault_value_or_default supplies values that were
 * left at 0.
 */
#include "norvale/sim/faults.h"

#include <array>
#include <charconv>

namespace nv::sim {
namespace {

// A default_count of 0 arms the fault for every reply until cleared, because take never uses up a
// count of 0.
struct KindInfo {
  FaultKind kind;
  const char* name;
  bool takes_value;
  uint32_t default_count;
};

constexpr std::array<KindInfo, 18> kKinds{{
    {FaultKind::Drop, "drop", false, 1},
    {FaultKind::CorruptChecksum, "corrupt-checksum", false, 1},
    {FaultKind::CorruptEnd, "corrupt-end", false, 1},
    {FaultKind::CorruptLength, "corrupt-length", false, 1},
    {FaultKind::Noise, "noise", true, 1},
    {FaultKind::Delay, "delay", true, 0},
    {FaultKind::Stale, "stale", false, 1},
    {FaultKind::Silence, "silence", false, 0},
    {FaultKind::Refuse, "refuse", true, 1},
    {FaultKind::OtherHost, "other-host", true, 1},
    {FaultKind::Broadcast, "broadcast", false, 1},
    {FaultKind::Duplicate, "duplicate", false, 1},
    {FaultKind::Ack, "ack", false, 1},
    {FaultKind::Nack, "nack", false, 1},
    {FaultKind::BogusHeader, "bogus-header", false, 1},
    {FaultKind::HalfPacket, "half-packet", false, 1},
    {FaultKind::Flood, "flood", false, 0},
    {FaultKind::Garbage, "garbage", false, 0},
}};

// Returns null for a kind missing from the table, and fault_name then gives "?".
const KindInfo* info_of(FaultKind kind) {
  for (const auto& info : kKinds) {
    if (info.kind == kind) return &info;
  }
  return nullptr;
}

// Accepts an optional '-' and then decimal or 0x hex, with a magnitude of at most 0xFFFFFFFF.
// "-0x80" gives -128. "-" alone and "--5" are rejected.
bool parse_int(std::string_view text, int64_t* out) {
  int base = 10;
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || value > 0xFFFFFFFFull) return false;
  *out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  return true;
}

}  // namespace

const char* fault_name(FaultKind kind) {
  const KindInfo* info = info_of(kind);
  return info ? info->name : "?";
}

// A value of 0 means none was given: noise then sends 8 bytes and refuse reports status -1.
int64_t fault_value_or_default(const Fault& fault) {
  if (fault.value != 0) return fault.value;
  switch (fault.kind) {
    case FaultKind::Noise: return 8;
    case FaultKind::Refuse: return -1;
    default: return 0;
  }
}

std::optional<Fault> parse_fault(std::string_view text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Fault> {
    if (error) *error = "bad fault '" + std::string(text) + "': " + why;
    return std::nullopt;
  };
  std::string_view rest = text;
  std::string_view count_text;
  // The count is cut off at the first ':' before the value is split off, so "noise=4:2" gives the
  // value "4" and the count "2".
  if (size_t colon = rest.find(':'); colon != std::string_view::npos) {
    count_text = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
  }
  std::string_view value_text;
  bool has_value = false;
  if (size_t eq = rest.find('='); eq != std::string_view::npos) {
    value_text = rest.substr(eq + 1);
    rest = rest.substr(0, eq);
    has_value = true;
  }
  const KindInfo* info = nullptr;
  for (const auto& candidate : kKinds) {
    if (rest == candidate.name) info = &candidate;
  }
  if (!info) return fail("unknown kind (drop, corrupt-checksum, corrupt-end, corrupt-length, noise, delay, "
                         "stale, silence, refuse, other-host, broadcast, duplicate, ack, nack, bogus-header, "
                         "half-packet, flood, garbage)");
  Fault fault;
  fault.kind = info->kind;
  fault.count = info->default_count;
  if (has_value) {
    if (!info->takes_value) return fail("takes no value");
    if (!parse_int(value_text, &fault.value)) return fail("value is not a number");
    // The refuse range -128 to -1 fits the signed byte written into the reply's status.
    if ((fault.kind == FaultKind::Noise || fault.kind == FaultKind::Delay) && fault.value <= 0) {
      return fail("value must be positive");
    }
    if (fault.kind == FaultKind::Refuse && (fault.value >= 0 || fault.value < -128)) {
      return fail("status must be between -128 and -1");
    }
  } else if (fault.kind == FaultKind::Delay) {
    // Delay has no default time, so "delay" alone is rejected.
    return fail("needs a time in ms, e.g. delay=200");
  }
  // Checking for ':' in the text as well catches an empty count, so "drop:" fails instead of
  // keeping the default.
  if (!count_text.empty() || text.find(':') != std::string_view::npos) {
    if (lasts_until_cleared(fault.kind)) return fail("takes no count");
    int64_t count = 0;
    // "all" becomes count 0, which take never uses up.
    if (count_text == "all") {
      fault.count = 0;
    } else if (parse_int(count_text, &count) && count > 0) {
      fault.count = static_cast<uint32_t>(count);
    } else {
      return fail("count must be a positive number or 'all'");
    }
  }
  return fault;
}

std::string to_string(const Fault& fault) {
  std::string text = fault_name(fault.kind);
  // A value of 0 is left out, and count 0 is written as "all". A noise fault with value 4 and
  // count 2 gives "noise=4:2".
  if (fault.value != 0) text += "=" + std::to_string(fault.value);
  if (!lasts_until_cleared(fault.kind)) text += ":" + (fault.count ? std::to_string(fault.count) : std::string("all"));
  return text;
}

}  // namespace nv::sim
