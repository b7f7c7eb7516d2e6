/*
 * Simulates the armband's bootloader for firmware uploads. Generation 26 reads a byte stream:
 * START, then 64-byte blocks answered with OK every 16 blocks, END to flash, or JMPLC to leave;
 * other generations read S1 records ended by S9, one text line at a time, each answered A or N.
 * receive picks the path and returns a BootStep of timed answers, notes, line problems and what
 * happens next. Faults armed from text by parse_boot_fault are taken to withhold, lose, falsify,
 * slow or corrupt answers. A finished image stays in completed_ for completed_version to read.
 */
#include "norvale/sim/bootloader.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace nv::sim {
namespace {

// An OK after every 16 blocks means one answer per 1024 bytes of image.
constexpr size_t kTokenBlock = 64;
constexpr size_t kBlocksPerAnswer = 16;
constexpr size_t kLongestLine = 132;  // longer than any line a host may send; then refused
constexpr char kMarker[] = "NVFW:";

// The boot flag generation 26 reads at reboot, and the switch generation 25 firmware
// takes as an order to start the bootloader.
constexpr uint16_t kBootFlagAddress26 = 0x0182;
constexpr uint32_t kBootFlagValue26 = 0x8003;
constexpr uint16_t kBootSwitchAddress25 = 0x1CFA;
constexpr uint32_t kBootSwitchValue25 = 0x2506;

struct FaultName {
  BootFaultKind kind;
  const char* name;
};
// One table serves both parse_boot_fault and boot_fault_name.
constexpr FaultName kFaultNames[] = {
    {BootFaultKind::Silent, "silent"},       {BootFaultKind::WrongAck, "wrong-ack"},
    {BootFaultKind::LostAck, "lost-ack"},    {BootFaultKind::BadCheck, "bad-check"},
    {BootFaultKind::NeverBack, "never-back"}, {BootFaultKind::SlowFlash, "slow-flash"},
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of a line's hexadecimal pairs after "S1"/"S9"; nothing when one is not hex.
std::optional<std::vector<uint8_t>> hex_bytes(std::string_view digits) {
  // An odd digit count can't form whole bytes, e.g. "0A1" is refused.
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    int hi = hex_value(digits[i]), lo = hex_value(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

}  // namespace

// Text reads name[=value][:count], e.g. "lost-ack=2:3"; count "all" is stored as 0, which
// take_fault never exhausts, and without a colon count keeps BootFault's default.
std::optional<BootFault> parse_boot_fault(std::string_view text, std::string* error) {
  BootFault fault;
  std::string_view head = text;
  size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    std::string_view count = text.substr(colon + 1);
    head = text.substr(0, colon);
    if (count == "all") {
      fault.count = 0;
    } else {
      auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), fault.count);
      if (ec != std::errc() || end != count.data() + count.size()) {
        if (error) *error = "bad count in boot fault '" + std::string(text) + "'";
        return std::nullopt;
      }
    }
  }
  // The name ends at the first '=' or at the end of head.
  std::string_view name = head.substr(0, head.find('='));
  bool known = false;
  for (const auto& entry : kFaultNames) {
    if (name == entry.name) {
      fault.kind = entry.kind;
      known = true;
    }
  }
  if (!known) {
    if (error) *error = "unknown boot fault '" + std::string(name) + "'";
    return std::nullopt;
  }
  if (name.size() < head.size()) {
    std::string_view value = head.substr(name.size() + 1);
    // A single-character wrong-ack value is taken as that character's code, so "wrong-ack=5"
    // stores 53, not 5.
    if (fault.kind == BootFaultKind::WrongAck && value.size() == 1) {
      fault.value = static_cast<unsigned char>(value[0]);
    } else {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fault.value);
      if (ec != std::errc() || end != value.data() + value.size() || fault.value < 0) {
        if (error) *error = "bad value in boot fault '" + std::string(text) + "'";
        return std::nullopt;
      }
    }
  }
  return fault;
}

const char* boot_fault_name(BootFaultKind kind) {
  for (const auto& entry : kFaultNames) {
    if (entry.kind == kind) return entry.name;
  }
  // Kinds missing from the table read as "?".
  return "?";
}

