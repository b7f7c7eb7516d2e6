// Builds small stored streams record by record, for the decoder tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace nv::stored::test {

// The defaults form the UNUSED entry that definitions() writes for every position `types` does not
// fill.
struct TypeDef {
  std::string name = "UNUSED";
  uint16_t divisor = 0;
  // At most 8 slots are written; the remaining entries are written as 0xFE.
  std::vector<uint8_t> channels;  // used slots, in slot order
};

class StreamBuilder {
 public:
  // The stream written so far; tests read it directly and take error offsets from its size.
  std::vector<uint8_t> bytes;

  // Keeps only the low 8 bits; u16 and u32 build on it low byte first (little-endian).
  StreamBuilder& u8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); return *this; }
  StreamBuilder& u16(uint32_t v) { return u8(v).u8(v >> 8); }
  StreamBuilder& u32(uint32_t v) { return u16(v).u16(v >> 16); }

  // Writes tag 6, the channel count and a zero byte. Each channel follows as its index and its
  // name zero-padded or cut to 9 bytes.
  StreamBuilder& channels(const std::vector<std::string>& names) {
    u8(6).u8(static_cast<uint32_t>(names.size()));
    u8(0);
    for (size_t i = 0; i < names.size(); ++i) {
      u8(static_cast<uint32_t>(i));
      for (size_t k = 0; k < 9; ++k) u8(k < names[i].size() ? static_cast<uint8_t>(names[i][k]) : 0);
    }
    return *this;
  }
  // Five definitions; `types` gives the first ones, the rest are UNUSED. `tag_of` may
  // break a definition's tag on purpose.
  StreamBuilder& definitions(const std::vector<TypeDef>& types, int broken_position = -1) {
    u8(1);
    for (int t = 0; t < 5; ++t) {
      TypeDef d = t < static_cast<int>(types.size()) ? types[static_cast<size_t>(t)] : TypeDef{};
      // Definition t gets tag 16 + t, the same tag data(t) writes. The broken position gets 17 + t
      // instead; for example, position 2 gets 19, which is also definition 3's tag.
      u8(16 + t + (t == broken_position ? 1 : 0));
      for (size_t k = 0; k < 9; ++k) u8(k < d.name.size() ? static_cast<uint8_t>(d.name[k]) : 0);
      u16(d.divisor);
      for (size_t k = 0; k < 8; ++k) u8(k < d.channels.size() ? d.channels[k] : 0xFE);
      // (3n + 1) / 2 + 1 equals one tag byte plus what pack writes for one sample per slot; 1 slot
      // gives 3 and 2 slots give 4. An empty definition gives 0.
      u8(d.channels.empty() ? 0 : (static_cast<uint32_t>(d.channels.size()) * 3 + 1) / 2 + 1);
      u8(0);
    }
    return *this;
  }
  StreamBuilder& start(uint32_t epoch) { return u8(2).u32(epoch); }
  StreamBuilder& end(uint32_t epoch) { return u8(3).u32(epoch); }
  StreamBuilder& reboot() { return u8(4); }
  StreamBuilder& serial(uint32_t s) { return u8(5).u32(s); }
  StreamBuilder& data_end() { return u8(255); }
  // A data record of `type` holding `values` (12 bits each, packed two in three bytes).
  StreamBuilder& data(int type, const std::vector<uint16_t>& values) {
    u8(16 + static_cast<uint32_t>(type));
    pack(values);
    return *this;
  }
  StreamBuilder& ecg(const std::vector<uint16_t>& four) { u8(56); pack(four); return *this; }
  // Beat and stamp take hundredths of a second, which the export prints as seconds after the start
  // with three decimals.
  StreamBuilder& beat(uint32_t hundredths) { return u8(50).u32(hundredths); }
  StreamBuilder& stamp(uint32_t hundredths) { return u8(48).u32(hundredths); }
  StreamBuilder& deltas(const std::vector<uint8_t>& eight) {
    u8(49);
    for (uint8_t b : eight) u8(b);
    return *this;
  }
  StreamBuilder& diagnostic(int16_t code, uint32_t data, uint32_t epoch) {
    return u8(53).u16(static_cast<uint16_t>(code)).u32(data).u32(epoch);
  }
  StreamBuilder& external(uint16_t mfg, uint16_t model, std::vector<int16_t> values, uint32_t device_epoch,
                          uint32_t epoch) {
    // Writes tag 54, manufacturer, model and a zero word, then exactly four values, padded with
    // zeros or cut to four. Four u32 fields follow with the device epoch and the epoch in the
    // middle, making 31 bytes in all.
    u8(54).u16(mfg).u16(model).u16(0);
    values.resize(4);
    for (int16_t v : values) u16(static_cast<uint16_t>(v));
    return u32(0).u32(device_epoch).u32(epoch).u32(0);
  }

  // Starts from 0xD624; for each word, high byte first, it XORs in the byte and rotates the 16
  // bits right by one.
  static uint16_t glucose_check(uint16_t v0, uint16_t v1, uint16_t v2) {
    uint16_t c = 0xD624;
    for (uint16_t v : {v0, v1, v2})
      for (uint8_t b : {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}) {
        c ^= b;
        c = static_cast<uint16_t>(c >> 1 | c << 15);
      }
    return c;
  }

 private:
  // Packs two 12-bit values into three bytes: a's top 8 bits, a's low 4 bits then b's top 4, then
  // b's low 8. For example, 0x123 and 0x456 give 12 34 56. A lone last value takes two bytes with
  // a zero low nibble.
  void pack(const std::vector<uint16_t>& values) {
    for (size_t i = 0; i < values.size(); i += 2) {
      uint16_t a = values[i];
      if (i + 1 < values.size()) {
        uint16_t b = values[i + 1];
        u8(a >> 4).u8((a & 0xF) << 4 | b >> 8).u8(b & 0xFF);
      } else {
        u8(a >> 4).u8((a & 0xF) << 4);
      }
    }
  }
};

}  // namespace nv::stored::test
