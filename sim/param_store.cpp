/*
 * Holds the current parameter values of one simulated armband. The constructor keeps each table
 * row whose cell param_cell accepts for the model and firmware, and seeds that row's value; get
 * and set then work by code. Values are byte arrays of little-endian 32-bit words. Live cells are
 * rebuilt on every get from LiveInputs, or, for the epoch, from the host clock plus an offset that
 * store keeps.
 */
#include "norvale/sim/param_store.h"

#include <chrono>
#include <cstring>

namespace nv::sim {
namespace {

int64_t real_utc_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void put_word(ParamValue& value, int index, uint32_t word) {
  // Little-endian: word 0x11223344 at index 1 fills bytes 4 to 7 with 44 33 22 11.
  for (int i = 0; i < 4; ++i) value[static_cast<size_t>(index * 4 + i)] = static_cast<uint8_t>(word >> (8 * i));
}

uint32_t get_word(const ParamValue& value, int index) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(value[static_cast<size_t>(index * 4 + i)]) << (8 * i);
  return word;
}

ParamValue initial_value(const Cell& cell, uint32_t serial, uint32_t board) {
  ParamValue value{};
  switch (cell.kind) {
    case Cell::Kind::Words:
      for (int i = 0; i < 4; ++i) put_word(value, i, static_cast<uint32_t>(cell.words[static_cast<size_t>(i)]));
      break;
    case Cell::Kind::Text:
      value = text_value(cell.text);
      break;
    case Cell::Kind::Bytes:
      std::memcpy(value.data(), cell.bytes.data(), cell.byte_count);
      break;
    case Cell::Kind::Live:
      if (cell.live == Live::Serial) put_word(value, 0, serial);
      if (cell.live == Live::Board) put_word(value, 0, board);
      // Word 1 gets -5 as its two's-complement bit pattern; word 0 is written on each get.
      if (cell.live == Live::Epoch) put_word(value, 1, static_cast<uint32_t>(-5));  // zone
      break;
    case Cell::Kind::Unknown:
      break;
  }
  return value;
}

}  // namespace

ParamValue words_value(std::initializer_list<int32_t> words) {
  ParamValue value{};
  int index = 0;
  for (int32_t word : words) {
    if (index == 12) break;
    put_word(value, index++, static_cast<uint32_t>(word));
  }
  return value;
}

ParamValue text_value(const char* text) {
  ParamValue value{};
  // At most kValueSize - 1 bytes are copied onto a zeroed array, so the text always ends in a zero
  // byte. Longer text is cut, and null gives all zeros.
  if (text) std::strncpy(reinterpret_cast<char*>(value.data()), text, kValueSize - 1);
  return value;
}

ParamStore::ParamStore(Model model, const FirmwareVersion& firmware, uint32_t serial, uint32_t board) {
  for (const auto& row : param_table()) {
    if (const Cell* cell = param_cell(row, model, firmware)) {
      // Entries point into the static table, so those pointers stay valid for the store's whole
      // life.
      entries_.push_back({&row, cell, initial_value(*cell, serial, board)});
    }
  }
}

const ParamStore::Entry* ParamStore::find(uint16_t code) const {
  for (const auto& entry : entries_) {
    if (entry.row->code == code) return &entry;
  }
  return nullptr;
}

ParamStore::Entry* ParamStore::find(uint16_t code) {
  return const_cast<Entry*>(static_cast<const ParamStore*>(this)->find(code));
}

int ParamStore::get(uint16_t code, const LiveInputs& live, ParamValue* out) const {
  const Entry* entry = find(code);
  if (!entry) return kStatusUnknown;
  *out = entry->value;
  // Serial and Board are not refreshed here, so values a host sets for them persist; only the
  // kinds below are rebuilt.
  switch (entry->cell->live) {
    case Live::Version:
      *out = words_value({static_cast<int32_t>(live.firmware.major), static_cast<int32_t>(live.firmware.minor),
                          static_cast<int32_t>(live.firmware.build)});
      break;
    case Live::Epoch:
      // Word 1 keeps the stored value; word 0 is the shifted clock, truncated to 32 bits.
      put_word(*out, 0, static_cast<uint32_t>(real_utc_seconds() + epoch_offset_));
      break;
    case Live::Memory:
      *out = words_value({static_cast<int32_t>(live.storage_in_use), static_cast<int32_t>(live.storage_capacity)});
      break;
    case Live::Uptime:
      *out = words_value({static_cast<int32_t>(live.uptime_seconds)});
      break;
    case Live::Address:
      *out = words_value({static_cast<int32_t>(live.address)});
      break;
    default:
      break;
  }
  return kStatusOk;
}

int ParamStore::set(uint16_t code, const ParamValue& value) {
  const Entry* entry = find(code);
  if (!entry) return kStatusUnknown;
  if (!entry->row->settable) return kStatusReadOnly;
  store(code, value);
  return kStatusOk;
}

bool ParamStore::store(uint16_t code, const ParamValue& value) {
  Entry* entry = find(code);
  if (!entry) return false;
  entry->value = value;
  // The clock keeps running from the value set: remember where it stands against ours.
  if (entry->cell->live == Live::Epoch) {
    // Example: a host sets 1000 while the clock reads 1600, so the offset is -600 and a get 10 s
    // later reports 1010.
    epoch_offset_ = static_cast<int64_t>(get_word(value, 0)) - real_utc_seconds();
  }
  return true;
}

uint32_t ParamStore::word(uint16_t code, int index) const {
  const Entry* entry = find(code);
  // An unknown code, or an index outside 0 to 11, reads as 0, which looks the same as a stored
  // zero.
  return entry && index >= 0 && index < 12 ? get_word(entry->value, index) : 0;
}

}  // namespace nv::sim
