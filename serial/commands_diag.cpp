// Looking into the armband: its fault log and reboot-needed state ("diag"), single
// memory locations ("byte", "word", "long") and data handed over from other devices
// ("log").
#include <cstdlib>
#include <cstring>

#include "norvale/link/bytes.h"
#include "norvale/serial/command_context.h"
#include "norvale/serial/text_util.h"
#include "reply.h"

namespace nv::serial {

using namespace nv::link;

namespace {

// Shared by the "state" and "clear" branches, which both report a failed exchange with this text.
constexpr const char* kRecordFailed = "cui_diagnostic(): exchange(CRB_RECORD) failed\r\n";

// One DIAGNOSTIC request: 0, 1 when refused (negative status), -1 on a failed exchange.
int diag_exchange(CommandContext& cx, uint16_t function, uint16_t index, uint8_t* answer) {
  // Each call builds its own command block. Only the answer buffer comes from the caller, who
  // reads the reply fields from it.
  uint8_t command[kBlockSize];
  start_block(command, CRB_DIAGNOSTIC);
  put_le16(command, kDiagFunctionAt, function);
  put_le16(command, kDiagIndexAt, index);
  if (cx.exchange(command, answer, 0) != 0) return -1;
  // The status byte is read as signed: 0x80 to 0xFF count as a refusal, e.g. 0xFF is -1.
  return static_cast<int8_t>(answer[kDiagStatus]) < 0 ? 1 : 0;
}

// Base-16 strtoul takes an optional 0x prefix, and text that starts with no hex digit gives 0.
uint32_t read_hex(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 16)); }

}  // namespace

int cui_diagnostic(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  uint8_t answer[kBlockSize];
  if (argc == 2 && !std::strcmp(argv[1], "log")) {
    // index is 32-bit so the loop can reach 0xFFFF without wrapping. In practice the first refused
    // index ends it, and that marks the end of the log.
    for (uint32_t index = 0; index <= 0xFFFF; ++index) {
      int r = diag_exchange(cx, kDiagReadLog, static_cast<uint16_t>(index), answer);
      if (r < 0) {
        reply.append_text("cui_diagnostic(): exchange(CRB_DIAGNOSTIC_STR) failed\r\n");
        return -1;
      }
      // A refusal is the log's end, not an error: the command still succeeds.
      if (r > 0) return 0;
      // The header is printed only once entry 0 has been answered, so an empty log prints nothing.
      if (index == 0) {
        reply.append_text(" #  Code    Data          Timestamp \r\n");
        reply.append_text(" -  ----  ------------   ------------------\r\n");
      }
      // The code is sign-extended before printing: a 16-bit 0xFFFE shows as fffffffe.
      reply.append("%3x  %3x    %x      %x\r\n", index,
                   static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(get_le16(answer, kDiagCodeReply)))),
                   get_le32(answer, kDiagDataReply), get_le32(answer, kDiagTimeReply));
    }
    return 0;
  }
  if (argc == 2 && !std::strcmp(argv[1], "state")) {
    int r = diag_exchange(cx, kDiagReadState, 0, answer);
    if (r < 0) {
      reply.append_text(kRecordFailed);
      return -1;
    }
    auto state = static_cast<int16_t>(get_le16(answer, kDiagCodeReply));
    // A refusal or a state other than 0 or 1 fails with no text.
    if (r > 0 || (state != 0 && state != 1)) return -1;
    reply.append("Status <0==OK, 1==Reboot Needed>: %3d\r\n", state);
    return 0;
  }
  if (argc == 3 && !std::strcmp(argv[1], "clear")) {
    // Only these three words are accepted; any other third word falls through to the usage text.
    bool log = !std::strcmp(argv[2], "log"), state = !std::strcmp(argv[2], "state"), all = !std::strcmp(argv[2], "all");
    if (log || state || all) {
      for (uint16_t function : {kDiagClearLog, kDiagClearState}) {
        // "log" skips the state clear and "state" skips the log clear. "all" runs both, log first;
        // a failure stops there, so a failed log clear leaves the state uncleared.
        if (function == kDiagClearLog ? state : log) continue;
        int r = diag_exchange(cx, function, 0, answer);
        if (r < 0) reply.append_text(kRecordFailed);
        // A refusal returns -1 without text; only a failed exchange is reported.
        if (r != 0) return -1;
      }
      return 0;
    }
  }
  // Reached by every form not handled above, including "clear" with an unknown word.
  reply.append_text("# usage: diag log\r\n# usage: diag state\r\n# usage: diag clear [ log | state | all ]\r\n");
  return -1;
}

