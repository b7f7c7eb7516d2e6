// The armband's parameter memory: the value of every code its firmware knows, starting
// from the model's column of the parameter table. Live codes (version, epoch, memory,
// uptime, address) are computed when read.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "norvale/sim/param_table.h"

namespace nv::sim {

constexpr size_t kValueSize = 48;   // what a set carries; a get answers the first 44
using ParamValue = std::array<uint8_t, kValueSize>;

constexpr int kStatusOk = 0;
constexpr int kStatusUnknown = -1;   // the firmware does not know the code
constexpr int kStatusReadOnly = -2;  // known, but not settable

// What live codes are computed from, supplied by the armband when reading.
struct LiveInputs {
  FirmwareVersion firmware;
  uint32_t address = 0;
  uint32_t storage_in_use = 0;
  uint32_t storage_capacity = 0;
  uint32_t uptime_seconds = 0;
};

class ParamStore {
 public:
  ParamStore(Model model, const FirmwareVersion& firmware, uint32_t serial, uint32_t board);

  bool knows(uint16_t code) const { return find(code) != nullptr; }

  // Status kStatusOk with the value, or kStatusUnknown.
  int get(uint16_t code, const LiveInputs& live, ParamValue* out) const;
  // What a PARAMSET does: kStatusOk, kStatusUnknown or kStatusReadOnly.
  int set(uint16_t code, const ParamValue& value);
  // Stores without the read-only check (tests, the armband's own changes); false when unknown.
  bool store(uint16_t code, const ParamValue& value);

  uint32_t word(uint16_t code, int index) const;  // stored word, 0 when unknown

 private:
  struct Entry {
    const ParamRow* row;
    const Cell* cell;
    ParamValue value;
  };
  const Entry* find(uint16_t code) const;
  Entry* find(uint16_t code);

  std::vector<Entry> entries_;
  int64_t epoch_offset_ = 0;  // armband clock minus the real clock, seconds
};

ParamValue words_value(std::initializer_list<int32_t> words);
ParamValue text_value(const char* text);

}  // namespace nv::sim
