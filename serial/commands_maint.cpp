// Commands that look after the armband as a whole: storage, restart, boot loader,
// presence check, board search and the status summary.
#include <cstring>

#include "norvale/link/bytes.h"
#include "norvale/platform/clock.h"
#include "norvale/serial/command_context.h"
#include "norvale/serial/text_util.h"
#include "reply.h"

namespace nv::serial {

using namespace nv::link;

namespace {

// Shared by noop, discover and system as their text for a refused request.
constexpr const char* kSyntaxError = "501 Syntax error in paramters or arguments.\r\n";

int file_exchange(CommandContext& cx, uint16_t function, uint8_t* answer) {
  uint8_t command[kBlockSize];
  start_block(command, CRB_FILE);
  put_le16(command, kFileFunctionOffset, function);
  if (cx.exchange(command, answer, 0) != 0) return -1;
  // -1 means the exchange itself failed and -2 means the armband refused. cui_file tells the two
  // apart in its failure texts.
  return static_cast<int8_t>(answer[kFileStatus]) < 0 ? -2 : 0;
}

// The percentage shown by "file size": the product wraps at 32 bits and the low eight
// bits of the quotient print as a signed number. With no capacity there is nothing to
// divide by; storage that is not there is shown as 0 percent used.
int file_percent(uint32_t used, uint32_t capacity) {
  if (capacity == 0) return 0;
  // Example: used 50,000,000 and capacity 100,000,000 give a product of 5,000,000,000, which wraps
  // to 705,032,704, so 7 prints instead of 50.
  uint32_t quotient = (used * 100u) / capacity;
  // A quotient of 200 keeps its low byte 0xC8, which prints as -56.
  return static_cast<int8_t>(quotient & 0xFF);
}

// One PARAMGET; the reply's status is the caller's matter.
bool param_get(CommandContext& cx, uint16_t code, uint8_t* answer) {
  uint8_t command[kBlockSize];
  start_block(command, CRB_PARAMGET);
  put_le16(command, kParamGetCodeOffset, code);
  // True means only that the exchange completed; the status byte is left for the caller.
  return cx.exchange(command, answer, 0) == 0;
}

}  // namespace

int cui_file(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  const GenerationTraits& traits = cx.traits();
  // The usage line lists scan only when this armband generation supports it.
  if (argc < 2) {
    reply.append_text(traits.file_scan ? "# usage: file init | clear | size | msgerase | scan\r\n"
                                       : "# usage: file init | clear | size | msgerase\r\n");
    return -1;
  }
  const char* word = argv[1];
  uint8_t answer[kBlockSize];
  if (!std::strcmp(word, "init") || !std::strcmp(word, "clear")) {
    // Only "init" and "clear" reach this point, so the first letter is enough to tell them apart.
    bool init = word[0] == 'i';
    int r = file_exchange(cx, init ? kFileInit : kFileClear, answer);
    if (r == 0) return 0;
    // Without failure texts enabled, a failure returns -1 silently.
    if (traits.file_failure_texts) {
      if (r == -1) reply.append_text("cui_file(): exchange(CRB_FILE) failed\r\n");
      else reply.append_text(init ? "cui_file(): CRB_FILE(INIT) failed\r\n" : "cui_file(): CRB_FILE(CLEAR) failed\r\n");
    }
    return -1;
  }
  // msgerase returns 0 or -1 and never prints text.
  if (!std::strcmp(word, "msgerase")) return file_exchange(cx, kFileMsgErase, answer) == 0 ? 0 : -1;
  if (!std::strcmp(word, "size")) {
    if (file_exchange(cx, kFileSize, answer) != 0) return -1;
    uint32_t used = get_le32(answer, kFileWord0Offset);
    uint32_t capacity = get_le32(answer, kFileWord1Offset);
    // Both sizes are printed as signed, so a value of 2^31 or more shows as negative.
    reply.append("FILE: %ld bytes of %ld, %d percent used\r\n", static_cast<long>(static_cast<int32_t>(used)),
                 static_cast<long>(static_cast<int32_t>(capacity)), file_percent(used, capacity));
    return 0;
  }
  // When scan is not supported, "scan" is treated like an unknown word and returns 0.
  if (traits.file_scan && !std::strcmp(word, "scan")) {
    if (file_exchange(cx, kFileScan, answer) != 0) return -1;
    reply.append("FILE: containsData: %d isConsistent: %d\r\n", static_cast<int32_t>(get_le32(answer, kFileWord0Offset)),
                 static_cast<int32_t>(get_le32(answer, kFileWord1Offset)));
    return 0;
  }
  return 0;  // an unknown function sends nothing
}

namespace {
int send_once(CommandContext& cx, uint8_t kind, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  uint8_t command[kBlockSize];
  start_block(command, kind);
  // Only sends; no answer is awaited, since the armband restarts or changes mode.
  int sent = cx.send(command);
  // A successful send answers the byte count; only a failure is worth a word.
  if (sent < 0) reply.append("cui_reboot: packet_sendto() %d\r\n", sent);
  // Returns 0 even when the send failed; the failure shows only in the text.
  return 0;
}
}  // namespace

int cui_reboot(CommandContext& cx, int, char**, char* out, size_t outsize) {
  // Any arguments are ignored.
  return send_once(cx, CRB_REBOOT, out, outsize);
}

int cui_bootmode(CommandContext& cx, int, char**, char* out, size_t outsize) {
  return send_once(cx, CRB_BOOTMODE, out, outsize);
}

int cui_noop(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  int count = argc >= 2 ? read_decimal(argv[1]) : 1;
  // A count of zero or less sends nothing and succeeds.
  if (count <= 0) return 0;
  int result = 0;
  for (int i = 0; i < count; ++i) {
    uint8_t command[kBlockSize];
    uint8_t answer[kBlockSize];
    start_block(command, CRB_NOOP);
    // Each exchange carries 1 in the value field, and the presence check compares the answer's
    // value field with kNoopPresent.
    put_le16(command, kNoopValueOffset, 1);
    bool exchanged = cx.exchange(command, answer, 0) == 0;
    bool refused = exchanged && static_cast<int8_t>(answer[kNoopStatus]) < 0;
    int16_t value = static_cast<int16_t>(get_le16(answer, kNoopValueOffset));
    // A single exchange gets a full text line. With several, each exchange prints one character
    // instead: ! failed, * refused, + present, - anything else.
    if (count == 1) {
      if (!exchanged) {
        reply.append_text("cui_noop(): exchange(CRB_NOOP) failed\r\n");
        result = -1;
      } else if (refused) {
        reply.append_text(kSyntaxError);
        result = -1;
      } else if (value == kNoopPresent) {
        reply.append_text("Glimmer2 found.\r\n");
      } else {
        // An unexpected value is reported but the result stays 0.
        reply.append("501 Unexpected result(%d)\r\n", value);
      }
    } else {
      // In the repeated form failures never change the result, so it stays 0.
      std::fputc(!exchanged ? '!' : refused ? '*' : value == kNoopPresent ? '+' : '-', cx.out());
    }
  }
  // Ends the row of per-exchange characters.
  if (count > 1) std::fprintf(cx.out(), "\r\n");
  return result;
}

int cui_discover(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  if (argc != 2) {
    reply.set("usage: discover <serialnum>\r\n");
    return -1;
  }
  uint8_t command[kBlockSize];
  uint8_t answer[kBlockSize];
  start_block(command, CRB_DISCOVER);
  put_le32(command, kDiscoverHisSerialOffset, static_cast<uint32_t>(read_decimal(argv[1])));
  if (cx.exchange(command, answer, 0) != 0) {
    reply.set("cui_discover(): exchange(CRB_DISCOVER) failed\r\n");
    return -1;
  }
  if (static_cast<int8_t>(answer[kDiscoverStatus]) < 0) {
    reply.set("%s", kSyntaxError);
    return -1;
  }
  // Read before the loop below, because the same answer buffer is reused for the parameter
  // requests.
  int32_t serial = static_cast<int32_t>(get_le32(answer, kDiscoverSerialOffset));
  int32_t board = static_cast<int32_t>(get_le32(answer, kDiscoverBoardOffset));
  int32_t values[2] = {};
  const uint16_t codes[2] = {kParamProductcode, kParamBoardseries};
  for (int i = 0; i < 2; ++i) {
    // A failed or refused parameter request ends the command with -1 and no text.
    if (!param_get(cx, codes[i], answer) || static_cast<int8_t>(answer[kParamGetStatus]) < 0) return -1;
    values[i] = static_cast<int32_t>(get_le32(answer, kParamGetValueOffset));
  }
  reply.set("remote serial: %d remote board: %d productcode: %d boardseries: %d\r\n", serial, board, values[0],
            values[1]);
  return 0;
}

int cui_system(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  if (argc > 1) {
    reply.append("# usage: %s\r\n", argv[0]);
    reply.append_text(kSyntaxError);
    return -1;
  }
  uint8_t answer[kBlockSize];
  // Values whose request fails stay 0 in the printed lines.
  int32_t serial = 0, board = 0, major = 0, minor = 0, build = 0, memory0 = 0, memory1 = 0;
  uint32_t battery = 0;
  uint32_t epoch = 0;
  std::string banner = "NoBanner";

  // Each failure adds a text and the next request still runs, so both summary lines always print.
  if (param_get(cx, kParamSerialnum, answer)) serial = static_cast<int32_t>(get_le32(answer, kParamGetValueOffset));
  else reply.append_text("cui_system(): exchange(PARAM_SERIALNUM_F) failed\r\n");
  if (param_get(cx, kParamBoardnum, answer)) board = static_cast<int32_t>(get_le32(answer, kParamGetValueOffset));
  else reply.append_text("cui_system(): exchange(PARAM_BOARDNUM_F) failed\r\n");
  if (param_get(cx, kParamVersion, answer)) {
    major = static_cast<int32_t>(get_le32(answer, kParamGetValueOffset));
    minor = static_cast<int32_t>(get_le32(answer, kParamGetValueOffset + 4));
    build = static_cast<int32_t>(get_le32(answer, kParamGetValueOffset + 8));
  } else {
    reply.append_text("cui_system(): exchange(PARAM_VERSION) failed\r\n");
  }
  if (param_get(cx, kParamBanner, answer)) {
    const char* text = reinterpret_cast<const char*>(answer + kParamGetValueOffset);
    // strnlen bounds the banner at 47 characters even when the field has no terminator.
    banner.assign(text, strnlen(text, 47));
  } else {
    reply.append_text("cui_system(): exchange(PARAM_BANNER) failed\r\n");
  }
  if (param_get(cx, kParamBattery, answer)) battery = get_le32(answer, kParamGetValueOffset);
  else reply.append_text("cui_system(): exchange(PARAM_BATTERY) failed\r\n");
  if (param_get(cx, kParamMemory, answer)) {
    memory0 = static_cast<int32_t>(get_le32(answer, kParamGetValueOffset));
    memory1 = static_cast<int32_t>(get_le32(answer, kParamGetValueOffset + 4));
  } else {
    reply.append_text("cui_system(): exchange(PARAM_MEMORY) failed\r\n");
  }
  if (param_get(cx, kParamEpoch, answer)) epoch = get_le32(answer, kParamGetValueOffset);
  else reply.append_text("cui_system(): exchange(PARAM_EPOCH) failed\r\n");

  reply.append("Loomcore2 Version %d.%02d.%02d %s\r\n", major, minor, build, banner.c_str());

  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // These defaults print 00:00:00 1-Feb-1900 when the epoch is negative as a signed value or
  // cannot be converted.
  int hour = 0, minute = 0, second = 0, day = 1, year = 1900;
  const char* month = "Feb";
  if (static_cast<int32_t>(epoch) >= 0) {
    nv::platform::CalendarTime utc{};
    if (nv::platform::utc_calendar(static_cast<int32_t>(epoch), &utc)) {
      hour = utc.hour;
      minute = utc.minute;
      second = utc.second;
      day = utc.day;
      // The modulo keeps the index inside the twelve-entry table whatever month value comes back.
      month = kMonths[utc.month % 12];
      year = utc.year;
    }
  }
  // The battery value is split into volts and three decimals: 3712 prints as 3.712V. The Addr
  // fields and the 0x field are always 0.
  reply.append("V%d.%02d.%02d S/B: %d/%d Addr: %d/%d Mem: %d/%d 0x%x Bat: %d.%03dV %02d:%02d:%02d %d-%s-%d\r\n", major,
               minor, build, serial, board, 0, 0, memory0, memory1, 0u, static_cast<int>(battery / 1000),
               static_cast<int>(battery % 1000), hour, minute, second, day, month, year);
  return 0;
}

}  // namespace nv::serial
