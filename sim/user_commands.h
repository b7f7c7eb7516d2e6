// Handlers of the command blocks that read and change the armband's user state
// (user_state.h) and stream its storage. Same contract as handle_command: one command
// block in, the reply (or silence, or a stream of blocks) out.
#pragma once
#include "norvale/sim/firmware.h"

namespace nv::sim {

CommandOutcome serve_upload(FirmwareState& state, const Block& command, Block& reply);
CommandOutcome serve_remind(FirmwareState& state, const Block& command, Block& reply);
CommandOutcome serve_bin(FirmwareState& state, const Block& command, Block& reply);
CommandOutcome serve_feedback(FirmwareState& state, const Block& command, Block& reply);
CommandOutcome serve_calibration(FirmwareState& state, const Block& command, Block& reply);
CommandOutcome serve_channel(FirmwareState& state, const Block& command, Block& reply);
CommandOutcome serve_record(FirmwareState& state, const Block& command, Block& reply);
CommandOutcome serve_diagnostic(FirmwareState& state, const Block& command, Block& reply);
CommandOutcome serve_memory_read(FirmwareState& state, const Block& command, Block& reply);
CommandOutcome serve_logdata(FirmwareState& state, const Block& command, Block& reply);
CommandOutcome serve_logtext(FirmwareState& state, const Block& command, Block& reply);

}  // namespace nv::sim