std::string check_upload_line(const LineState& line) {
  std::string problems;
  auto add = [&](const std::string& text) {
    if (!problems.empty()) problems += "; ";
    problems += text;
  };
  // Every mismatch is collected and joined by "; ", so a line at 9600 baud with 2 stop bits
  // reports both; empty means the line suits the upload.
  if (line.baud != kUploadBaud) add(std::to_string(line.baud) + " baud (expected 57600)");
  if (line.data_bits != 8) add(std::to_string(line.data_bits) + " data bits");
  if (line.parity != nv::platform::Parity::None) add("parity on");
  if (line.stop_bits != 1) add(std::to_string(line.stop_bits) + " stop bits (expected 1)");
  if (line.canonical || line.echo || line.signals || line.output_processing || line.cr_to_nl || line.xon_xoff) {
    add("not raw");
  }
  return problems;
}

BootEntry boot_entry(int generation, const Block& command) {
  // The command bit is masked off so the kind matches whether or not it is set.
  uint8_t kind = static_cast<uint8_t>(command[0] & ~kCommandBit);
  if (kind == kKindBootmode) return BootEntry::Enter;
  if (kind != kKindMemoryWrite) return BootEntry::None;
  uint16_t address = get_u16(command, 2);
  uint32_t value = get_u32(command, 6);
  // Generation 25 enters the bootloader at once on this memory write; generation 26 only sets a
  // flag for the next reboot.
  if (generation == 25 && address == kBootSwitchAddress25 && value == kBootSwitchValue25) return BootEntry::Enter;
  if (generation == 26 && address == kBootFlagAddress26 && value == kBootFlagValue26) return BootEntry::SetBootFlag;
  return BootEntry::None;
}

Bootloader::Bootloader(int generation, uint32_t flash_ms) : generation_(generation), flash_ms_(flash_ms) {}

void Bootloader::enter() {
  // Clears all transfer state but keeps counters, armed faults and completed_, so the last
  // finished image stays readable.
  line_.clear();
  last_accepted_.clear();
  records_.clear();
  mode_ = Mode::Idle;
  tokens_.clear();
  pending_.clear();
  blocks_.clear();
}

bool Bootloader::abandon_transfer() {
  // Once END is in only the flash write remains, so nothing is abandoned; otherwise it reports
  // whether anything had arrived.
  if (mode_ == Mode::Flashing) return false;  // complete: only the flash write is left
  bool under_way = !line_.empty() || !records_.empty() || mode_ == Mode::Receiving;
  enter();
  return under_way;
}

void Bootloader::arm_fault(const BootFault& fault) { faults_.push_back(fault); }
void Bootloader::clear_faults() { faults_.clear(); }

bool Bootloader::fault_armed(BootFaultKind kind) const {
  return std::any_of(faults_.begin(), faults_.end(), [&](const BootFault& f) { return f.kind == kind; });
}

std::optional<BootFault> Bootloader::take_fault(BootFaultKind kind) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->kind != kind) continue;
    BootFault fault = *it;
    // Count 1 removes the fault, above 1 counts down, 0 ("all") leaves it armed for good; the copy
    // returned carries the count before this use.
    if (it->count == 1) {
      faults_.erase(it);
    } else if (it->count > 1) {
      --it->count;
    }
    return fault;
  }
  return std::nullopt;
}

bool Bootloader::take_never_back() { return take_fault(BootFaultKind::NeverBack).has_value(); }

void Bootloader::answer(BootStep& step, std::string_view right, uint32_t delay_ms) {
  if (take_fault(BootFaultKind::Silent)) {
    step.notes.push_back("answer withheld (silent)");
    return;
  }
  // A lost answer may let the first `value` answers through (to hit a later one).
  auto lost = std::find_if(faults_.begin(), faults_.end(), [](const BootFault& f) { return f.kind == BootFaultKind::LostAck; });
  // Only the first lost-ack entry is checked: with value 2 the first two answers pass, lowering
  // value each time, and the third is lost through take_fault.
  if (lost != faults_.end() && lost->value > 0) {
    --lost->value;
  } else if (take_fault(BootFaultKind::LostAck)) {
    step.notes.push_back("answer lost");
    return;
  }
  std::vector<uint8_t> bytes(right.begin(), right.end());
  if (auto wrong = take_fault(BootFaultKind::WrongAck)) {
    // A wrong answer is "NO" on generation 26, else one byte: the fault's value, or 'N' when value
    // is 0.
    if (generation_ == 26) {
      bytes = {'N', 'O'};
    } else {
      bytes = {static_cast<uint8_t>(wrong->value ? wrong->value : 'N')};
    }
    step.notes.push_back("wrong answer sent");
  }
  step.answers.push_back({std::move(bytes), delay_ms});
}

