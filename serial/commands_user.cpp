// The armband's user state that is not configuration: reminders, the transient counters
// of the activity display and the bins of the off-body energy algorithm. "transient get"
// writes a script of "set" and "bin set" lines that, sent back, restores the same values.
#include <cstring>

#include "norvale/link/bytes.h"
#include "norvale/serial/command_context.h"
#include "norvale/serial/text_util.h"
#include "reply.h"

namespace nv::serial {

using namespace nv::link;

namespace {

constexpr const char* kSyntax = "501 Syntax error in parameters or arguments.\r\n";
constexpr const char* kSyntaxCreate = "501 Syntax error in paramters or arguments.\r\n";  // as the armband's tools spell it
constexpr const char* kOkay = "200 Command okay.\r\n";
constexpr const char* kBinFailed = "cui_bin(): exchange(CRB_BIN/LOG_BIN) failed\r\n";
// The reminder listing asks for at most this many slots.
constexpr int kReminders = 12;
constexpr uint16_t kBinResetValue = 600;

// Each row holds the name written into the "set" script, the parameter code, and the value
// "transient reset" writes.
struct TransientRow {
  const char* name;
  uint16_t code;
  int32_t reset_value;
};

// The order of this table is the order of the "set" lines in the script and of the reset writes.
constexpr TransientRow kTransient[] = {
    {"stepstoday", kParamStepstoday, 0},     {"stepsyesterday", kParamStepsyesterday, 0},
    {"stepsrunning", kParamStepsrunning, 0}, {"eetoday", kParamEetoday, 0},
    {"eeyesterday", kParamEeyesterday, 0},   {"eerunning", kParamEerunning, 0},
    {"modtoday", kParamModtoday, 0},         {"modyesterday", kParamModyesterday, 0},
    {"modrunning", kParamModrunning, 0},     {"vigtoday", kParamVigtoday, 0},
    {"vigyesterday", kParamVigyesterday, 0}, {"vigrunning", kParamVigrunning, 0},
    {"lastdataupdate", kParamLastdataupdate, 0},
};

// The caller must call start_block first. For create and settext, the time or text must already be
// in the block, because only the function and index are filled here.
int remind_exchange(CommandContext& cx, uint8_t function, uint8_t index, uint8_t* command, uint8_t* answer) {
  command[kRemindFunctionAt] = function;
  command[kRemindIndexAt] = index;
  return cx.exchange(command, answer, 0);
}

// The reminder text of a reply, NUL-terminated within the block.
std::string reply_text(const uint8_t* answer, size_t at) {
  std::string text;
  // The text stops at the first NUL or at the end of the block, whichever comes first.
  for (size_t i = at; i < kBlockSize && answer[i]; ++i) text += static_cast<char>(answer[i]);
  return text;
}

int remind_list(CommandContext& cx, Reply& reply) {
  uint8_t command[kBlockSize], answer[kBlockSize];
  // A refused slot ends the listing with the Okay line. If all 12 slots answer, no Okay line is
  // printed.
  for (int i = 0; i < kReminders; ++i) {
    start_block(command, CRB_REMIND);
    if (remind_exchange(cx, REMIND_QUERY, static_cast<uint8_t>(i), command, answer) != 0) {
      reply.append_text("cui_remind(): exchange(CRB_REMIND/REMIND_QUERY) failed\r\n");
      return -1;
    }
    if (static_cast<int8_t>(answer[kRemindStatus]) < 0) {
      reply.append_text(kOkay);
      return 0;
    }
    int index = answer[kRemindIndexReply];
    auto value = static_cast<int32_t>(get_le32(answer, kRemindValueReply));
    auto time = static_cast<int16_t>(get_le16(answer, kRemindTimeReply));
    // A time of -1 (0xFFFF on the wire) marks a reminder that is not set.
    if (time == -1) reply.append("Reminder %2d not set [%10d]\n", index, value);
    else reply.append("Reminder %2d at %4d [%10d]\r\n", index, time, value);
  }
  return 0;
}

void remind_usage(Reply& reply, const char* word) {
  reply.append("# usage: %s N at hhmm\r\n", word);
  reply.append("#        %s N cancel\r\n", word);
  reply.append("#        %s list\r\n", word);
  reply.append("#        %s N gettext\r\n", word);
  reply.append("#        %s N settext <text>\r\n", word);
  reply.append_text(kSyntax);
}

// A BIN request: 0 with the value, 1 when the armband refuses the index, -1 on a failed exchange.
int bin_exchange(CommandContext& cx, uint16_t function, uint16_t index, uint16_t value, uint16_t* answer_value) {
  uint8_t command[kBlockSize], answer[kBlockSize];
  start_block(command, CRB_BIN);
  put_le16(command, kBinFunctionAt, function);
  put_le16(command, kBinIndexAt, index);
  put_le16(command, kBinValueAt, value);
  if (cx.exchange(command, answer, 0) != 0) return -1;
  if (static_cast<int8_t>(answer[kBinStatus]) < 0) return 1;
  // answer_value may be null when the caller needs only the status, as set and reset do.
  if (answer_value) *answer_value = get_le16(answer, kBinValueReply);
  return 0;
}

// Every bin to 600, up to the first refused index: that index ends with `result`.
int reset_bins(CommandContext& cx, int result) {
  // The loop can cover every 16-bit index. In practice it ends at the first index the armband
  // refuses.
  for (uint32_t index = 0; index <= 0xFFFF; ++index) {
    int r = bin_exchange(cx, kBinSet, static_cast<uint16_t>(index), kBinResetValue, nullptr);
    if (r < 0) return -1;
    // Reaching the end of the bins passes on the caller's result, so "transient reset" still
    // reports an earlier parameter failure.
    if (r > 0) return result;
  }
  return result;
}

}  // namespace

int cui_remind(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  if (argc == 2 && !std::strcmp(argv[1], "list")) return remind_list(cx, reply);
  // Three words mean "N cancel" or "N gettext". Any other second word is a syntax error.
  if (argc == 3) {
    bool cancel = !std::strcmp(argv[2], "cancel");
    if (!cancel && std::strcmp(argv[2], "gettext")) {
      reply.append_text(kSyntax);
      return -1;
    }
    uint8_t command[kBlockSize], answer[kBlockSize];
    start_block(command, CRB_REMIND);
    // The reminder number is narrowed to one byte.
    auto index = static_cast<uint8_t>(read_decimal(argv[1]));
    if (remind_exchange(cx, cancel ? REMIND_DESTROY : REMIND_GETTEXT, index, command, answer) != 0) {
      reply.append_text(cancel ? "cui_remind(): exchange(CRB_REMIND/REMIND_DESTROY) failed\r\n"
                               : "cui_remind(): exchange(CRB_REMIND/REMIND_GETTEXT) failed\r\n");
      return -1;
    }
    // A refusal prints the syntax text but still returns 0.
    if (static_cast<int8_t>(answer[kRemindStatus]) < 0) reply.append_text(kSyntax);
    else if (cancel) reply.append_text(kOkay);
    else reply.append("Reminder %2d text: %s\n", answer[kRemindIndexReply], reply_text(answer, kRemindTextReply).c_str());
    return 0;
  }
  // "at" needs exactly four words. "settext" accepts four or more, because the text may be several
  // words.
  bool at = argc == 4 && !std::strcmp(argv[2], "at");
  bool settext = argc >= 4 && !std::strcmp(argv[2], "settext");
  if (!at && !settext) {
    remind_usage(reply, argv[0]);
    return -1;
  }
  uint8_t command[kBlockSize], answer[kBlockSize];
  start_block(command, CRB_REMIND);
  uint8_t function = REMIND_CREATE;
  if (at) {
    // The time is read as a plain decimal number, so "0730" is sent as 730.
    put_le16(command, kRemindTimeAt, static_cast<uint16_t>(read_decimal(argv[3])));
  } else {
    function = REMIND_SETTEXT;
    // The two characters \0 as the text erase it.
    if (std::strcmp(argv[3], "\\0")) {
      char text[kRemindTextSize + 1] = {};
      // The words from argv[3] onward are joined into at most kRemindTextSize characters. The
      // count cui_join returns is what is copied into the block.
      size_t n = cui_join(text, argv, 3, argc, kRemindTextSize);
      std::memcpy(command + kRemindTextAt, text, n);
    }
  }
  if (remind_exchange(cx, function, static_cast<uint8_t>(read_decimal(argv[1])), command, answer) != 0) {
    reply.append_text("cui_remind(): exchange(CRB_REMIND/REMIND_CREATE) failed\r\n");
    return -1;
  }
  // Like the other reminder forms, a refused create or settext still returns 0, with the error
  // shown only as text.
  reply.append_text(static_cast<int8_t>(answer[kRemindStatus]) < 0 ? kSyntaxCreate : kOkay);
  return 0;
}

int cui_transient(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  bool get = argc == 2 && !std::strcmp(argv[1], "get");
  bool reset = argc == 2 && !std::strcmp(argv[1], "reset");
  if (!get && !reset) {
    reply.append_text("# usage: transient get\r\n");
    reply.append_text("# usage: transient reset\r\n");
    return -1;
  }
  // result becomes -1 at the first failed parameter. The loop stops there, but the bins are still
  // handled below.
  int result = 0;
  uint8_t command[kBlockSize], answer[kBlockSize];
  for (const TransientRow& row : kTransient) {
    if (get) {
      start_block(command, CRB_PARAMGET);
      put_le16(command, kParamGetCodeOffset, row.code);
    } else {
      start_block(command, CRB_PARAMSET);
      // The value and then the code are written into the PARAMSET block. Every row's reset value
      // is 0.
      put_le32(command, kParamSetValueOffset, static_cast<uint32_t>(row.reset_value));
      put_le16(command, kParamSetCodeOffset, row.code);
    }
    if (cx.exchange(command, answer, 0) != 0 ||
        static_cast<int8_t>(answer[get ? kParamGetStatus : kParamSetStatus]) < 0) {
      result = -1;
      break;
    }
    // Each "set name value" line can be sent back to restore that parameter.
    if (get) reply.append("set %s %d\r\n", row.name, static_cast<int32_t>(get_le32(answer, kParamGetValueOffset)));
  }
  // "reset" always goes on to set every bin to 600. The parameter result is returned unless the
  // bin exchange itself fails.
  if (reset) return reset_bins(cx, result);
  // "get" adds one "bin set" line per bin until the armband refuses an index. A failed exchange
  // returns -1 even if lines were already written.
  for (uint32_t index = 0; index <= 0xFFFF; ++index) {
    uint16_t value = 0;
    int r = bin_exchange(cx, kBinGet, static_cast<uint16_t>(index), 0, &value);
    if (r < 0) return -1;
    if (r > 0) break;
    reply.append("bin set %d %d\r\n", static_cast<int>(index), value);
  }
  return result;
}

int cui_bin(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  if (argc < 2) {
    reply.append_text("# usage: bin show\r\n# usage: bin set <index> <value>\r\n# usage: bin reset\r\n");
    return -1;
  }
  if (!std::strcmp(argv[1], "set")) {
    if (argc != 4) {
      reply.append_text("# usage: bin set <index> <value>\r\n");
      return -1;
    }
    // The index and value are cut to 16 bits, so 70000 becomes 4464.
    int r = bin_exchange(cx, kBinSet, static_cast<uint16_t>(read_decimal(argv[2])),
                         static_cast<uint16_t>(read_decimal(argv[3])), nullptr);
    // A refused index also gets the failure text, because only r == 0 counts as success.
    if (r == 0) return 0;
    reply.append_text(kBinFailed);
    return -1;
  }
  if (!std::strcmp(argv[1], "show")) {
    reply.append_text("##  Value\r\n--  -----\r\n");
    for (uint32_t index = 0; index <= 0xFFFF; ++index) {
      uint16_t value = 0;
      int r = bin_exchange(cx, kBinGet, static_cast<uint16_t>(index), 0, &value);
      // The listing ends successfully at the first index the armband refuses.
      if (r > 0) return 0;
      if (r < 0) {
        reply.append_text(kBinFailed);
        return -1;
      }
      reply.append("%2d  %5d\r\n", static_cast<int>(index), value);
    }
    return 0;
  }
  if (!std::strcmp(argv[1], "reset")) {
    // A failed reset exchange gives -1 and the failure text. A refused index simply ends the reset
    // with 0.
    if (reset_bins(cx, 0) == 0) return 0;
    reply.append_text(kBinFailed);
    return -1;
  }
  reply.append_text("# usage: bin show \r\n# usage: bin set <index> <value>\r\n# usage: bin reset\r\n");
  return -1;
}

}  // namespace nv::serial
