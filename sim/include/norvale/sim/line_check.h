// The line settings a host applied to its end of the wire, and whether they are the
// ones the armband protocol needs (rate, 8 data bits, no parity, two stop bits, raw).
#pragma once
#include <cstdint>
#include <string>

#include "norvale/platform/serial_port.h"
#include "norvale/platform/tty_line.h"
#include "norvale/sim/models.h"

namespace nv::sim {

struct LineState {
  uint32_t baud = 9600;
  int data_bits = 8;
  nv::platform::Parity parity = nv::platform::Parity::None;
  int stop_bits = 1;
  // Anything but raw mode mangles the binary packets.
  bool canonical = false;          // ICANON
  bool echo = false;               // ECHO
  bool signals = false;            // ISIG
  bool output_processing = false;  // OPOST
  bool cr_to_nl = false;           // ICRNL
  bool xon_xoff = false;           // IXON

  bool operator==(const LineState&) const = default;
};

// What a freshly attached armband port is set to before the host configures it.
LineState initial_line_state();

// The state of a line with the given settings and modes; by default the state a host gets
// from configure(): raw mode.
LineState line_state_of(const nv::platform::LineSettings& settings, const nv::platform::TtyModes& modes = {});

// Empty when the settings carry the armband protocol for this generation, otherwise a
// description of every difference, e.g. "9600 baud (expected 921600); 1 stop bit".
std::string check_protocol_line(const LineState& line, const GenerationTraits& generation);

// Bits on the wire for one byte: start bit, data bits, parity bit, stop bits.
int bits_per_byte(const LineState& line);

std::string describe(const LineState& line);  // "921600 8N2 raw"

}  // namespace nv::sim
