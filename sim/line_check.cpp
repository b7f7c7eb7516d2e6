/*
 * Turns platform line settings and tty modes into one LineState, checks it against a generation's
 * protocol framing, and formats it. check_protocol_line returns an empty string when the line is 8
 * data bits, no parity, 2 stop bits, fully raw and at the protocol or alternate baud; otherwise it
 * returns a "; "-joined list of the problems found. bits_per_byte gives the frame length for
 * timing, and describe gives a short summary such as "921600 8N2 raw".
 */
#include "norvale/sim/line_check.h"

namespace nv::sim {

LineState initial_line_state() { return LineState{}; }

LineState line_state_of(const nv::platform::LineSettings& settings, const nv::platform::TtyModes& modes) {
  LineState line;
  line.baud = settings.baud;
  line.data_bits = settings.data_bits;
  line.parity = settings.parity;
  line.stop_bits = settings.stop_bits;
  line.canonical = modes.canonical;
  line.echo = modes.echo;
  line.signals = modes.signals;
  line.output_processing = modes.output_processing;
  line.cr_to_nl = modes.cr_to_nl;
  line.xon_xoff = modes.xon_xoff;
  return line;
}

// Problems come in a fixed order: baud, data bits, parity, stop bits, then cooked flags. Example
// against generation 24 (921600, no alternate): 9600 8N1 with ICANON and ECHO gives "9600 baud
// (expected 921600); 1 stop bit; not raw: ICANON ECHO".
std::string check_protocol_line(const LineState& line, const GenerationTraits& generation) {
  std::string problems;
  auto add = [&](const std::string& text) {
    if (!problems.empty()) problems += "; ";
    problems += text;
  };
  // An alternate_baud of 0 means there is none, so only protocol_baud passes.
  if (line.baud != generation.protocol_baud &&
      (generation.alternate_baud == 0 || line.baud != generation.alternate_baud)) {
    std::string expected = std::to_string(generation.protocol_baud);
    if (generation.alternate_baud) expected += " or " + std::to_string(generation.alternate_baud);
    add(std::to_string(line.baud) + " baud (expected " + expected + ")");
  }
  if (line.data_bits != 8) add(std::to_string(line.data_bits) + " data bits");
  if (line.parity != nv::platform::Parity::None) add("parity on");
  if (line.stop_bits != 2) add(std::to_string(line.stop_bits) + " stop bit" + (line.stop_bits == 1 ? "" : "s"));
  std::string cooked;
  if (line.canonical) cooked += " ICANON";
  if (line.echo) cooked += " ECHO";
  if (line.signals) cooked += " ISIG";
  if (line.output_processing) cooked += " OPOST";
  if (line.cr_to_nl) cooked += " ICRNL";
  if (line.xon_xoff) cooked += " IXON";
  if (!cooked.empty()) add("not raw:" + cooked);
  return problems;
}

int bits_per_byte(const LineState& line) {
  // Start bit plus data, optional parity and stop bits: 8N2 gives 1 + 8 + 0 + 2 = 11.
  return 1 + line.data_bits + (line.parity == nv::platform::Parity::None ? 0 : 1) + line.stop_bits;
}

std::string describe(const LineState& line) {
  char parity = line.parity == nv::platform::Parity::None ? 'N' : line.parity == nv::platform::Parity::Odd ? 'O' : 'E';
  bool raw = !(line.canonical || line.echo || line.signals || line.output_processing || line.cr_to_nl || line.xon_xoff);
  return std::to_string(line.baud) + " " + std::to_string(line.data_bits) + parity + std::to_string(line.stop_bits) +
         (raw ? " raw" : " cooked");
}

}  // namespace nv::sim
