// The record definitions, their validity rule, and the readings of other devices.
#include "norvale/stored/format.h"

#include <cstring>

namespace nv::stored {

External external_kind(uint16_t mfg, uint16_t model) {
  if (mfg == 3 && model == 351) return External::Weight;
  if (mfg == 4 && model == 705) return External::BloodPressure;
  if (mfg == 2 && model == 3) return External::Glucose;
  return External::Other;
}

// Starts the check word from a fixed seed; for each of the three values, high byte first, it XORs
// the byte into the word and then rotates the 16 bits right by one (0x0001 becomes 0x8000). The
// reading passes only when the result equals expected.
bool glucose_check_passes(uint16_t v0, uint16_t v1, uint16_t v2, uint16_t expected) {
  uint16_t check = 0xD624;
  for (uint16_t value : {v0, v1, v2}) {
    for (uint8_t byte : {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}) {
      check ^= byte;
      check = static_cast<uint16_t>(check >> 1 | check << 15);
    }
  }
  return check == expected;
}

// Copies the name up to its first NUL or eight characters, so name[8] stays the terminating zero.
// No field is checked here.
RecordDef read_definition(const uint8_t* p) {
  RecordDef d;
  d.tag = p[0];
  for (int i = 0; i < 8 && p[1 + i]; ++i) d.name[i] = static_cast<char>(p[1 + i]);
  d.divisor = u16(p + 10);
  for (int i = 0; i < kSlots; ++i) d.slots[i] = p[12 + i];
  d.length = p[20];
  return d;
}

// The tag must match the definition's place, so position 2 needs tag 18. An "UNUSED" name is
// accepted only with no divisor, no slots and zero length. Otherwise the length must fit the used
// slots: 3 slots give (9+1)/2+1 = 6, the tag and 5 bytes, which packed_values(6) reads back as 3
// values.
bool definition_valid(const uint8_t* p, int position) {
  if (p[0] != kFirstDataTag + position) return false;
  const uint8_t* name = p + 1;
  size_t name_length = 0;
  while (name_length < 9 && name[name_length]) ++name_length;
  uint16_t divisor = u16(p + 10);
  int used = 0;
  bool slots_ok = true;
  for (int i = 0; i < kSlots; ++i) {
    uint8_t slot = p[12 + i];
    if (slot == kEmptySlot) continue;
    ++used;
    if (slot > kMaxChannelNumber) slots_ok = false;
  }
  uint8_t length = p[20];
  if (name_length == 6 && std::memcmp(name, "UNUSED", 6) == 0) return divisor == 0 && used == 0 && length == 0;
  if (name_length > 8) return false;
  for (size_t i = 0; i < name_length; ++i)
    if (name[i] >= 0x80) return false;
  if (!slots_ok) return false;
  if (used == 0) return divisor == 0 && length == 0;
  return divisor >= 1 && divisor <= kMaxDivisor && length == (used * 3 + 1) / 2 + 1;
}

}  // namespace nv::stored