BootStep Bootloader::receive(const uint8_t* data, size_t size, const LineState* line) {
  // Generation 26 ignores the line settings.
  return generation_ == 26 ? receive_tokens(data, size) : receive_lines(data, size, line);
}

BootStep Bootloader::receive_lines(const uint8_t* data, size_t size, const LineState* line) {
  BootStep step;
  if (line) {
    std::string problem = check_upload_line(*line);
    if (!problem.empty()) {
      // At another rate or framing the bytes arrive as garbage; the half line goes too.
      step.line_problems.push_back(problem);
      step.notes.push_back("garbled input (" + problem + ")");
      line_.clear();
      return step;
    }
  }
  for (size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\r' || c == '\n') {
      // A carriage return or newline ends a line; empty lines, as from CR LF pairs, are skipped.
      if (!line_.empty()) take_line(line_, step);
      line_.clear();
      if (step.then != BootStep::Then::Stay) break;  // what follows "S900" is the firmware's
      continue;
    }
    // Characters past kLongestLine are dropped, which leaves the line at exactly that length so
    // take_line refuses it as too long.
    if (line_.size() < kLongestLine) line_ += c;
  }
  return step;
}

void Bootloader::take_line(const std::string& text, BootStep& step) {
  std::string line = text;
  std::string why;
  std::optional<std::vector<uint8_t>> bytes;
  if (line.size() < 4 || line[0] != 'S' || (line[1] != '1' && line[1] != '9')) {
    why = "not an S1 or S9 record";
  } else if (line.size() >= kLongestLine) {
    why = "line too long";
  } else if (!(bytes = hex_bytes(std::string_view(line).substr(2)))) {
    why = "not hexadecimal";
  } else if (bytes->empty() || bytes->at(0) != bytes->size() - 1) {
    why = "count does not match the line";
  } else if (line[1] == '9') {
    if (bytes->at(0) != 0) why = "end record with data";
  } else if (bytes->size() < 4) {
    why = "record too short";
  } else {
    // bad-check flips bits of the received check byte so an otherwise good line fails the check
    // below.
    if (take_fault(BootFaultKind::BadCheck)) bytes->back() = static_cast<uint8_t>(bytes->back() ^ 0x5A);
    uint8_t sum = 0;
    // The check byte is the ones' complement of the low byte of the sum of all other bytes: 03 00
    // 10 sums to 0x13, so 0xEC is expected.
    for (size_t i = 0; i + 1 < bytes->size(); ++i) sum = static_cast<uint8_t>(sum + (*bytes)[i]);
    if (static_cast<uint8_t>(~sum) != bytes->back()) why = "bad check byte";
  }
  if (!why.empty()) {
    ++refused_;
    step.notes.push_back("line refused: " + why);
    answer(step, "N");
    return;
  }
  if (line[1] == '9') {
    ++accepted_;
    answer(step, "A");
    if (!records_.empty()) {
      // A zero count ends the image, which is where the walk in completed_version stops.
      records_.push_back(0);
      completed_ = std::move(records_);
      // A moved-from vector is left unspecified, so clear() makes records_ reliably empty.
      records_.clear();
      erased_ = false;
      ++transfers_;
      step.notes.push_back("end record: image of " + std::to_string(completed_.size()) + " bytes taken");
    } else {
      step.notes.push_back("end record: no image, firmware restarts");
    }
    // Firmware starts after an S9 whether or not an image came with it.
    step.then = BootStep::Then::StartFirmware;
    return;
  }
  // A host that missed an answer sends the same line again: write it once, answer again.
  if (line != last_accepted_) {
    records_.insert(records_.end(), bytes->begin(), bytes->end());
    erased_ = true;
    last_accepted_ = line;
    ++accepted_;
  } else {
    step.notes.push_back("repeated line");
  }
  answer(step, "A");
}

