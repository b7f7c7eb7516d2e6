// The armband's parameters as one table, in the order of the host's parameter list, with
// the value each model starts with side by side so that models can be compared at a
// glance. Trace-only codes that the firmware also answers follow at the end.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "norvale/sim/models.h"

namespace nv::sim {

// Values computed from the armband's state rather than stored.
enum class Live : uint8_t {
  None,
  Version,   // firmware major, minor, build
  Epoch,     // real UTC seconds plus the set offset; zone byte at value offset 4
  Serial,    // follows the options, settable
  Board,     // follows the options, settable
  Memory,    // storage bytes in use, capacity
  Uptime,    // seconds since the last restart
  Address,   // the armband's own address
};

// One model's starting value of one parameter.
struct Cell {
  enum class Kind : uint8_t { Unknown, Words, Text, Bytes, Live } kind = Kind::Unknown;
  std::array<int32_t, 4> words{};
  const char* text = nullptr;
  std::array<uint8_t, 16> bytes{};
  uint8_t byte_count = 0;
  Live live = Live::None;
  FirmwareVersion known_from{};  // firmware older than this refuses the code
};

constexpr Cell W(int32_t a, int32_t b = 0, int32_t c = 0, int32_t d = 0) {
  Cell cell;
  cell.kind = Cell::Kind::Words;
  cell.words = {a, b, c, d};
  return cell;
}
constexpr Cell T(const char* text) {
  Cell cell;
  cell.kind = Cell::Kind::Text;
  cell.text = text;
  return cell;
}
// Bytes stored as they sit in the value area (a MAC address is stored last byte first).
constexpr Cell B(std::array<uint8_t, 16> bytes, uint8_t count) {
  Cell cell;
  cell.kind = Cell::Kind::Bytes;
  cell.bytes = bytes;
  cell.byte_count = count;
  return cell;
}
constexpr Cell L(Live live) {
  Cell cell;
  cell.kind = Cell::Kind::Live;
  cell.live = live;
  return cell;
}
constexpr Cell from_firmware(Cell cell, uint32_t major, uint32_t minor) {
  cell.known_from = {major, minor, 0};
  return cell;
}

struct ParamRow {
  uint16_t code;
  const char* name;
  bool settable;
  int since_generation;         // firmware of older generations does not know the code
  std::array<Cell, 4> values;   // GL24, Midge, VX35, VX31
};

std::span<const ParamRow> param_table();
const ParamRow* find_param(uint16_t code);

// The row's cell for a model, or nothing when that model and firmware do not know it.
const Cell* param_cell(const ParamRow& row, Model model, const FirmwareVersion& firmware);

}  // namespace nv::sim
