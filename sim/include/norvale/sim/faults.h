// Faults the armband can put on its replies, armed from tests or the command line.
//
// Each armed fault applies to the next `count` replies (0: every reply until cleared).
// Text form for the command line: KIND[=VALUE][:COUNT], COUNT a number or "all":
//   drop[:N]                 the reply is not sent
//   corrupt-checksum[:N]     checksum off by one
//   corrupt-end[:N]          end byte not 0xBA
//   corrupt-length[:N]       length byte 52 (checksum made to match)
//   noise[=BYTES][:N]        BYTES bytes of line noise (never a start byte) first; default 8
//   delay=MS[:N]             the reply leaves MS scaled ms late; default count: all
//   stale[:N]                a copy carrying the previous id goes first
//   silence                  no replies at all until cleared
//   refuse[=STATUS][:N]      the status field reads STATUS (default -1)
//   other-host[=ADDR][:N]    addressed to ADDR (default: the asking host's address + 1)
//   broadcast[:N]            addressed to 0xFFFFFFFF
//   duplicate[:N]            the reply is sent twice
//   ack[:N], nack[:N]        an acknowledgement packet goes first
// Hostile devices:
//   bogus-header[:N]         the three bytes AB 04 3C (a packet start) go first
//   half-packet[:N]          only the first half of the reply, then nothing more
//   flood                    from the next command on, instead of replies, an endless
//                            stream of well-formed blocks with other ids, at full speed
//   garbage                  from the next command on, instead of replies, random bytes
//                            at full speed (start bytes included)
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nv::sim {

enum class FaultKind {
  Drop,
  CorruptChecksum,
  CorruptEnd,
  CorruptLength,
  Noise,
  Delay,
  Stale,
  Silence,
  Refuse,
  OtherHost,
  Broadcast,
  Duplicate,
  Ack,
  Nack,
  BogusHeader,
  HalfPacket,
  Flood,
  Garbage,
};

// Kinds that last until cleared and take no count.
constexpr bool lasts_until_cleared(FaultKind kind) {
  return kind == FaultKind::Silence || kind == FaultKind::Flood || kind == FaultKind::Garbage;
}

struct Fault {
  FaultKind kind = FaultKind::Drop;
  uint32_t count = 1;  // replies affected; 0 = until cleared
  int64_t value = 0;   // bytes, ms, status or address, by kind; 0 = the kind's default
};

std::optional<Fault> parse_fault(std::string_view text, std::string* error);
std::string to_string(const Fault& fault);
const char* fault_name(FaultKind kind);

// The value a fault uses when none was given (noise 8 bytes, refuse -1, ...).
int64_t fault_value_or_default(const Fault& fault);

}  // namespace nv::sim
