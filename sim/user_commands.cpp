/*
 * Implements the simulated armband's handlers for user-state commands. Most handlers read fields
 * at fixed offsets of the command block, read or change state.user, fill the reply, and put a
 * signed status byte at an offset specific to the command before returning through answer().
 * serve_upload() instead returns a stream of data blocks cut from the storage image and applies
 * the faults armed in state.upload_faults. The UserState constructor seeds reminders, record types
 * that mirror the storage generator, calibration entries, a diagnostic log and a memory pattern.
 */
#include "user_commands.h"

#include <algorithm>
#include <cstring>

#include "norvale/sim/storage_generator.h"

namespace nv::sim {
namespace {

// The most storage bytes carried by one upload block.
constexpr uint32_t kUploadChunk = 44;
constexpr int kRefused = -1;

// Stops at the first zero byte, at width, or at the end of the block.
std::string text_at(const Block& block, size_t offset, size_t width) {
  std::string text;
  for (size_t i = 0; i < width && offset + i < kBlockSize && block[offset + i]; ++i)
    text += static_cast<char>(block[offset + i]);
  return text;
}

// Zero-fills the rest of the field; a text as long as width is left without a terminator.
void put_text(Block& block, size_t offset, const std::string& text, size_t width) {
  for (size_t i = 0; i < width && offset + i < kBlockSize; ++i) block[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

// Storage bytes; what lies beyond the recorded content reads as erased.
uint32_t armband_epoch(const FirmwareState& state) {
  // Reads the epoch parameter from the live parameters, and uses 0 if the read fails. The four
  // bytes are little-endian.
  ParamValue value{};
  if (state.params.get(kEpochCode, state.live(), &value) != kStatusOk) return 0;
  return static_cast<uint32_t>(value[0] | value[1] << 8 | value[2] << 16) | static_cast<uint32_t>(value[3]) << 24;
}

// Offsets past the storage image read as 0xFF, the erased value.
uint8_t storage_byte(const UserState& user, uint64_t offset) {
  return offset < user.storage.size() ? user.storage[offset] : 0xFF;
}

}  // namespace

UserState::UserState()
    : bins{600, 612, 588, 640, 575, 601},
      channels(storage_channel_names()),
      memory(65536) {
  reminders[0] = {730, 7 * 3600 + 30 * 60, "Walk"};
  reminders[4] = {1815, 18 * 3600 + 15 * 60, "Take the pills"};
  // Each record type gives its divisor, type index, name, eight channel slots padded with 0xFE,
  // and bytes per sample, as the storage header does.
  records = {
      {4, 0, "ACCEL", {3, 4, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE}, 4},
      {32, 1, "SKIN", {1, 2, 6, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE}, 6},
      {320, 2, "STATUS", {0, 5, 7, 8, 9, 10, 11, 12}, 13},
  };
  calibration[0] = {100, 200, 2, 0x7F};
  calibration[1] = {300, static_cast<int32_t>(0x80000004u), 1, 0x7F};
  calibration[2] = {5, 6, 3, 0x3F};
  diagnostic_log = {{3, 0x1234, 1700000000}, {-2, 0xDEADBEEF, 1700000100}};
  // Fills memory with a pattern: i*7 + i/256 cut to a byte. For example, i=256 gives 1793, which
  // becomes 0x01.
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
}

CommandOutcome serve_upload(FirmwareState& state, const Block& command, Block&) {
  UploadFaults& faults = state.upload_faults;
  const uint8_t id = command[1];
  // The storage offset is at bytes 2-5 and the byte count at bytes 6-9; the id is echoed in every
  // block.
  const uint32_t offset = get_u32(command, 2);
  const uint32_t wanted = get_u32(command, 6);
  CommandOutcome outcome;
  outcome.note = "upload " + std::to_string(wanted) + " bytes at " + std::to_string(offset);
  // Each silent request uses up one count and sends no blocks at all.
  if (faults.silent_requests > 0) {
    --faults.silent_requests;
    outcome.note += ", silent";
    return outcome;
  }
  // Rounds up: 100 bytes give three blocks carrying 44, 44 and 12 bytes, and a count of 0 gives
  // none.
  const uint32_t blocks = (wanted + kUploadChunk - 1) / kUploadChunk;
  uint32_t lost = 0;
  for (uint32_t k = 0; k < blocks; ++k) {
    const uint32_t at = offset + k * kUploadChunk;
    // Faults are keyed by the absolute block index, the offset divided by 44 and rounded down.
    const uint32_t number = at / kUploadChunk;
    // Erasing the entry means that each listed block is lost only once.
    if (faults.lose_once.erase(number)) { ++lost; continue; }
    if (faults.loss_per_mille) {
      // The random state persists in faults, so the pattern of losses carries on across requests.
      faults.seed = faults.seed * 1103515245u + 12345u;
      if ((faults.seed >> 8) % 1000 < faults.loss_per_mille) { ++lost; continue; }
    }
    Block block{};
    // An upload block carries the command byte with kCommandBit cleared, then the id, the offset
    // at bytes 2-5 and the count at byte 7, with data from byte 8.
    block[0] = command[0] & ~kCommandBit;
    block[1] = id;
    uint32_t count = std::min(kUploadChunk, wanted - k * kUploadChunk);
    put_u32(block, 2, at);
    block[7] = static_cast<uint8_t>(count);
    for (uint32_t i = 0; i < count; ++i) block[8 + i] = storage_byte(state.user, uint64_t{at} + i);
    // Both faults are one-shot and are disarmed with -1 after they fire.
    if (faults.wrong_id_block == number) { block[1] = static_cast<uint8_t>(id + 1); faults.wrong_id_block = -1; }
    if (faults.misaligned_block == number) { put_u32(block, 2, at + 10); faults.misaligned_block = -1; }
    outcome.stream.push_back(block);
  }
  if (faults.reorder)
    for (size_t k = 0; k + 1 < outcome.stream.size(); k += 2) std::swap(outcome.stream[k], outcome.stream[k + 1]);
  if (lost) outcome.note += ", " + std::to_string(lost) + " lost";
  return outcome;
}

CommandOutcome serve_remind(FirmwareState& state, const Block& command, Block& reply) {
  UserState& user = state.user;
  const uint8_t function = command[2], index = command[3];
  reply[8] = function;
  reply[9] = index;
  int status = kStatusOk;
  // The usable slots are capped by both reminder_slots and the array size.
  if (index >= std::min(user.reminder_slots, user.reminders.size())) {
    status = kRefused;
  } else {
    Reminder& r = user.reminders[index];
    switch (function) {
      case 1: {  // create
        uint16_t hhmm = get_u16(command, 4);
        // Rejects 24-hour times such as 2400 or 1260. On success value holds seconds since
        // midnight: 1815 gives 65700.
        if (hhmm / 100 > 23 || hhmm % 100 > 59) { status = kRefused; break; }
        r.time = static_cast<int16_t>(hhmm);
        r.value = hhmm / 100 * 3600u + hhmm % 100 * 60u;
        break;
      }
      case 2: r.time = -1; r.value = 0; break;
      case 3: break;
      case 4: r.text = text_at(command, 6, 25); break;
      case 5: put_text(reply, 11, r.text, 26); break;
      default: status = kRefused; break;
    }
    // With a valid index the reply carries the slot's value and time even when the function was
    // refused.
    put_u32(reply, 2, r.value);
    put_u16(reply, 6, static_cast<uint16_t>(r.time));
  }
  put_s8(reply, 10, status);
  return answer(reply, 10, "remind function " + std::to_string(function) + " #" + std::to_string(index));
}

CommandOutcome serve_bin(FirmwareState& state, const Block& command, Block& reply) {
  std::vector<uint16_t>& bins = state.user.bins;
  const uint16_t function = get_u16(command, 2), index = get_u16(command, 4);
  int status = kStatusOk;
  // Function 1 stores the new bin and then reads it back; function 2 only reads.
  if (index >= bins.size() || (function != 1 && function != 2)) {
    status = kRefused;
  } else {
    if (function == 1) bins[index] = get_u16(command, 6);
    put_u16(reply, 2, bins[index]);
  }
  put_s8(reply, 4, status);
  return answer(reply, 4, "bin " + std::to_string(index));
}

CommandOutcome serve_feedback(FirmwareState& state, const Block& command, Block& reply) {
  UserState& user = state.user;
  const uint8_t type = command[2];
  // Read as signed, so byte values from 0x80 up are negative and refused.
  const auto number = static_cast<int8_t>(command[3]);
  // A type other than 1 or 2 has no sounds or lights, so any number is refused.
  int count = type == 1 ? user.audible_count : type == 2 ? user.visual_count : 0;
  int status = number >= 0 && number < count ? kStatusOk : kRefused;
  if (status == kStatusOk) user.played.push_back({type, number});
  put_s8(reply, 2, status);
  return answer(reply, 2, std::string(type == 1 ? "audible " : "visual ") + std::to_string(number));
}

CommandOutcome serve_calibration(FirmwareState& state, const Block& command, Block& reply) {
  auto& table = state.user.calibration;
  const uint8_t function = command[10];
  uint8_t index = command[11];
  int status = kStatusOk;
  switch (function) {
    case 1: {  // create in the first available entry
      // An entry with state 0xFF is free; a created entry starts at state 0x7F.
      auto free = std::find_if(table.begin(), table.end(), [](const CalibrationEntry& e) { return e.state == 0xFF; });
      if (free == table.end()) { status = kRefused; break; }
      *free = {static_cast<int32_t>(get_u32(command, 2)), static_cast<int32_t>(get_u32(command, 6)), command[12], 0x7F};
      index = static_cast<uint8_t>(free - table.begin());
      break;
    }
    case 2:
      // Only an entry in state 0x7F moves to 0x3F; a second request is refused.
      if (index >= table.size() || table[index].state != 0x7F) status = kRefused;
      else table[index].state = 0x3F;
      break;
    case 3:
      if (index >= table.size()) status = kRefused;
      break;
    case 4: table.fill(CalibrationEntry{}); break;
    default: status = kRefused; break;
  }
  reply[10] = function;
  reply[11] = index;
  // The entry's fields go into the reply only on success. For a create, index already points at
  // the slot that was just filled.
  if (status == kStatusOk && index < table.size()) {
    const CalibrationEntry& e = table[index];
    put_u32(reply, 2, static_cast<uint32_t>(e.input));
    put_u32(reply, 6, static_cast<uint32_t>(e.output));
    reply[12] = e.state;
    reply[13] = e.channel;
  }
  put_s8(reply, 14, status);
  return answer(reply, 14, "calibration function " + std::to_string(function));
}

CommandOutcome serve_channel(FirmwareState& state, const Block& command, Block& reply) {
  const auto& channels = state.user.channels;
  const uint8_t index = command[3];
  int status = command[2] == 1 && index < channels.size() ? kStatusOk : kRefused;
  if (status == kStatusOk) {
    reply[2] = index;
    // Cutting the name to 8 characters in a 9-byte field always leaves a terminating zero.
    put_text(reply, 3, channels[index].substr(0, 8), 9);
  }
  put_s8(reply, 12, status);
  return answer(reply, 12, "channel " + std::to_string(index));
}

CommandOutcome serve_record(FirmwareState& state, const Block& command, Block& reply) {
  UserState& user = state.user;
  const uint8_t function = command[4], index = command[5];
  int status = kStatusOk;
  switch (function) {
    case 1:
      // Function 1 reads a committed type, function 2 stages one of up to eight entries in
      // pending, and function 3 swaps all of pending in at once.
      if (index >= user.records.size()) { status = kRefused; break; }
      {
        const RecordType& r = user.records[index];
        put_u16(reply, 2, r.divisor);
        reply[4] = r.type;
        put_text(reply, 5, r.name, 9);
        std::copy(r.channels.begin(), r.channels.end(), reply.begin() + 14);
        reply[22] = r.bytes;
      }
      break;
    case 2: {
      if (index >= 8) { status = kRefused; break; }
      RecordType r;
      r.divisor = get_u16(command, 2);
      r.type = command[6];
      r.name = text_at(command, 7, 9);
      std::copy(command.begin() + 16, command.begin() + 24, r.channels.begin());
      r.bytes = command[24];
      // Staging a high index first grows pending with default entries below it, and those are
      // committed too.
      if (user.pending.size() <= index) user.pending.resize(index + 1u);
      user.pending[index] = r;
      break;
    }
    case 3:
      // Committing with nothing staged is refused, so records can never be emptied this way.
      if (user.pending.empty()) { status = kRefused; break; }
      user.records = user.pending;
      user.pending.clear();
      break;
    default: status = kRefused; break;
  }
  put_s8(reply, 23, status);
  return answer(reply, 23, "record function " + std::to_string(function));
}

CommandOutcome serve_diagnostic(FirmwareState& state, const Block& command, Block& reply) {
  UserState& user = state.user;
  const uint16_t function = get_u16(command, 2), index = get_u16(command, 4);
  int status = kStatusOk;
  switch (function) {
    case 1:
      if (index >= user.diagnostic_log.size()) { status = kRefused; break; }
      // The signed code is cast to 16 bits, so -2 is sent as 0xFFFE.
      put_u16(reply, 4, static_cast<uint16_t>(user.diagnostic_log[index].code));
      put_u32(reply, 6, user.diagnostic_log[index].data);
      put_u32(reply, 10, user.diagnostic_log[index].timestamp);
      break;
    case 2: user.diagnostic_log.clear(); break;
    case 3: put_u16(reply, 4, static_cast<uint16_t>(user.diagnostic_state)); break;
    case 4: user.diagnostic_state = 0; break;
    default: status = kRefused; break;
  }
  put_s8(reply, 14, status);
  return answer(reply, 14, "diagnostic function " + std::to_string(function));
}

CommandOutcome serve_memory_read(FirmwareState& state, const Block& command, Block& reply) {
  const uint16_t address = get_u16(command, 2), width = get_u16(command, 4);
  const auto& memory = state.user.memory;
  // Computing the sum in size_t stops a 16-bit address from wrapping: address 65535 with width 2
  // is refused.
  int status = (width == 1 || width == 2 || width == 4) && size_t{address} + width <= memory.size() ? kStatusOk : kRefused;
  if (status == kStatusOk) {
    uint32_t value = 0;
    // Assembled little-endian: address 0 with width 2 gives memory[0]=0 and memory[1]=7, so the
    // value is 0x0700.
    for (uint16_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(memory[address + i]) << (8 * i);
    put_u32(reply, 2, value);
  }
  // The address is echoed even when the read is refused.
  put_u16(reply, 6, address);
  put_s8(reply, 10, status);
  return answer(reply, 10, "memory read");
}

CommandOutcome serve_logdata(FirmwareState& state, const Block& command, Block& reply) {
  UserState& user = state.user;
  // The armband epoch is sent whether or not the data is accepted.
  put_u32(reply, 2, armband_epoch(state));
  if (user.off_body) {
    // Off-body, the handler returns status 1 rather than kRefused and stores nothing.
    put_s8(reply, 6, 1);
    return answer(reply, 6, "external data rejected: off-body");
  }
  ExternalData d;
  d.listen = get_u32(command, 2);
  d.timestamp = get_u32(command, 6);
  d.device_epoch = get_u32(command, 10);
  d.mfg = get_u16(command, 14);
  d.model = get_u16(command, 16);
  // The four values start at offset 20, so bytes 18 and 19 are not read.
  for (size_t i = 0; i < 4; ++i) d.values[i] = get_u16(command, 20 + 2 * i);
  user.external.push_back(d);
  put_s8(reply, 6, kStatusOk);
  return answer(reply, 6, "external data");
}

CommandOutcome serve_logtext(FirmwareState& state, const Block& command, Block& reply) {
  // Reads up to 40 bytes of text from offset 10. This handler never refuses.
  state.user.external_texts.push_back(text_at(command, 10, 40));
  put_u32(reply, 2, armband_epoch(state));
  put_s8(reply, 6, kStatusOk);
  return answer(reply, 6, "external text");
}

}  // namespace nv::sim
