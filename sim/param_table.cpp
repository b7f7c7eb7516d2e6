/*
 * Declares the parameter table and answers which cell a given model and firmware use. Each row
 * holds a code, its name, whether a host may set it, the first device generation that has it, and
 * one initial cell per model. Rows are in no code order, so lookups are linear. A code can be in
 * the table yet absent for a model: param_cell drops it when the model's generation is too old,
 * when the cell is of kind Unknown, or when the firmware is older than the cell's known_from.
 */
#include "norvale/sim/param_table.h"

#include <array>

namespace nv::sim {
namespace {

// Fills a row's settable flag; ParamStore::set answers kStatusReadOnly for RO rows whatever the
// model.
constexpr bool RW = true;
constexpr bool RO = false;
// In the table below, every NO sits in a column whose model generation (GL24 24, Midge 25) is
// below the row's since-generation. So param_cell's generation check rejects it before the cell
// itself is read.
constexpr Cell NO{};  // the model's firmware does not know the code

// Arguments are given in written order and handed on reversed, so the last written byte becomes
// byte 0 and the first becomes byte 5.
constexpr Cell mac(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
  return B({f, e, d, c, b, a}, 6);  // written as a:b:c:d:e:f, stored last byte first
}
// One shared constant, used by both generation-26 columns of bt_link_data.
constexpr Cell kNoLink = B({}, 16);

// clang-format off
constexpr std::array kParams = std::to_array<ParamRow>({
  // code name               set gen   GL24                       Midge                      VX35                       VX31
  {8,   "led",               RW, 24, {W(1),                     W(1),                      W(3),                      W(3)}},
  {12,  "value",             RO, 24, {W(0),                     W(0),                      W(0),                      W(0)}},
  {13,  "banner",            RO, 24, {T("Norvale GL24 armband"), T("Norvale Midge armband"), T("Norvale VX35 armband"), T("Norvale VX31 armband")}},
  {14,  "version",           RO, 24, {L(Live::Version),         L(Live::Version),          L(Live::Version),          L(Live::Version)}},
  {16,  "epoch",             RW, 24, {L(Live::Epoch),           L(Live::Epoch),            L(Live::Epoch),            L(Live::Epoch)}},
  {17,  "serialnum",         RW, 24, {L(Live::Serial),          L(Live::Serial),           L(Live::Serial),           L(Live::Serial)}},
  {44,  "boardnum",          RW, 24, {L(Live::Board),           L(Live::Board),            L(Live::Board),            L(Live::Board)}},
  {29,  "battery",           RO, 24, {W(3980, 4200, 86),        W(4010, 4200, 88),         W(4050, 4200, 91),         W(4110, 4200, 95)}},
  {30,  "memory",            RO, 24, {L(Live::Memory),          L(Live::Memory),           L(Live::Memory),           L(Live::Memory)}},
  {34,  "volume",            RW, 24, {W(80, 60, 50),            W(80, 60, 50),             W(70, 100, 50),            W(70, 100, 50)}},
  {35,  "age",               RW, 24, {W(41),                    W(36),                     W(29),                     W(33)}},
  {36,  "weight",            RW, 24, {W(182),                   W(150),                    W(171),                    W(140)}},
  {37,  "height",            RW, 24, {W(71),                    W(65),                     W(70),                     W(64)}},
  {38,  "sex",               RW, 24, {W(1),                     W(2),                      W(1),                      W(2)}},
  {9,   "gsrthresh",         RW, 24, {W(180, 420),              W(180, 420),               W(200, 450),               W(200, 450)}},
  {48,  "subject",           RW, 24, {T("subject 0001"),        T("subject 0002"),         T("subject 0003"),         T("subject 0004")}},
  {58,  "offbodydelay",      RW, 24, {W(30),                    W(30),                     W(20),                     W(20)}},
  {60,  "hrtarget",          RW, 24, {W(95, 165),               W(95, 165),                W(100, 170),               W(100, 170)}},
  {61,  "handed",            RW, 24, {W(2),                     W(2),                      W(1),                      W(2)}},
  {62,  "smoker",            RW, 24, {W(2),                     W(2),                      W(2),                      W(2)}},
  {63,  "personalized",      RW, 24, {W(1),                     W(1),                      W(1),                      W(1)}},
  {65,  "birth",             RW, 24, {W(3, 14, 1983),           W(7, 2, 1988),             W(11, 23, 1995),           W(5, 9, 1991)}},
  {66,  "sampletimeout",     RW, 24, {W(60),                    W(60),                     W(30),                     W(30)}},
  {67,  "radiotimeout",      RW, 24, {W(120),                   W(120),                    W(90),                     W(90)}},
  {69,  "boardseries",       RW, 24, {W(5),                     W(6),                      W(8),                      W(8)}},
  {70,  "charge",            RO, 24, {W(2),                     W(2),                      W(1),                      W(1)}},
  {71,  "defaultconfig",     RW, 24, {W(1),                     W(1),                      W(2),                      W(2)}},
  {72,  "productcode",       RW, 24, {W(2),                     W(4),                      W(8),                      W(16)}},
  {73,  "spewmode",          RW, 24, {W(0),                     W(0),                      W(0),                      W(0)}},
  {74,  "usbspeed",          RW, 24, {W(12),                    W(12),                     W(12),                     W(12)}},
  {77,  "disable",           RW, 24, {W(0),                     W(0),                      W(0),                      W(0)}},
  {78,  "operationmode",     RW, 24, {W(1),                     W(1),                      W(1),                      W(1)}},
  {79,  "checksum",          RO, 24, {W(48211, 61596, 1),       W(50877, 62395, 1),        W(61440, 131072, 1),       W(60731, 131072, 1)}},
  {75,  "username",          RW, 24, {T(""),                    T(""),                     T("wearer"),               T("wearer")}},
  {76,  "password",          RW, 24, {T(""),                    T(""),                     T(""),                     T("")}},
  {80,  "ipaddress",         RW, 24, {W(0, 0, 0, 0),            W(0, 0, 0, 0),             W(192, 168, 1, 35),        W(192, 168, 1, 31)}},
  {81,  "hostname",          RW, 24, {T(""),                    T(""),                     T("vx35"),                 T("vx31")}},
  {82,  "dialstring",        RW, 24, {T(""),                    T(""),                     T(""),                     T("")}},
  {83,  "steptarget",        RW, 24, {W(10000),                 W(10000),                  W(12000),                  W(8000)}},
  {84,  "eetarget",          RW, 24, {W(2600),                  W(2200),                   W(2800),                   W(2100)}},
  {85,  "modtarget",         RW, 24, {W(30),                    W(30),                     W(45),                     W(30)}},
  {86,  "vigtarget",         RW, 24, {W(20),                    W(20),                     W(25),                     W(15)}},
  {87,  "stepstoday",        RW, 24, {W(4312),                  W(6120),                   W(8007),                   W(2950)}},
  {88,  "stepsyesterday",    RW, 24, {W(9876),                  W(11002),                  W(12490),                  W(7311)}},
  {89,  "stepsrunning",      RW, 24, {W(1204533),               W(803311),                 W(402118),                 W(96542)}},
  {90,  "eetoday",           RW, 24, {W(1450),                  W(1280),                   W(1630),                   W(990)}},
  {91,  "eeyesterday",       RW, 24, {W(2710),                  W(2190),                   W(2950),                   W(2040)}},
  {92,  "eerunning",         RW, 24, {W(355120),                W(240315),                 W(120877),                 W(31002)}},
  {93,  "modtoday",          RW, 24, {W(12),                    W(18),                     W(25),                     W(9)}},
  {94,  "modyesterday",      RW, 24, {W(34),                    W(41),                     W(52),                     W(28)}},
  {95,  "modrunning",        RW, 24, {W(4410),                  W(3120),                   W(1580),                   W(401)}},
  {96,  "vigtoday",          RW, 24, {W(0),                     W(5),                      W(11),                     W(2)}},
  {97,  "vigyesterday",      RW, 24, {W(14),                    W(22),                     W(31),                     W(12)}},
  {98,  "vigrunning",        RW, 24, {W(1201),                  W(950),                    W(610),                    W(144)}},
  {99,  "modthreshold",      RW, 24, {W(3),                     W(3),                      W(3),                      W(3)}},
  {100, "vigthreshold",      RW, 24, {W(6),                     W(6),                      W(6),                      W(6)}},
  {101, "stepgoalmsg",       RW, 24, {T("Step goal reached!"),  T("Step goal reached!"),   T("Steps done, well done"), T("Step goal reached!")}},
  {102, "eegoalmsg",         RW, 24, {T("Energy goal reached!"), T("Energy goal reached!"), T("Burned it!"),           T("Energy goal reached!")}},
  {103, "modgoalmsg",        RW, 24, {T("Moderate goal met"),   T("Moderate goal met"),    T("Moderate: done"),       T("Moderate goal met")}},
  {104, "viggoalmsg",        RW, 24, {T("Vigorous goal met"),   T("Vigorous goal met"),    T("Vigorous: done"),       T("Vigorous goal met")}},
  {105, "secondactivity",    RW, 24, {W(0),                     W(0),                      W(1),                      W(0)}},
  {106, "display1224",       RW, 24, {W(12),                    W(12),                     W(24),                     W(12)}},
  {107, "welcomemsg",        RW, 24, {T("Hello from your GL24"), T("Good morning, Midge"),  T("Welcome back"),         T("Have a great day")}},
  {108, "capabilities",      RO, 24, {from_firmware(W(0x02), 8, 2), W(0x0A),               W(0x2A),                   W(0x6A)}},
  {109, "rrcollect",         RW, 24, {W(0),                     W(0),                      W(1),                      W(0)}},
  {111, "lastdataupdate",    RW, 24, {W(1262304000),            W(1300000000),             W(1400000000),             W(1420070400)}},
  {113, "eedebug",           RW, 24, {W(0),                     W(0),                      W(0),                      W(0)}},
  {114, "orientation",       RW, 24, {W(1),                     W(1),                      W(2),                      W(1)}},
  {115, "timezonechange",    RW, 24, {W(0x7FFFFFFE, -5),        W(0x7FFFFFFE, -5),         W(0x7FFFFFFE, -5),         W(0x7FFFFFFE, -5)}},
  {116, "deepsleeptimeout",  RW, 25, {NO,                       W(600),                    W(900),                    W(900)}},
  {117, "bluetoothaddr",     RW, 26, {NO,                       NO,                        mac(0x00, 0x1B, 0xDC, 0x35, 0x10, 0x07), mac(0x00, 0x1B, 0xDC, 0x31, 0x20, 0x0B)}},
  {118, "iapprotocol",       RW, 26, {NO,                       NO,                        T("com.norvale.vx35"),     T("com.norvale.vx31")}},
  {119, "iapbundleseedid",   RW, 26, {NO,                       NO,                        T("NV35SEED01"),           T("NV31SEED01")}},
  {120, "bluetoothname",     RW, 26, {NO,                       NO,                        T("Norvale VX35"),         T("Norvale VX31")}},
  {49,  "bt_mysterybyte",    RW, 26, {NO,                       NO,                        W(0),                      W(0)}},
  {50,  "bt_remote_address", RW, 26, {NO,                       NO,                        mac(0, 0, 0, 0, 0, 0),     mac(0, 0, 0, 0, 0, 0)}},
  {51,  "bt_link_data",      RW, 26, {NO,                       NO,                        kNoLink,                   kNoLink}},
  {52,  "bt_local_port",     RW, 26, {NO,                       NO,                        W(1),                      W(1)}},
  {121, "bootdiagnostic",    RW, 26, {NO,                       NO,                        W(0),                      W(0)}},
  // Codes the host only traces by name; the firmware answers them all the same.
  {6,   "verbose",           RW, 24, {W(0),                     W(0),                      W(0),                      W(0)}},
  {7,   "mtu",               RO, 24, {W(60),                    W(60),                     W(60),                     W(60)}},
  {10,  "powerdelay",        RW, 24, {W(5),                     W(5),                      W(3),                      W(3)}},
  {15,  "uptime",            RO, 24, {L(Live::Uptime),          L(Live::Uptime),           L(Live::Uptime),           L(Live::Uptime)}},
  {27,  "myaddr",            RO, 24, {L(Live::Address),         L(Live::Address),          L(Live::Address),          L(Live::Address)}},
  {28,  "hisaddr",           RW, 24, {W(14),                    W(14),                     W(14),                     W(14)}},
  {31,  "nsessions",         RO, 24, {W(12),                    W(7),                      W(4),                      W(2)}},
  {32,  "batthresh",         RW, 24, {W(3500),                  W(3500),                   W(3450),                   W(3450)}},
  {33,  "flags",             RW, 24, {W(0),                     W(0),                      W(0),                      W(0)}},
});
// clang-format on

bool older(const FirmwareVersion& a, const FirmwareVersion& b) {
  // Compares major, then minor, then build. Equal versions are not older, so a cell is kept when
  // the firmware equals its known_from. Example: 8.1.12 against 8.2.0 stops at minor, where 1 < 2,
  // so it is older.
  if (a.major != b.major) return a.major < b.major;
  if (a.minor != b.minor) return a.minor < b.minor;
  return a.build < b.build;
}

}  // namespace

// Returns the whole table, including rows that no model or firmware knows; ParamStore's
// constructor filters it through param_cell.
std::span<const ParamRow> param_table() { return kParams; }

// Finds a row by code alone, without checking model or generation. Every code appears once in the
// table, and an unknown code gives null.
const ParamRow* find_param(uint16_t code) {
  for (const auto& row : kParams) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

const Cell* param_cell(const ParamRow& row, Model model, const FirmwareVersion& firmware) {
  // Example: deepsleeptimeout starts at generation 25, so GL24 (24) gets null and Midge (25) gets
  // its cell; bluetoothaddr starts at 26, so only VX35 and VX31 pass.
  if (model_traits(model).generation < row.since_generation) return nullptr;
  // Columns are read by the model's numeric value, so the Model enum's numbering and the column
  // order of every row must agree.
  const Cell& cell = row.values[static_cast<size_t>(model)];
  // A null answer makes ParamStore skip the row, so get and set on that code return kStatusUnknown
  // for this device.
  if (cell.kind == Cell::Kind::Unknown || older(firmware, cell.known_from)) return nullptr;
  return &cell;
}

}  // namespace nv::sim
