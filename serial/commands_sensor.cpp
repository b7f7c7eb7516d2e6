// Feedback and live readings: "audible" (also "wav"), "visual" and "value".
#include <cstring>

#include "norvale/link/bytes.h"
#include "norvale/platform/clock.h"
#include "norvale/platform/console.h"
#include "norvale/serial/command_context.h"
#include "norvale/serial/text_util.h"
#include "reply.h"

namespace nv::serial {

using namespace nv::link;

namespace {

// kChannels is how many readings an all-channel reply carries, and kAllChannels is the channel
// argument that asks for all of them. Both are 11, so channel 11 is never read on its own.
constexpr int kChannels = 11;
constexpr int kAllChannels = 11;

// One FEEDBACK request: the status, or no value on a failed exchange.
bool feedback(CommandContext& cx, uint8_t type, int number, int* status) {
  // Both blocks are kBlockSize bytes. The answer is read only after a successful exchange.
  uint8_t command[kBlockSize], answer[kBlockSize];
  start_block(command, CRB_FEEDBACK);
  command[kFeedbackTypeAt] = type;
  command[kFeedbackNumberAt] = static_cast<uint8_t>(number);
  // The status byte is read as signed, so a negative value is a refusal. *status is written only
  // when the exchange succeeds, and the caller's value stays as it was on failure.
  if (cx.exchange(command, answer, 0) != 0) return false;
  *status = static_cast<int8_t>(answer[kFeedbackStatus]);
  return true;
}

// Runs "audible" and "visual". It returns the armband's feedback status as the command's result, 0
// after printing usage, or -1 when the exchange fails.
int play(CommandContext& cx, int argc, char** argv, Reply& reply, uint8_t type, const char* usage,
         const char* failure) {
  if (argc < 3) {
    reply.append(usage, argv[0]);
    return 0;
  }
  // The count word is required but the block has no field for it.
  int status = 0;
  // feedback() narrows the number to one byte, so 257 plays number 1.
  if (!feedback(cx, type, read_decimal(argv[1]), &status)) {
    reply.append_text(failure);
    return -1;
  }
  return status;
}

// The visual list, probed from the armband once per loaded library: each probe plays
// that visual, so it is not repeated.
void list_visuals(CommandContext& cx, Reply& reply) {
  // A negative visual_count means the visuals have not been probed yet. Once it holds a count,
  // later calls only print the stored list.
  CommandState& state = cx.state();
  if (state.visual_count < 0) {
    int count = 0;
    for (; count < CommandState::kMaxVisuals; ++count) {
      int status = 0;
      // On a failed exchange this returns before visual_count is set. The next usage request then
      // probes again from number 0.
      if (!feedback(cx, kFeedbackVisual, count, &status)) return;
      // The first refused number ends the probe. count is then the number of visuals that played.
      if (status < 0) break;
      state.visual_names[static_cast<size_t>(count)].clear();
    }
    state.visual_count = count;
  }
  for (int i = 0; i < state.visual_count; ++i)
    reply.append("# %d: %s\r\n", i, state.visual_names[static_cast<size_t>(i)].c_str());
}

}  // namespace

int cui_audible(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  return play(cx, argc, argv, reply, kFeedbackAudible, "# usage: %s <audible-number> <count>\r\n",
              "cui_audible(): exchange(CRB_FEEDBACK/AUDIBLE) failed\r\n");
}

int cui_visual(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  if (argc < 3) {
    reply.append("# usage: %s <visual-number> <count>\r\n", argv[0]);
    reply.append_text("#\r\n# where <visual-number> can be ...\r\n#\r\n");
    list_visuals(cx, reply);
    return 0;
  }
  // The usage text is empty because argc < 3 was already answered above with the list of visuals.
  return play(cx, argc, argv, reply, kFeedbackVisual, "", "cui_visual(): exchange(CRB_FEEDBACK/VISUAL) failed\r\n");
}

int cui_value(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  if (argc < 2) {
    reply.append_text("usage: value <chan> [delay-count-in-msec]\r\n");
    return -1;
  }
  int chan = read_decimal(argv[1]);
  int delay = argc > 2 ? read_decimal(argv[2]) : 0;
  // Valid channels are 0..11, with 11 meaning all of them. Any other value stops here before
  // anything is sent to the armband.
  if (chan < 0 || chan > kAllChannels) {
    reply.append_text("cui_value(): Channels range from 0-11 inclusive\r\n");
    return -1;
  }
  // Repeated readings go to the console as they come, the reply stays empty.
  Reply console(nullptr, 0, cx.out());
  // With a nonzero delay, lines go through a Reply that has no buffer, so each reading reaches the
  // console as it is taken.
  Reply& sink = delay != 0 ? console : reply;
  // This hook decides when to stop repeating. When the hook is empty, the console's own key check
  // is used instead.
  const auto& key_pressed = cx.state().key_pressed;
  for (;;) {
    uint8_t command[kBlockSize], answer[kBlockSize];
    start_block(command, CRB_PARAMGET);
    put_le16(command, kParamGetCodeOffset, kParamValue);
    if (cx.exchange(command, answer, 0) != 0) {
      sink.append_text("cui_value(): exchange(CRB_PARAMGET/PARAM_VALUE) failed\r\n");
      return -1;
    }
    if (static_cast<int8_t>(answer[kParamGetStatus]) < 0) {
      sink.append_text("501 Syntax error in parameters or arguments\r\n");
      return -1;
    }
    // Each reading is a signed little-endian 4-byte word in the value area. For example, channel 3
    // is read at kParamGetValueOffset + 12.
    auto reading = [&](int c) { return static_cast<int32_t>(get_le32(answer, kParamGetValueOffset + 4 * static_cast<size_t>(c))); };
    if (chan == kAllChannels) {
      sink.append_text("            HF  SKIN GSR  ACCY ACCX VBAT TAMB  ON\r\n");
      sink.append_text("VALUE[11]:");
      for (int c = 0; c < kChannels; ++c) sink.append(" %4d", reading(c));
      sink.append_text("\r\n");
    } else {
      sink.append("VALUE[%d]: %4d\r\n", chan, reading(chan));
    }
    // A delay of 0 takes exactly one reading and returns 0.
    if (delay == 0) return 0;
    // A repeating loop ends only on a key press or an error. Otherwise it waits delay milliseconds
    // between readings.
    if (key_pressed ? key_pressed() : nv::platform::console_key_pressed()) return 0;
    nv::platform::sleep_ms(static_cast<uint32_t>(delay));
  }
}

}  // namespace nv::serial
