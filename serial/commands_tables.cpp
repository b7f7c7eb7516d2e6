// The armband's channel list, record definitions and calibration table: "channel",
// "record" and "calibrate".
#include <cstring>
#include <string>

#include "norvale/link/bytes.h"
#include "norvale/serial/command_context.h"
#include "norvale/serial/text_util.h"
#include "reply.h"

namespace nv::serial {

using namespace nv::link;

namespace {

constexpr const char* kChannelFailed = "cui_channel(): exchange(CRB_CHANNEL/LOG_CHANNEL) failed\r\n";
constexpr const char* kRecordFailed = "cui_record(): exchange(CRB_RECORD/LOG_RECORD) failed\r\n";
constexpr const char* kDefineUsage =
    "# usage: record define <index> <type> <name> <divisor> <channels[1..8]> <bytes>\r\n";
constexpr const char* kCreateUsage = "# usage: calibrate create <channel-name> <input> <output>\r\n";
constexpr int kCalibrationEntries = 16;
constexpr int kNamedCalibrationChannels = 11;  // channel numbers 0..10 are shown by name
// The top bit of a calibration output marks the low bits as a channel number, not a plain value.
constexpr uint32_t kPseudovalueBit = 0x80000000u;

// One CHANNEL show: 0 with the reply, 1 when the index is refused, -1 on a failed exchange.
int channel_show(CommandContext& cx, int index, uint8_t* answer) {
  // Function 1 asks for the channel at this index. The index is narrowed to one byte.
  uint8_t command[kBlockSize];
  start_block(command, CRB_CHANNEL);
  command[kChannelFunctionAt] = 1;
  command[kChannelIndexAt] = static_cast<uint8_t>(index);
  if (cx.exchange(command, answer, 0) != 0) return -1;
  // A negative signed status means the armband refused the index, which the callers treat as the
  // end of the channel list.
  return static_cast<int8_t>(answer[kChannelStatus]) < 0 ? 1 : 0;
}

std::string channel_name(const uint8_t* answer) {
  std::string name;
  // At most kChannelNameSize - 1 bytes are copied, stopping at the first NUL. This keeps the name
  // within its reply field even when the field is full.
  for (size_t i = 0; i < kChannelNameSize - 1 && answer[kChannelNameReply + i]; ++i)
    name += static_cast<char>(answer[kChannelNameReply + i]);
  return name;
}

// The armband's channels into the table of "calibrate", from position 0.
bool read_channel_table(CommandContext& cx) {
  // The table is emptied first. channels_read is set only after a full pass, so a failed exchange
  // leaves it false and the next "calibrate" reads the table again.
  CommandState& state = cx.state();
  state.channels.clear();
  uint8_t answer[kBlockSize];
  // 256 tries cover every value of the one-byte index. The first refused index ends the read.
  for (int index = 0; index < 256; ++index) {
    int r = channel_show(cx, index, answer);
    if (r < 0) return false;
    if (r > 0) break;
    // Indexes past kMaxChannels are still asked for, so the pass reaches the refusal, but they are
    // not stored.
    if (state.channels.size() < CommandState::kMaxChannels) {
      ChannelTableEntry entry;
      std::string name = channel_name(answer);
      std::memcpy(entry.name, name.c_str(), name.size());
      // This is the armband's own channel number, kept separately from the entry's position in the
      // table.
      entry.number = answer[kChannelNumberReply];
      state.channels.push_back(entry);
    }
  }
  state.channels_read = true;
  return true;
}

// The channel number of a name in the table; lookups stop at the first empty name.
int find_channel(const CommandState& state, const char* name) {
  // The search is linear and the first match wins, so a duplicate name resolves to its earliest
  // entry.
  for (const ChannelTableEntry& entry : state.channels) {
    if (!entry.name[0]) break;
    if (!std::strcmp(entry.name, name)) return entry.number;
  }
  return -1;
}

// One CALIB request with its texts: 0, -1 on a failed exchange, -2 when refused.
int calib_exchange(CommandContext& cx, uint8_t* command, uint8_t* answer, Reply& reply) {
  // The failure texts go into the reply given by the caller. The return code tells a timeout apart
  // from a refusal.
  if (cx.exchange(command, answer, 0) != 0) {
    reply.append_text("command timeout\r\n");
    return -1;
  }
  int status = static_cast<int8_t>(answer[kCalibStatus]);
  if (status < 0) {
    reply.append("command failed, %d\r\n", status);
    return -2;
  }
  return 0;
}

// Lists the 16 calibration entries. When all is false, entries in state 0xFF (shown as AVAIL) are
// skipped.
int calibration_listing(CommandContext& cx, bool all, Reply& reply) {
  const CommandState& state = cx.state();
  for (int index = 0; index < kCalibrationEntries; ++index) {
    uint8_t command[kBlockSize], answer[kBlockSize];
    start_block(command, CRB_CALIB);
    command[kCalibFunctionAt] = kCalibLookup;
    command[kCalibIndexAt] = static_cast<uint8_t>(index);
    // A refusal ends the listing normally.
    int r = calib_exchange(cx, command, answer, reply);
    // A failed exchange is passed on as -1. A refusal (-2) ends the listing early but still counts
    // as success (0).
    if (r != 0) return r == -1 ? -1 : 0;
    uint8_t entry_state = answer[kCalibStateReply];
    if (!all && entry_state == 0xFF) continue;
    reply.append("%2d: ", static_cast<int8_t>(answer[kCalibIndexAt]));
    auto channel = static_cast<int8_t>(answer[kCalibChannelReply]);
    if (channel >= 0 && channel < kNamedCalibrationChannels && static_cast<size_t>(channel) < state.channels.size())
      reply.append("%8s ", state.channels[static_cast<size_t>(channel)].name);
    else if (channel >= 0 && channel < kNamedCalibrationChannels)
      reply.append("%8s ", "");  // a position the table does not hold: an empty name
    else
      reply.append_text("???????? ");
    // The state byte sets the status word. Values outside the three known ones are printed as a
    // signed number.
    switch (entry_state) {
      case 0x3F: reply.append_text("DELETED "); break;
      case 0x7F: reply.append_text("INUSE   "); break;
      case 0xFF: reply.append_text("AVAIL   "); break;
      default: reply.append("%d     ", static_cast<int8_t>(entry_state)); break;
    }
    reply.append("input: %d output: %d\r\n", static_cast<int32_t>(get_le32(answer, kCalibInputAt)),
                 static_cast<int32_t>(get_le32(answer, kCalibOutputAt)));
  }
  return 0;
}

}  // namespace

int cui_channel(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  // Only the exact form "channel show" is accepted.
  if (argc != 2 || std::strcmp(argv[1], "show")) {
    reply.append_text("# usage: channel show\r\n");
    return -1;
  }
  reply.append_text("Chan#    Name \r\n-----    ---- \r\n");
  uint8_t answer[kBlockSize];
  for (int index = 0; index < 256; ++index) {
    int r = channel_show(cx, index, answer);
    // A refusal is checked first, so the listing ends successfully at the first index the armband
    // does not have.
    if (r > 0) return 0;
    if (r < 0) {
      reply.append_text(kChannelFailed);
      return -1;
    }
    // The channel number prints as an unsigned byte.
    reply.append("  %3d    %s\r\n", answer[kChannelNumberReply], channel_name(answer).c_str());
  }
  return 0;
}

int cui_record(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  if (argc < 2) {
    reply.append_text("# usage: record show\r\n");
    reply.append_text(kDefineUsage);
    reply.append_text("# usage: record commit\r\n");
    return -1;
  }
  uint8_t command[kBlockSize], answer[kBlockSize];
  if (!std::strcmp(argv[1], "show")) {
    reply.append_text("#  Type      Name     Div               Channels            Bytes\r\n");
    reply.append_text("-  ----  --------     ---  -------------------------------  -----\r\n");
    // Records are shown by index until the first refusal, which ends the table with 0.
    for (int index = 0; index < 256; ++index) {
      start_block(command, CRB_RECORD);
      command[kRecordFunctionAt] = kRecordShow;
      command[kRecordIndexAt] = static_cast<uint8_t>(index);
      if (cx.exchange(command, answer, 0) != 0) {
        reply.append_text(kRecordFailed);
        return -1;
      }
      if (static_cast<int8_t>(answer[kRecordStatus]) < 0) return 0;
      // The buffer is one byte longer than the field and zero-filled, so even a full name field
      // prints terminated.
      char name[kRecordNameSize + 1] = {};
      std::memcpy(name, answer + kRecordNameReply, kRecordNameSize);
      const uint8_t* ch = answer + kRecordChannelsReply;
      reply.append("%d  %3d %10s  %6d  %3d %3d %3d %3d %3d %3d %3d %3d    %2d\r\n", index, answer[kRecordTypeReply],
                   name, get_le16(answer, kRecordDivisorAt), ch[0], ch[1], ch[2], ch[3], ch[4], ch[5], ch[6], ch[7],
                   answer[kRecordBytesReply]);
    }
    return 0;
  }
  if (!std::strcmp(argv[1], "define")) {
    // "record define" takes 15 words: two command words, index, type, name, divisor, eight
    // channels and bytes. That puts bytes at argv[14].
    if (argc < 15) {
      reply.append_text(kDefineUsage);
      return -1;
    }
    start_block(command, CRB_RECORD);
    command[kRecordFunctionAt] = kRecordDefine;
    command[kRecordIndexAt] = static_cast<uint8_t>(read_decimal(argv[2]));
    command[kRecordTypeAt] = static_cast<uint8_t>(read_decimal(argv[3]));
    // Names longer than kRecordNameSize are cut to fit the field.
    size_t name_length = std::min(std::strlen(argv[4]), kRecordNameSize);
    std::memcpy(command + kRecordNameAt, argv[4], name_length);
    put_le16(command, kRecordDivisorAt, static_cast<uint16_t>(read_decimal(argv[5])));
    for (int i = 0; i < 8; ++i) command[kRecordChannelsAt + static_cast<size_t>(i)] = static_cast<uint8_t>(read_decimal(argv[6 + i]));
    command[kRecordBytesAt] = static_cast<uint8_t>(read_decimal(argv[14]));
    // Success needs both a completed exchange and a non-negative status. Either failure prints the
    // same text.
    if (cx.exchange(command, answer, 0) == 0 && static_cast<int8_t>(answer[kRecordStatus]) >= 0) return 0;
    reply.append_text(kRecordFailed);
    return -1;
  }
  if (!std::strcmp(argv[1], "commit")) {
    start_block(command, CRB_RECORD);
    command[kRecordFunctionAt] = kRecordCommit;
    if (cx.exchange(command, answer, 0) != 0) {
      reply.append_text("cui_record(): exchange(CRB_RECORD) failed\r\n");
      return -1;
    }
    // A refused commit returns -1 without adding any text.
    return static_cast<int8_t>(answer[kRecordStatus]) < 0 ? -1 : 0;
  }
  reply.append_text("# usage: record show \r\n");
  reply.append_text("# usage: record define <index> <type> <divisor> <channels[1..8]> <bytes>\r\n");
  return -1;
}

int cui_calibrate(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  // "clear" is offered and accepted only when the generation's traits allow it. Otherwise the word
  // falls through to the usage text.
  const bool has_clear = cx.traits().calibrate_clear;
  auto usage_lines = [&] {
    reply.append_text(kCreateUsage);
    reply.append_text("# usage: calibrate delete | lookup <index>\r\n");
    if (has_clear) reply.append_text("# usage: calibrate clear\r\n");
  };
  if (argc < 2) {
    usage_lines();
    reply.append_text("# usage: calibrate dump | DUMP \r\n");
    return -1;
  }
  // The table is read before the function word is looked at.
  CommandState& state = cx.state();
  bool dump = !std::strcmp(argv[1], "dump"), dump_all = !std::strcmp(argv[1], "DUMP");
  // The channel table is read the first time it is needed and again on every dump, so listings use
  // fresh names. A failed read stops the command before any CALIB request.
  if ((!state.channels_read || dump || dump_all) && !read_channel_table(cx)) {
    reply.append_text(kChannelFailed);
    return -1;
  }
  if (dump || dump_all) return calibration_listing(cx, dump_all, reply);

  uint8_t command[kBlockSize], answer[kBlockSize];
  start_block(command, CRB_CALIB);
  const char* word = argv[1];
  if (!std::strcmp(word, "create")) {
    // create needs exactly five words. With any other count, channel stays -1 and only the usage
    // text is printed.
    int channel = argc == 5 ? find_channel(state, argv[2]) : -1;
    // This message goes straight to the output stream, not into the reply buffer.
    if (argc == 5 && channel < 0) std::fprintf(cx.out(), "Bad channel name, \"%s\"\r\n", argv[2]);
    uint32_t output = 0;
    bool output_ok = channel >= 0;
    // An output of the form "$name" refers to a channel. If name has number 3, the output becomes
    // 0x80000003.
    if (output_ok && argv[4][0] == '$') {
      int pseudo = find_channel(state, argv[4] + 1);
      if (pseudo < 0) {
        std::fprintf(cx.out(), "Bad pseudovalue, \"%s\"\r\n", argv[4]);
        output_ok = false;
      }
      output = kPseudovalueBit | static_cast<uint32_t>(pseudo);
    } else if (output_ok) {
      output = static_cast<uint32_t>(read_decimal(argv[4]));
    }
    if (!output_ok) {
      reply.append_text(kCreateUsage);
      return -1;
    }
    command[kCalibFunctionAt] = kCalibCreate;
    command[kCalibChannelAt] = static_cast<uint8_t>(channel);
    put_le32(command, kCalibInputAt, static_cast<uint32_t>(read_decimal(argv[3])));
    put_le32(command, kCalibOutputAt, output);
  } else if (!std::strcmp(word, "delete") || !std::strcmp(word, "lookup")) {
    // Only "delete" and "lookup" reach this point, so the first letter is enough to tell them
    // apart.
    bool del = word[0] == 'd';
    if (argc != 3) {
      reply.append_text(del ? "# usage: calibrate delete <index>\r\n" : "# usage: calibrate lookup <index>\r\n");
      return -1;
    }
    // Only failure texts are added by calib_exchange. A successful delete or lookup returns 0 with
    // an empty reply.
    command[kCalibFunctionAt] = del ? kCalibDelete : kCalibLookup;
    command[kCalibIndexAt] = static_cast<uint8_t>(read_decimal(argv[2]));
  } else if (has_clear && !std::strcmp(word, "clear")) {
    if (argc != 2) {
      reply.append_text("# usage: calibrate clear\r\n");
      return -1;
    }
    // "clear" sends the compress function.
    command[kCalibFunctionAt] = kCalibCompress;
  } else {
    usage_lines();
    reply.append_text("# usage: calibrate dump \r\n");
    return -1;
  }
  // Both a timeout (-1) and a refusal (-2) are reported to the caller as -1.
  return calib_exchange(cx, command, answer, reply) == 0 ? 0 : -1;
}

}  // namespace nv::serial
