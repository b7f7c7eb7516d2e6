/*
 * Turns one command block into the armband's answer. handle_command drops blocks without the
 * command bit and finds the kind in the kKinds table. It then builds a reply that echoes the kind
 * and id, and hands both blocks to that kind's handler. Each handler reads and changes
 * FirmwareState, fills reply fields at fixed offsets, and returns answer (a reply plus where its
 * status byte sits) or silent (no reply, possibly with a reboot or bootmode action). kind_name
 * uses the same table for trace names.
 */
#include "norvale/sim/firmware.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "norvale/sim/storage_generator.h"
#include "user_commands.h"

namespace nv::sim {
namespace {

using Handler = CommandOutcome (*)(FirmwareState&, const Block&, Block&);

// Reply that carries the kind without the command bit and echoes the id.
Block reply_to(const Block& command) {
  Block reply{};
  // Clearing the command bit marks the block as a reply: command 0x87 (PARAMGET) gives reply kind
  // 0x07. The rest of the reply starts zeroed, so fields a handler skips read as 0.
  reply[0] = static_cast<uint8_t>(command[0] & ~kCommandBit);
  reply[1] = command[1];
  return reply;
}

CommandOutcome noop(FirmwareState&, const Block&, Block& reply) {
  put_u16(reply, 2, 2);  // board generation 2
  put_s8(reply, 4, kStatusOk);
  return answer(reply, 4);
}

CommandOutcome discover(FirmwareState& state, const Block& command, Block& reply) {
  // A wanted serial of 0 lets any armband answer; any other serial that is not this one makes the
  // armband stay silent, so only the addressed armband replies.
  uint32_t wanted = get_u32(command, 10);
  if (wanted != 0 && wanted != state.serial()) return silent("discover: looking for another serial");
  put_u32(reply, 2, state.serial());
  put_u32(reply, 6, state.board());
  put_u32(reply, 10, wanted);
  // Bytes 14..17 of the command are echoed back unchanged.
  put_u32(reply, 14, get_u32(command, 14));
  put_s8(reply, 18, kStatusOk);
  return answer(reply, 18);
}

CommandOutcome reboot(FirmwareState&, const Block&, Block&) {
  return silent("reboot", CommandOutcome::Action::Reboot);
}

CommandOutcome bootmode(FirmwareState&, const Block&, Block&) {
  return silent("bootmode", CommandOutcome::Action::Bootmode);
}

CommandOutcome param_set(FirmwareState& state, const Block& command, Block& reply) {
  // Layout: a 48-byte value at offsets 2..49, then the code at 50..51.
  uint16_t code = get_u16(command, 50);
  ParamValue value{};
  std::copy(command.begin() + 2, command.begin() + 50, value.begin());
  int status = state.params.set(code, value);
  put_u16(reply, 2, code);
  put_s8(reply, 4, status);
  // The note stays empty on success, so only refusals are logged.
  return answer(reply, 4, status == kStatusOk ? "" : "param " + std::to_string(code) + " refused");
}

CommandOutcome param_get(FirmwareState& state, const Block& command, Block& reply) {
  uint16_t code = get_u16(command, 2);
  ParamValue value{};
  int status = state.params.get(code, state.live(), &value);
  // Only 44 value bytes fit ahead of the code at 46. On failure the value area stays zero from
  // reply_to.
  if (status == kStatusOk) std::copy(value.begin(), value.begin() + 44, reply.begin() + 2);
  put_u16(reply, 46, code);
  put_s8(reply, 48, status);
  return answer(reply, 48, status == kStatusOk ? "" : "param " + std::to_string(code) + " unknown");
}

CommandOutcome file(FirmwareState& state, const Block& command, Block& reply) {
  uint16_t function = get_u16(command, 2);
  put_u16(reply, 2, function);
  int status = kStatusOk;
  switch (function) {
    case 1:  // size
      // For size (and scan) the function echo at offset 2 is overwritten by the first count.
      put_u32(reply, 2, state.storage_in_use);
      put_u32(reply, 6, state.storage_capacity);
      break;
    case 2:  // init: erase the recorded data
    case 3:  // clear
      state.storage_in_use = 0;
      state.user.storage.clear();
      break;
    case 4:  // msgerase
      for (uint16_t code : kMessageCodes) state.params.store(code, ParamValue{});
      break;
    case 5:  // scan
      if (!generation_traits(state.model).knows_file_scan) {
        status = kStatusUnknown;
        break;
      }
      // Scan reports 1 at offset 2 when anything is recorded, else 0, and always 1 at offset 6.
      put_u32(reply, 2, state.storage_in_use > 0 ? 1 : 0);
      put_u32(reply, 6, 1);
      break;
    default:
      status = kStatusUnknown;
      break;
  }
  // Every file function puts its status at offset 12, including unknown ones.
  put_s8(reply, 12, status);
  return answer(reply, 12, "file function " + std::to_string(function));
}

// Block code 0x93 carries either a memory write or a diagnostic request, in two layouts;
// which one this armband serves is its own setting.
CommandOutcome memory_write(FirmwareState& state, const Block& command, Block& reply) {
  // The diagnostic setting is checked first, so it wins even on firmware that knows memory writes.
  if (state.user.code_0x13_is_diagnostic) return serve_diagnostic(state, command, reply);
  if (!generation_traits(state.model).knows_memory_write) return silent("memory write unknown to this firmware");
  // Layout: address at 2, width at 4, value at 6.
  MemoryWrite write{get_u16(command, 2), get_u16(command, 4), get_u32(command, 6)};
  // Each request is logged in full, even when part or all of it lands outside memory.
  state.memory_writes.push_back(write);
  // At most 4 bytes are written, little-endian, stopping at the end of user memory. Address 10,
  // width 2, value 0x1234 sets memory[10]=0x34 and memory[11]=0x12.
  for (uint16_t i = 0; i < write.width && i < 4 && size_t{write.address} + i < state.user.memory.size(); ++i)
    state.user.memory[write.address + i] = static_cast<uint8_t>(write.value >> (8 * i));
  put_s8(reply, 2, kStatusOk);
  return answer(reply, 2);
}

struct KindEntry {
  uint8_t kind;
  const char* name;
  Handler handler;
};

// Searched in order by find_kind; the names feed kind_name.
constexpr std::array<KindEntry, 18> kKinds{{
    {kKindNoop, "NOOP", noop},
    {kKindDiscover, "DISCOVER", discover},
    {kKindUpload, "UPLOAD", serve_upload},
    {kKindRemind, "REMIND", serve_remind},
    {kKindReboot, "REBOOT", reboot},
    {kKindBootmode, "BOOTMODE", bootmode},
    {kKindParamSet, "PARAMSET", param_set},
    {kKindParamGet, "PARAMGET", param_get},
    {kKindFeedback, "FEEDBACK", serve_feedback},
    {kKindFile, "FILE", file},
    {kKindCalib, "CALIB", serve_calibration},
    {kKindChannel, "CHANNEL", serve_channel},
    {kKindRecord, "RECORD", serve_record},
    {kKindLogData, "LOGDATA", serve_logdata},
    {kKindLogText, "LOGTEXT", serve_logtext},
    {kKindBin, "BIN", serve_bin},
    {kKindMemoryWrite, "MEMWRITE", memory_write},
    {kKindMemoryRead, "MEMREAD", serve_memory_read},
}};

// The command bit is masked off, so the same lookup serves command and reply codes; nullptr when
// no entry matches.
const KindEntry* find_kind(uint8_t code) {
  for (const auto& entry : kKinds) {
    if (entry.kind == (code & ~kCommandBit)) return &entry;
  }
  return nullptr;
}

}  // namespace

CommandOutcome answer(const Block& reply, size_t status_offset, std::string note) {
  CommandOutcome outcome;
  outcome.reply = reply;
  outcome.status_offset = status_offset;
  outcome.note = std::move(note);
  return outcome;
}

CommandOutcome silent(std::string note, CommandOutcome::Action action) {
  CommandOutcome outcome;
  outcome.action = action;
  outcome.note = std::move(note);
  return outcome;
}

// The storage sizes come from the model's traits and are initialized before the body uses
// storage_in_use.
FirmwareState::FirmwareState(Model m, const FirmwareVersion& fw, uint32_t serial, uint32_t board, uint32_t addr)
    : model(m),
      firmware(fw),
      address(addr),
      params(m, fw, serial, board),
      storage_in_use(model_traits(m).storage_in_use),
      storage_capacity(model_traits(m).storage_capacity) {
  // Uses the serial argument directly, not the serial() read back from params.
  user.storage = default_storage(storage_in_use, serial);
  // Eleven A/D readings that look like a worn armband.
  params.store(kReadingsCode, words_value({2048, 1630, 412, 2011, 1987, 3890, 2250, 1, 733, 1200, 95}));
}

// A snapshot of the running values, passed to params.get when a parameter is read.
LiveInputs FirmwareState::live() const {
  return {firmware, address, storage_in_use, storage_capacity, uptime_seconds};
}

CommandOutcome handle_command(FirmwareState& state, const Block& command) {
  if (!(command[0] & kCommandBit)) return silent("not a command block");
  const KindEntry* entry = find_kind(command[0]);
  if (!entry) return silent("unknown kind");
  // The reply skeleton is built before dispatch, so every handler starts from the echoed kind and
  // id.
  Block reply = reply_to(command);
  return entry->handler(state, command, reply);
}

std::string kind_name(uint8_t code) {
  if (const KindEntry* entry = find_kind(code)) return entry->name;
  char text[16];
  // Unlisted codes print without the command bit: 0x99 gives "kind 0x19".
  std::snprintf(text, sizeof text, "kind 0x%02X", code & ~kCommandBit);
  return text;
}

}  // namespace nv::sim