BootStep Bootloader::receive_tokens(const uint8_t* data, size_t size) {
  BootStep step;
  for (size_t i = 0; i < size; ++i) {
    uint8_t byte = data[i];
    if (mode_ == Mode::Idle) {
      tokens_ += static_cast<char>(byte);
      // Only the last 16 bytes are kept, enough to spot START or JMPLC split across receive calls.
      if (tokens_.size() > 16) tokens_.erase(0, tokens_.size() - 16);
      std::string_view seen = tokens_;
      if (seen.size() >= 5 && seen.substr(seen.size() - 5) == "START") {
        tokens_.clear();
        mode_ = Mode::Receiving;
        pending_.clear();
        blocks_.clear();
        step.notes.push_back("START");
        answer(step, "OK");
      } else if (seen.size() >= 5 && seen.substr(seen.size() - 5) == "JMPLC") {
        tokens_.clear();
        step.notes.push_back("JMPLC: firmware starts");
        step.then = BootStep::Then::StartFirmware;
        return step;
      }
      continue;
    }
    if (mode_ == Mode::Flashing) continue;  // busy writing; nothing more is expected
    pending_.push_back(byte);
    // At a block boundary, "END" ends the image (a block that began with those letters
    // would be taken for it; the images we make never do).
    if (pending_.size() == 3 && std::memcmp(pending_.data(), "END", 3) == 0) {
      pending_.clear();
      mode_ = Mode::Flashing;
      uint32_t flash = flash_ms_;
      // A slow-flash fault's value replaces the flash time in milliseconds, carried as the OK
      // answer's delay.
      if (auto slow = take_fault(BootFaultKind::SlowFlash)) flash = static_cast<uint32_t>(slow->value);
      completed_ = blocks_;
      erased_ = false;
      ++transfers_;
      step.notes.push_back("END after " + std::to_string(blocks_.size() / kTokenBlock) + " blocks: writing the flash for " +
                           std::to_string(flash) + " ms");
      answer(step, "OK", flash);
      step.then = BootStep::Then::StartFirmwareAfterClose;
      continue;
    }
    // A host starting over (the same caveat as "END"): the blocks so far are dropped.
    if (pending_.size() == 5 && std::memcmp(pending_.data(), "START", 5) == 0) {
      pending_.clear();
      blocks_.clear();
      step.notes.push_back("START again after a transfer cut off: the blocks so far are dropped");
      answer(step, "OK");
      continue;
    }
    // A full 64-byte block is kept; with kBlocksPerAnswer 16, blocks 16, 32, 48 and so on get an
    // OK, the rest no answer.
    if (pending_.size() == kTokenBlock) {
      blocks_.insert(blocks_.end(), pending_.begin(), pending_.end());
      pending_.clear();
      erased_ = true;
      ++accepted_;
      size_t count = blocks_.size() / kTokenBlock;
      if (count % kBlocksPerAnswer == 0) {
        step.notes.push_back("block " + std::to_string(count));
        answer(step, "OK");
      }
    }
  }
  return step;
}

std::optional<FirmwareVersion> Bootloader::completed_version() const {
  // The program data: the record payloads for 24/25 (count, address and check byte left
  // out), the blocks as they are for 26.
  std::vector<uint8_t> program;
  if (generation_ == 26) {
    program = completed_;
  } else {
    // Each stored record is count, two address bytes, data and check: for count 5 at i the data is
    // i+3 and i+4, the check i+5; a zero count, an overrun or a count under 3 ends the walk.
    for (size_t i = 0; i < completed_.size() && completed_[i] != 0;) {
      size_t n = completed_[i];
      if (i + 1 + n > completed_.size() || n < 3) break;
      program.insert(program.end(), completed_.begin() + static_cast<long>(i) + 3,
                     completed_.begin() + static_cast<long>(i + n));  // after the address, before the check
      i += 1 + n;
    }
  }
  std::string_view text(reinterpret_cast<const char*>(program.data()), program.size());
  // The version is the text after the first "NVFW:" marker up to the next NUL; without either
  // there is none.
  size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  text.remove_prefix(at + std::strlen(kMarker));
  size_t end = text.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  return parse_firmware(text.substr(0, end));
}

}  // namespace nv::sim