int cui_mem(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  if (argc != 2 && argc != 3) {
    reply.append("usage: %s address [value]\r\n", argv[0]);
    return -1;
  }
  // The width comes from the first letter of the command name, as in byte, word or long; any other
  // letter is rejected.
  uint16_t width = argv[0][0] == 'b' ? 1 : argv[0][0] == 'w' ? 2 : argv[0][0] == 'l' ? 4 : 0;
  if (!width) {
    reply.append("Bad argv[0]: %s \r\n", argv[0]);
    return -1;
  }
  // Width 4 is handled on its own because shifting 1u by 32 is undefined. Width 1 gives 0xFF and
  // width 2 gives 0xFFFF.
  const uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  const uint32_t address = read_hex(argv[1]);
  uint8_t command[kBlockSize], answer[kBlockSize];
  // One argument reads memory; a value as well makes the block a DIAGNOSTIC write.
  start_block(command, argc == 2 ? CRB_MEMREAD : CRB_DIAGNOSTIC);
  // Only the low 16 bits of the address travel; the texts show it as typed.
  put_le16(command, kMemAddressAt, static_cast<uint16_t>(address));
  put_le16(command, kMemWidthAt, width);
  // All 32 bits of the value are sent; only the printed value is masked. For example, "word 10
  // 12345" sends 0x12345 and prints 0x2345.
  uint32_t value = argc == 3 ? read_hex(argv[2]) : 0;
  if (argc == 3) put_le32(command, kMemValueAt, value);
  if (cx.exchange(command, answer, 0) != 0) {
    reply.append_text("cui_mem(): exchange(&cmd, &reply) failed\r\n");
    return -1;
  }
  if (argc == 2) {
    // A refused read prints Failed but still returns 0. A successful read shows the address the
    // answer echoes, not the typed one.
    if (static_cast<int8_t>(answer[kMemReadStatus]) < 0) reply.append_text("Failed\r\n");
    else reply.append("Memory[0x%x]: 0x%x\r\n", get_le16(answer, kMemAddressReply), get_le32(answer, kMemValueReply) & mask);
    return 0;
  }
  bool refused = static_cast<int8_t>(answer[kMemWriteStatus]) < 0;
  // A refused write is reported in the text only; the return value stays 0.
  reply.append(refused ? "Memory[0x%x] <= 0x%x: failed\r\n" : "Memory[0x%x] <= 0x%x\r\n", address, value & mask);
  return 0;
}

int cui_log(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  // "data" needs seven words after the command name, argv[1] to argv[7], so at least one data
  // value.
  if (argc >= 8 && !std::strcmp(argv[1], "data")) {
    uint8_t command[kBlockSize], answer[kBlockSize];
    start_block(command, CRB_LOGDATA);
    put_le32(command, kLogListenAt, read_unsigned_auto(argv[2]));
    put_le32(command, kLogTimestampAt, read_unsigned_auto(argv[3]));
    put_le32(command, kLogDeviceEpochAt, read_unsigned_auto(argv[4]));
    put_le16(command, kLogMfgAt, static_cast<uint16_t>(read_unsigned_auto(argv[5])));
    put_le16(command, kLogModelAt, static_cast<uint16_t>(read_unsigned_auto(argv[6])));
    // At most four data values are sent; words beyond argv[10] are ignored.
    for (int i = 0; i < 4 && 7 + i < argc; ++i)
      put_le16(command, kLogValuesAt + 2 * static_cast<size_t>(i), static_cast<uint16_t>(read_unsigned_auto(argv[7 + i])));
    if (cx.exchange(command, answer, 0) != 0) {
      reply.append_text("exchange(CRB_LOGDATA) failed\r\n");
      return -1;
    }
    // Only the off-body status produces text. Every answered exchange returns 0 whatever the
    // status.
    if (static_cast<int8_t>(answer[kLogStatus]) == kLogOffBody) reply.append_text("Log data rejected: armband is off-body.\r\n");
    return 0;
  }
  // The armband keeps no use for a text from another device yet: accepted, not sent.
  if (argc == 4 && !std::strcmp(argv[1], "text")) return 0;
  // A bare "log" lists a shorter form; any other wrong form lists both full forms.
  if (argc == 1) {
    reply.append_text("# usage: log text <listen_timeout> <text>\r\n");
    reply.append_text("# usage: log data <listen_timeout> <mfg> <units> <data ...>\r\n");
  } else {
    reply.append_text("# usage: log text <listen_timeout> <msg>\r\n");
    reply.append_text("# usage: log data <listen_timeout> <timestamp> <device_epoch> <mfg> <model> <data ...>\r\n");
  }
  return -1;
}

}  // namespace nv::serial
