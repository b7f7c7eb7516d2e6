/*
 * Keeps one table of armband parameters and derives from it every view the commands need. Each
 * kParams row gives a parameter its name, code, the way "set" values are packed and the way a
 * PARAMGET reply is printed. static_asserts check at compile time that each reply format's printf
 * conversions match the argument types its layout passes. ParamTable exposes only a prefix of the
 * table, sized by the generation's param_rows, so lookup, format_get, parse_set and print_usage
 * all see that generation's parameters only. format_get reads little-endian words from a reply's
 * value area, and parse_set writes them into a PARAMSET value area.
 */
#include "norvale/serial/params.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>

#include "norvale/link/bytes.h"
#include "norvale/link/protocol.h"
#include "norvale/serial/text_util.h"

namespace nv::serial {

using namespace nv::link;

namespace {

// What a reply text is filled with. The formats in the table below are checked against
// these at compile time (see conversions_of), so a row cannot hand printf the wrong type.
enum class GetLayout : uint8_t {
  None,      // no text form: the get fails
  Plain,     // the text alone
  W0,        // word 0
  W0u,       // word 0, unsigned
  W01,       // words 0, 1
  W012,      // words 0, 1, 2
  W012l,     // words 0, 1, 2 as long
  W0123,     // words 0 to 3
  Version,   // word 0, then words 1 and 2 as 16-bit
  WordZone,  // word 0 and the signed zone byte at value offset 4
  Battery,   // words 0 and 1 in millivolts, shown as volts; word 2
  Text,      // the value area as text
  Mod3,      // a name chosen by word 0 modulo 3
  Indexed,   // a name chosen by word 0; "unknown" past the end of the list
  Flag,      // names[1] when word 0 is not 0, else names[0]
  Mac,       // bytes 5, 4, 3, 2, 1, 0
  Hex16,     // the text, then bytes 0 to 15 in hexadecimal
  DeepSleep, // the generation's own text, word 0
};

// names is filled only for the Mod3, Indexed and Flag layouts; formats_match_layouts rejects any
// other row that has one.
struct ParamDef {
  const char* name;
  uint16_t code;
  SetForm set;
  uint8_t text_size;
  GetLayout get;
  const char* text;
  std::span<const char* const> names = {};
};

// Each list is indexed by word 0 of a reply; a Mod3 list must have exactly three names and a Flag
// list exactly two.
constexpr const char* kSex[] = {"Unknown", "Male", "Female"};
constexpr const char* kHanded[] = {"Unknown", "Left", "Right"};
constexpr const char* kSmoker[] = {"Unknown", "Smoker", "Non-smoker"};
constexpr const char* kCharge[] = {"unknown", "green3", "green2", "green1", "amber", "red", "missing"};
constexpr const char* kOnOff[] = {"off", "on"};
constexpr const char* kOrientation[] = {"unknown", "right-side-up", "up-side-down", "disabled"};

using S = SetForm;
using G = GetLayout;

// In table order: generation 24 uses the rows through timezonechange, 25 through
// deepsleeptimeout, 26 all of them.
constexpr ParamDef kParams[] = {
    // name, code, set form, text size, get layout, text
    {"led", kParamLed,                       S::LED,   0, G::W0,       "LED: %d\r\n"},
    {"value", kParamValue,                   S::None,  0, G::Plain,    "Not implemented\r\n"},
    {"banner", kParamBanner,                 S::None,  0, G::Text,     "Banner: \"%s\"\r\n"},
    {"version", kParamVersion,               S::None,  0, G::Version,  "Version: %d.%02hd.%02hd\r\n"},
    {"epoch", kParamEpoch,                   S::EPOCH,  0, G::WordZone, "There have been %d seconds since the epoch.  Time zone %d.\r\n"},
    {"serialnum", kParamSerialnum,           S::U,     0, G::W0,       "Serial number: %d\r\n"},
    {"boardnum", kParamBoardnum,             S::U,     0, G::W0,       "Board number: %d\r\n"},
    {"battery", kParamBattery,               S::None,  0, G::Battery,  "Battery voltage: %d.%03d  Max voltage: %d.%03d Charged to %d%%\r\n"},
    {"memory", kParamMemory,                 S::None,  0, G::None,     nullptr},
    {"volume", kParamVolume,                 S::VOL,   0, G::W012,     "Volume: %d audible, %d tactile, %d status\r\n"},
    {"age", kParamAge,                       S::U,     0, G::W0,       "Age: %d years \r\n"},
    {"weight", kParamWeight,                 S::U,     0, G::W0,       "Weight: %d pounds \r\n"},
    {"height", kParamHeight,                 S::U,     0, G::W0,       "Height: %d inches\r\n"},
    {"sex", kParamSex,                       S::U,     0, G::Mod3,     "Sex: %s\r\n", kSex},
    {"gsrthresh", kParamGsrthresh,           S::I2,    0, G::W01,      "gthresh  offbody: %d  onbody: %d\r\n"},
    {"subject", kParamSubject,               S::Text, 24, G::Text,     "Subject: %s\r\n"},
    {"offbodydelay", kParamOffbodydelay,     S::U,     0, G::W0,       "Off Body Delay: %d\r\n"},
    {"hrtarget", kParamHrtarget,             S::I2,    0, G::W01,      "heartrate targets  lo: %d  hi: %d\r\n"},
    {"handed", kParamHanded,                 S::U,     0, G::Mod3,     "Handed: %s \r\n", kHanded},
    {"smoker", kParamSmoker,                 S::U,     0, G::Mod3,     "Smoker: %s \r\n", kSmoker},
    {"personalized", kParamPersonalized,     S::U,     0, G::W0,       "Personalized: %d \r\n"},
    {"birth", kParamBirth,                   S::I3,    0, G::W012,     "birth: %02d/%02d/%d\r\n"},
    {"sampletimeout", kParamSampletimeout,   S::U,     0, G::W0,       "Sampletimeout: %d\r\n"},
    {"radiotimeout", kParamRadiotimeout,     S::U,     0, G::W0,       "Radiotimeout: %d\r\n"},
    {"boardseries", kParamBoardseries,       S::U,     0, G::W0,       "Series: %d\r\n"},
    {"charge", kParamCharge,                 S::None,  0, G::Indexed,  "Status: %s\r\n", kCharge},
    {"defaultconfig", kParamDefaultconfig,   S::U,     0, G::W0,       "Config: %d\r\n"},
    {"productcode", kParamProductcode,       S::U,     0, G::W0,       "Product code: %d\r\n"},
    {"spewmode", kParamSpewmode,             S::U,     0, G::Flag,     "Spew is %s\r\n", kOnOff},
    {"usbspeed", kParamUsbspeed,             S::U,     0, G::W0,       "USB speed: %d\r\n"},
    {"disable", kParamDisable,               S::U,     0, G::W0,       "Disable: %d\r\n"},
    {"operationmode", kParamOperationmode,   S::U,     0, G::W0,       "Operation mode: %d\r\n"},
    {"checksum", kParamChecksum,             S::None,  0, G::W012l,    "Checksum: %ld %ld %ld\r\n"},
    {"username", kParamUsername,             S::Text, 32, G::Text,     "Username: %s\r\n"},
    {"password", kParamPassword,             S::Text, 32, G::Text,     "Password: %s\r\n"},
    {"ipaddress", kParamIpaddress,           S::I4,    0, G::W0123,    "IP address: %d.%d.%d.%d\r\n"},
    {"hostname", kParamHostname,             S::Text, 32, G::Text,     "Hostname: %s\r\n"},
    {"dialstring", kParamDialstring,         S::Text, 32, G::Text,     "Dial string: %s\r\n"},
    {"steptarget", kParamSteptarget,         S::U,     0, G::W0,       "Step target: %d\r\n"},
    {"eetarget", kParamEetarget,             S::U,     0, G::W0,       "EE target: %d\r\n"},
    {"modtarget", kParamModtarget,           S::U,     0, G::W0,       "Moderate target: %d\r\n"},
    {"vigtarget", kParamVigtarget,           S::U,     0, G::W0,       "Vigorous target: %d\r\n"},
    {"stepstoday", kParamStepstoday,         S::U,     0, G::W0,       "Steps today: %d\r\n"},
    {"stepsyesterday", kParamStepsyesterday, S::U,     0, G::W0,       "Steps yesterday: %d\r\n"},
    {"stepsrunning", kParamStepsrunning,     S::U,     0, G::W0,       "Steps running: %d\r\n"},
    {"eetoday", kParamEetoday,               S::U,     0, G::W0,       "EE today: %d\r\n"},
    {"eeyesterday", kParamEeyesterday,       S::U,     0, G::W0,       "EE yesterday: %d\r\n"},
    {"eerunning", kParamEerunning,           S::U,     0, G::W0,       "EE running: %d\r\n"},
    {"modtoday", kParamModtoday,             S::U,     0, G::W0,       "Moderate today: %d\r\n"},
    {"modyesterday", kParamModyesterday,     S::U,     0, G::W0,       "Moderate yesterday: %d\r\n"},
    {"modrunning", kParamModrunning,         S::U,     0, G::W0,       "Moderate running: %d\r\n"},
    {"vigtoday", kParamVigtoday,             S::U,     0, G::W0,       "Vigorous today: %d\r\n"},
    {"vigyesterday", kParamVigyesterday,     S::U,     0, G::W0,       "Vigorous yesterday: %d\r\n"},
    {"vigrunning", kParamVigrunning,         S::U,     0, G::W0,       "Vigorous running: %d\r\n"},
    {"modthreshold", kParamModthreshold,     S::U,     0, G::W0,       "Moderate threshold: %d\r\n"},
    {"vigthreshold", kParamVigthreshold,     S::U,     0, G::W0,       "Vigorous threshold: %d\r\n"},
    {"stepgoalmsg", kParamStepgoalmsg,       S::Text, 25, G::Text,     "Step goal message: %s\r\n"},
    {"eegoalmsg", kParamEegoalmsg,           S::Text, 25, G::Text,     "EE goal message: %s\r\n"},
    {"modgoalmsg", kParamModgoalmsg,         S::Text, 25, G::Text,     "Moderate goal message: %s\r\n"},
    {"viggoalmsg", kParamViggoalmsg,         S::Text, 25, G::Text,     "Vigorous goal message: %s\r\n"},
    {"secondactivity", kParamSecondactivity, S::U,     0, G::W0,       "Second activity: %d\r\n"},
    {"display1224", kParamDisplay1224,       S::U,     0, G::W0,       "Display1224: %d\r\n"},
    {"welcomemsg", kParamWelcomemsg,         S::Text, 40, G::Text,     "Welcome message: %s\r\n"},
    {"capabilities", kParamCapabilities,     S::None,  0, G::W0,       "Capabilities: %d\r\n"},
    {"rrcollect", kParamRrcollect,           S::U,     0, G::W0,       "Collect RR intervals: %d\r\n"},
    {"lastdataupdate", kParamLastdataupdate, S::U,     0, G::W0,       "Last Data Update: %d\r\n"},
    {"eedebug", kParamEedebug,               S::U,     0, G::W0,       "EE debug trace: %d\r\n"},
    {"orientation", kParamOrientation,       S::U,     0, G::Indexed,  "Status: %s\r\n", kOrientation},
    {"timezonechange", kParamTimezonechange, S::TZ,    0, G::WordZone, "Time zone will be changed at epoch %d to zone %d.\r\n"},
    {"deepsleeptimeout", kParamDeepsleeptimeout, S::U,     0, G::DeepSleep, nullptr},  // the generation's text
    {"bluetoothaddr", kParamBluetoothaddr,   S::MAC,   0, G::Mac,      "Bluetooth address: %02x:%02x:%02x:%02x:%02x:%02x\r\n"},
    {"iapprotocol", kParamIapprotocol,       S::IAP,   0, G::Text,     "IAP Application Protocol: %s\r\n"},
    {"iapbundleseedid", kParamIapbundleseedid, S::SEED,  0, G::Text,     "IAP Bundle Seed Id: %s\r\n"},
    {"bluetoothname", kParamBluetoothname,   S::NAME, 29, G::Text,     "Bluetooth Name: %s\r\n"},
    {"bt_mysterybyte", kParamBtmysterybyte,  S::U,     0, G::W0u,      "Bluetooth Mystery Byte: %u\r\n"},
    {"bt_remote_address", kParamBtremoteaddress, S::MAC,   0, G::Mac,      "Remote Bluetooth address: %02x:%02x:%02x:%02x:%02x:%02x\r\n"},
    {"bt_link_data", kParamBtlinkdata,       S::LINK,  0, G::Hex16,    "Bluetooth Link Data: "},
    {"bt_local_port", kParamBtlocalport,     S::U,     0, G::W0u,      "Bluetooth Local Port: %u\r\n"},
    {"bootdiagnostic", kParamBootdiagnostic, S::U,     0, G::W0u,      "(Default) Boot Diagnostic: %u\r\n"},
};

constexpr size_t kParamCount = std::size(kParams);
// Pinning the row count makes any added or removed row fail the build until this count and the
// generations' row limits are revisited.
static_assert(kParamCount == 79);

// ---- compile-time check of the formats against their layouts ----

// The conversions of a printf format, each as its length modifier and letter ("d", "hd",
// "ld", "x"), concatenated; flags, width and precision are skipped.
struct Conversions {
  // text holds the concatenated conversions with room for a NUL; ok turns false when a format
  // cannot be read or overflows text.
  char text[32] = {};
  size_t size = 0;
  bool ok = true;
};

// For "Version: %d.%02hd.%02hd\r\n", %d gives "d" and each %02hd skips the 0 flag and width 2,
// then adds "h" and "d", which yields "dhdhd".
constexpr Conversions conversions_of(const char* format) {
  Conversions c;
  // A null format gives an empty, valid result; whether a row may have a null text is checked
  // separately.
  if (format == nullptr) return c;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    // "%%" prints a percent sign and takes no argument.
    if (*p == '%') continue;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
    while ((*p >= '0' && *p <= '9') || *p == '.') ++p;
    while (*p == 'h' || *p == 'l') {
      // The room check keeps the last byte of text free for the NUL, so a long run of modifiers
      // fails instead of overflowing.
      if (c.size + 1 >= sizeof c.text) return Conversions{{}, 0, false};
      c.text[c.size++] = *p++;
    }
    // A format that ends right after a % or its modifiers has no conversion letter and is
    // rejected.
    if (*p == '\0' || c.size + 1 >= sizeof c.text) return Conversions{{}, 0, false};
    c.text[c.size++] = *p;
  }
  return c;
}

// A constexpr string equality test, since strcmp cannot run at compile time.
constexpr bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

constexpr const char* expected_conversions(GetLayout layout) {
  // Every layout is listed, so the "?" fallback is reached only for a value outside the enum.
  switch (layout) {
    case G::None: case G::Plain: case G::Hex16: return "";
    case G::W0: case G::DeepSleep: return "d";
    case G::W0u: return "u";
    case G::W01: case G::WordZone: return "dd";
    case G::W012: return "ddd";
    case G::W012l: return "ldldld";
    case G::W0123: return "dddd";
    // Version passes its last two words as short, so its format needs the h modifier on both.
    case G::Version: return "dhdhd";
    case G::Battery: return "ddddd";
    // These layouts pass one string: the value text or a chosen name.
    case G::Text: case G::Mod3: case G::Indexed: case G::Flag: return "s";
    // Mac passes six bytes, which are promoted to int and printed with %x.
    case G::Mac: return "xxxxxx";
  }
  return "?";
}

constexpr bool formats_match_layouts() {
  for (const ParamDef& p : kParams) {
    // Only None and DeepSleep rows go without a text; DeepSleep takes its format from the
    // generation instead.
    const bool needs_text = p.get != G::None && p.get != G::DeepSleep;
    if (needs_text != (p.text != nullptr)) return false;
    Conversions c = conversions_of(p.text);
    if (p.text != nullptr && (!c.ok || !same_text(c.text, expected_conversions(p.get)))) return false;
    const bool needs_names = p.get == G::Mod3 || p.get == G::Indexed || p.get == G::Flag;
    // A name list is required exactly when the layout picks a name by word 0.
    if (needs_names != !p.names.empty()) return false;
    if (p.get == G::Mod3 && p.names.size() != 3) return false;
    if (p.get == G::Flag && p.names.size() != 2) return false;
  }
  // Each generation's deep-sleep format must take exactly one int, word 0.
  for (const GenerationTraits& t : kGenerations) {
    Conversions c = conversions_of(t.deepsleep_format);
    if (!c.ok || !same_text(c.text, "d")) return false;
  }
  return true;
}
static_assert(formats_match_layouts(), "a reply text does not fit its layout");

// has_get is true for every row, including "memory", whose get format_get still refuses.
constexpr std::array<ParamRow, kParamCount> make_rows() {
  std::array<ParamRow, kParamCount> rows{};
  for (size_t i = 0; i < kParamCount; ++i)
    rows[i] = ParamRow{kParams[i].name, kParams[i].code, kParams[i].set, kParams[i].text_size,
                       /*has_get*/ true};
  return rows;
}
constexpr std::array<ParamRow, kParamCount> kRows = make_rows();

// Indexed directly by code: 65 trace names cover codes 0 to 64.
constexpr const char* kTraceNames[] = {
    "unknown", "date", "time", "unknown3", "tty0", "tty1", "verbose", "mtu",
    "led", "thresh", "powerdelay", "polar", "a2d0", "banner", "version", "uptime",
    "epoch", "serialnum", "mem", "pktmode", "bootaddr", "usepolar", "pktloop", "pktblock",
    "pktradio", "d2a", "a2d1", "myaddr", "hisaddr", "battery", "memory", "nsessions",
    "batthresh", "flags", "volume", "age", "weight", "height", "sex", "theta",
    "phi", "key", "pedometer", "hfadj", "boardnum_f", "hfadj_f", "gsrthresh_f", "batthresh_f",
    "fstr0", "fstr1", "fstr2", "fstr3", "fstr4", "fstr5", "fstr6", "fstr7",
    "fstr8", "fstr9", "offbodydelay", "gsrthreshs", "hrtarget", "handed", "smoker", "personalized",
    "spewdiv",
};
static_assert(std::size(kTraceNames) == 65);

// ---- helpers ----

void store_i32(uint8_t* p, int32_t v) { put_le32(p, 0, static_cast<uint32_t>(v)); }

// The long text parameters (Bluetooth name, IAP protocol) own this much of the value area.
constexpr size_t kLongTextArea = 44;


// The -1 for a non-hexadecimal character is what ends a group in parse_mac and fails parse_link.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// xx:xx:xx:xx:xx:xx with one or two hexadecimal digits a group, nothing else.
bool parse_mac(const char* text, uint8_t (&bytes)[6]) {
  // For example "0:1b:dc:f:a:9" gives 00 1b dc 0f 0a 09; a third digit in a group fails, because a
  // ':' must follow the group.
  for (int group = 0; group < 6; ++group) {
    if (group > 0 && *text++ != ':') return false;
    int value = 0, digits = 0;
    for (int d; digits < 2 && (d = hex_digit(*text)) >= 0; ++text, ++digits) value = value * 16 + d;
    if (digits == 0) return false;
    bytes[group] = static_cast<uint8_t>(value);
  }
  // Anything after the sixth group is rejected.
  return *text == '\0';
}

bool parse_link(const char* text, uint8_t (&bytes)[16]) {
  for (int i = 0; i < 16; ++i) {
    // Each low digit is read only after a valid high digit, so a short string stops at its NUL and
    // is never read past.
    int hi = hex_digit(text[2 * i]);
    if (hi < 0) return false;
    int lo = hex_digit(text[2 * i + 1]);
    if (lo < 0) return false;
    bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  // Exactly 32 digits; a 33rd character fails.
  return text[32] == '\0';
}

// Only the first rows entries are searched, so a code that belongs only to a later generation is
// not found.
const ParamDef* def_for_code(uint16_t code, int rows) {
  for (int i = 0; i < rows; ++i)
    if (kParams[i].code == code) return &kParams[i];
  return nullptr;
}

const char* name_for(const ParamDef& p, uint32_t word0) {
  switch (p.get) {
    // For example, sex word 4 gives 4 % 3 = 1, "Male".
    case G::Mod3: return p.names[word0 % 3];
    case G::Flag: return p.names[word0 != 0 ? 1 : 0];
    // Indexed: charge word 6 is "missing", while 7 or more gives "unknown".
    default: return word0 < p.names.size() ? p.names[word0] : "unknown";
  }
}

}  // namespace

// ---- ParamTable ----

ParamTable::ParamTable(const GenerationTraits& traits) : traits_(traits) {}

std::span<const ParamRow> ParamTable::rows() const {
  // A negative param_rows gives an empty table, and one above 79 gives all rows.
  const size_t n = static_cast<size_t>(std::clamp(traits_.param_rows, 0, static_cast<int>(kParamCount)));
  return std::span<const ParamRow>(kRows.data(), n);
}

const ParamRow* ParamTable::lookup(std::string_view typed, std::string& message) const {
  const ParamRow* found = nullptr;
  std::string names;
  int matches = 0;
  for (const ParamRow& row : rows()) {
    std::string_view name = row.name;
    // An exact name is returned at once, even if it is also a prefix of other names.
    if (name == typed) return &row;
    if (name.starts_with(typed)) {
      found = &row;
      ++matches;
      names.append(name).push_back(' ');
    }
  }
  // For example, "bluetooth" in a generation with all rows matches bluetoothaddr and
  // bluetoothname, so it is ambiguous. An empty typed name matches every row, so it succeeds only
  // in a one-row table.
  if (matches == 1) return found;
  if (matches == 0) {
    message.assign("# '").append(typed).append("' is an unrecognized command\r\n");
  } else {
    message.assign("# '").append(typed).append("' is ambiguous: ").append(names).append("\r\n");
  }
  return nullptr;
}

int ParamTable::format_get(const uint8_t* reply_block, std::string& text) const {
  text.clear();
  if (reply_block == nullptr) return -1;
  const uint16_t code = get_le16(reply_block, kParamGetReplyCode);
  // Codes below 8 are always refused, as is anything above this generation's max_param_code.
  if (code < 8 || code > traits_.max_param_code) return -1;
  // The search is limited to this generation's rows, so a code in range but outside those rows
  // fails.
  const ParamDef* p = def_for_code(code, static_cast<int>(rows().size()));
  if (p == nullptr || p->get == G::None) return -1;

  const uint8_t* v = reply_block + kParamGetValueOffset;
  // Values are little-endian 32-bit words at 4-byte steps from the start of the value area.
  const auto word = [v](int i) { return static_cast<int32_t>(get_le32(v, 4 * static_cast<size_t>(i))); };
  const auto uword = [v](int i) { return get_le32(v, 4 * static_cast<size_t>(i)); };

  switch (p->get) {
    case G::None: return -1;
    case G::Plain: text = p->text; break;
    case G::W0: appendf(text, p->text, word(0)); break;
    case G::W0u: appendf(text, p->text, uword(0)); break;
    case G::W01: appendf(text, p->text, word(0), word(1)); break;
    case G::W012: appendf(text, p->text, word(0), word(1), word(2)); break;
    case G::W012l:
      appendf(text, p->text, static_cast<long>(word(0)), static_cast<long>(word(1)), static_cast<long>(word(2)));
      break;
    case G::W0123: appendf(text, p->text, word(0), word(1), word(2), word(3)); break;
    case G::Version:
      // The second and third words are cut to 16 bits to match the %hd conversions.
      appendf(text, p->text, word(0), static_cast<short>(word(1)), static_cast<short>(word(2)));
      break;
    // The zone is the signed byte at value offset 4, so 0xFB prints as -5.
    case G::WordZone: appendf(text, p->text, word(0), static_cast<int>(static_cast<int8_t>(v[4]))); break;
    case G::Battery:
      // Millivolts are split into volts and a three-digit remainder, so 4123 prints as "4.123".
      // Words 0 and 1 are read unsigned, so the remainder is never negative.
      appendf(text, p->text, static_cast<int>(uword(0) / 1000), static_cast<int>(uword(0) % 1000),
              static_cast<int>(uword(1) / 1000), static_cast<int>(uword(1) % 1000), word(2));
      break;
    case G::Text: {
      const char* s = reinterpret_cast<const char*>(v);
      // strnlen bounds the text when the value area holds no NUL.
      std::string value(s, strnlen(s, kParamGetValueSize));
      appendf(text, p->text, value.c_str());
      break;
    }
    case G::Mod3:
    case G::Indexed:
    case G::Flag: appendf(text, p->text, name_for(*p, uword(0))); break;
    // Bytes are printed last first, the reverse of the order the MAC set form stores them.
    case G::Mac: appendf(text, p->text, v[5], v[4], v[3], v[2], v[1], v[0]); break;
    case G::Hex16:
      text = p->text;
      // The 16 bytes follow the label as 32 lowercase hexadecimal digits with no separators.
      for (int i = 0; i < 16; ++i) appendf(text, "%02x", v[i]);
      text += "\r\n";
      break;
    // The generation's own format, checked by the static_assert to take one %d.
    case G::DeepSleep: appendf(text, traits_.deepsleep_format, word(0)); break;
  }
  return 0;
}

int ParamTable::parse_set(const ParamRow& row, int count, const char* const* values,
                          uint8_t* value_area) const {
  // count must be at least 1, so values[0] always exists below.
  if (value_area == nullptr || values == nullptr || count < 1) return -1;
  for (int i = 0; i < count; ++i)
    if (values[i] == nullptr) return -1;

  const auto decimal = [values](int i) { return read_decimal(values[i]); };
  const auto text_into = [&](size_t size) {
    // The largest text still leaves its NUL inside the value area.
    size = std::min(size, kParamSetValueSize - 1);
    std::memset(value_area, 0, size);
    // A first value of "\0" leaves the area cleared. Otherwise every value is joined with single
    // spaces, so "John Smith" typed as two words is stored as "John Smith".
    if (std::strcmp(values[0], "\\0") != 0) cui_join(reinterpret_cast<char*>(value_area), values, 0, count, size);
  };

  switch (row.form) {
    case S::None: return -1;
    // The base is chosen automatically, so "0x10" and "16" both store 16.
    case S::U: put_le32(value_area, 0, read_unsigned_auto(values[0])); return 0;
    case S::LED: store_i32(value_area, decimal(0)); return 0;
    case S::I2:
      if (count < 2) return -1;
      for (int i = 0; i < 2; ++i) store_i32(value_area + 4 * i, decimal(i));
      return 0;
    case S::EPOCH:
      store_i32(value_area, decimal(0));
      // With one value the second word is -5.
      store_i32(value_area + 4, count >= 2 ? decimal(1) : -5);
      return 0;
    case S::TZ:
      if (count != 2) return -1;
      for (int i = 0; i < 2; ++i) store_i32(value_area + 4 * i, decimal(i));
      return 0;
    case S::VOL:
      // Missing volumes default to 100, so "set volume 50" stores 50, 100, 100; values past the
      // third are ignored.
      for (int i = 0; i < 3; ++i) store_i32(value_area + 4 * i, i < count ? decimal(i) : 100);
      return 0;
    case S::I3:
      if (count < 3) return -1;
      for (int i = 0; i < 3; ++i) store_i32(value_area + 4 * i, decimal(i));
      return 0;
    case S::I4:
      if (count < 4) return -1;
      for (int i = 0; i < 4; ++i) store_i32(value_area + 4 * i, decimal(i));
      return 0;
    case S::Text: text_into(row.text_size); return 0;
    case S::NAME:
      // All 44 bytes of the long text area are cleared first, more than text_into clears for a
      // 29-character name.
      std::memset(value_area, 0, kLongTextArea);
      text_into(row.text_size);
      return 0;
    case S::MAC: {
      uint8_t bytes[6];
      if (!parse_mac(values[0], bytes)) return -1;
      // "01:02:03:04:05:06" is stored as 06 05 04 03 02 01.
      for (int i = 0; i < 6; ++i) value_area[i] = bytes[5 - i];
      return 0;
    }
    case S::LINK: {
      uint8_t bytes[16];
      if (!parse_link(values[0], bytes)) return -1;
      std::memcpy(value_area, bytes, sizeof bytes);
      return 0;
    }
    case S::IAP: {
      const size_t n = strnlen(values[0], kLongTextArea);
      // strnlen stops at 44, so n == 44 means a word of 44 or more characters, which is rejected;
      // the copy includes the NUL.
      if (n < 1 || n >= kLongTextArea) return -1;
      std::memset(value_area, 0, kLongTextArea);
      std::memcpy(value_area, values[0], n + 1);
      return 0;
    }
    case S::SEED: {
      // Capping the scan at 11 tells exactly 10 characters apart from longer words.
      const size_t n = strnlen(values[0], 11);
      if (n != 10) return -1;
      std::memset(value_area, 0, 11);
      std::memcpy(value_area, values[0], n + 1);
      return 0;
    }
  }
  // Reached only for a form value outside the enum.
  return -1;
}

void ParamTable::print_usage(std::FILE* stream, const char* word, int kind) const {
  // Any kind other than 1 or 2, or a null stream, prints nothing.
  if (stream == nullptr || (kind != 1 && kind != 2)) return;
  if (word == nullptr) word = "";
  if (kind == 1)
    std::fprintf(stream, "usage: %s <parameter> [value [value value]]\r\n\n", word);
  else
    std::fprintf(stream, "usage: %s <parameter> value [value [value]]\r\n\n", word);
  std::fputs("where <parameter> is one of:\r\n\n", stream);
  for (const ParamRow& row : rows())
    if (kind == 1 ? row.has_get : row.form != SetForm::None) std::fprintf(stream, "    %s\r\n", row.name);
}

const char* param_trace_name(uint16_t code) {
  // Code 14 gives "version"; any code of 65 or more gives "unknown".
  return code < std::size(kTraceNames) ? kTraceNames[code] : "unknown";
}

}  // namespace nv::serial
