// The armband's firmware: the state that survives a restart and the command handlers
// that serve one command block each. No framing, no time, no threads here.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norvale/sim/block.h"
#include "norvale/sim/models.h"
#include "norvale/sim/param_store.h"
#include "norvale/sim/upload_faults.h"
#include "norvale/sim/user_state.h"

namespace nv::sim {

struct MemoryWrite {
  uint16_t address = 0;
  uint16_t width = 0;
  uint32_t value = 0;
};

// Message texts that "file msgerase" clears.
constexpr uint16_t kMessageCodes[] = {107, 101, 102, 103, 104};
constexpr uint16_t kSerialCode = 17;
constexpr uint16_t kBoardCode = 44;
constexpr uint16_t kEpochCode = 16;
constexpr uint16_t kReadingsCode = 12;  // the eleven A/D readings

struct FirmwareState {
  FirmwareState(Model m, const FirmwareVersion& fw, uint32_t serial, uint32_t board, uint32_t addr);

  Model model;
  FirmwareVersion firmware;
  uint32_t address;
  ParamStore params;
  uint32_t storage_in_use;
  uint32_t storage_capacity;
  std::vector<MemoryWrite> memory_writes;
  uint32_t uptime_seconds = 0;  // filled in by the armband before each command
  UserState user;
  UploadFaults upload_faults;

  uint32_t serial() const { return params.word(kSerialCode, 0); }
  uint32_t board() const { return params.word(kBoardCode, 0); }
  LiveInputs live() const;
};

struct CommandOutcome {
  enum class Action { None, Reboot, Bootmode };
  std::optional<Block> reply;           // nothing: the armband stays silent
  std::optional<size_t> status_offset;  // where the reply carries its status
  Action action = Action::None;
  std::string note;                     // why there is no reply, or what was done
  std::vector<Block> stream;            // blocks streamed after the reply (UPLOAD)
};

// A reply with its status at status_offset; no reply at all.
CommandOutcome answer(const Block& reply, size_t status_offset, std::string note = {});
CommandOutcome silent(std::string note, CommandOutcome::Action action = CommandOutcome::Action::None);

// Serves one command block addressed to this armband.
CommandOutcome handle_command(FirmwareState& state, const Block& command);

// The trace name of a block kind ("PARAMGET"), or "kind 0x13".
std::string kind_name(uint8_t code);

}  // namespace nv::sim
