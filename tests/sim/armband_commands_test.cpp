/*
 * Checks the replies a VirtualArmband gives to single request blocks, model by model. A table of
 * CommandCase rows pairs a model and a request with whether a reply must come and the
 * little-endian fields it must hold. One test runs every row on a fresh armband through ask(). The
 * other tests cover packet addressing, the host parameter codes each generation knows, text
 * lengths, reading back set values, file init, the running epoch, and the identity options given
 * at construction.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "armband_util.h"

namespace nv::sim {
namespace {

using namespace testing;

// One expected value in a reply: `width` bytes read little-endian from `offset` through get_le and
// compared with `value`.
struct Field {
  size_t offset;
  size_t width;
  uint32_t value;
};

// One row of the table: a model, one request block, and what the reply to it must be.
struct CommandCase {
  const char* what;
  Model model;
  Block request;
  // False means the armband must stay silent; `expect` is then empty and is not checked.
  bool answers;
  std::vector<Field> expect;  // besides the echoed kind and id
};

// Each row runs on its own new armband, so no row depends on another. with(block, offset, width,
// value) writes one field into a block. Parameter gets echo the code at offset 46 and put a status
// at 48: 0 for a known code, 0xFF for an unknown one, as the rows for 108, 116, 121 and 300 show.
// Parameter sets report at offset 4: 0 for accepted, 0xFE for read-only and 0xFF for unknown.
std::vector<CommandCase> command_cases() {
  return {
      {"noop reports board generation 2", Model::GL24, with(command(0x80, 9), 2, 2, 1), true,
       {{2, 2, 2}, {4, 1, 0}}},
      {"version of VX31 firmware", Model::VX31, param_get(14, 3), true,
       {{2, 4, 11}, {6, 4, 0}, {10, 4, 3}, {46, 2, 14}, {48, 1, 0}}},
      {"version of GL24 firmware", Model::GL24, param_get(14), true, {{2, 4, 8}, {6, 4, 1}, {10, 4, 12}}},
      {"GL24 8.1 does not know capabilities", Model::GL24, param_get(108), true, {{46, 2, 108}, {48, 1, 0xFF}}},
      {"Midge capabilities", Model::Midge, param_get(108), true, {{2, 4, 0x0A}, {48, 1, 0}}},
      {"VX35 capabilities", Model::VX35, param_get(108), true, {{2, 4, 0x2A}, {48, 1, 0}}},
      {"VX31 capabilities", Model::VX31, param_get(108), true, {{2, 4, 0x6A}, {48, 1, 0}}},
      {"generation 24 stops at code 115", Model::GL24, param_get(116), true, {{48, 1, 0xFF}}},
      {"generation 25 knows 116", Model::Midge, param_get(116), true, {{48, 1, 0}}},
      {"generation 25 stops at 116", Model::Midge, param_get(121), true, {{48, 1, 0xFF}}},
      {"generation 26 knows 121", Model::VX35, param_get(121), true, {{48, 1, 0}}},
      {"an unknown code", Model::VX31, param_get(300), true, {{46, 2, 300}, {48, 1, 0xFF}}},
      {"battery words", Model::VX31, param_get(29), true, {{2, 4, 4110}, {6, 4, 4200}, {10, 4, 95}}},
      {"productcode", Model::Midge, param_get(72), true, {{2, 4, 4}}},
      {"read-only version refuses a set", Model::VX31, param_set(14, words({1, 2, 3})), true,
       {{2, 2, 14}, {4, 1, 0xFE}}},
      {"set of an unknown code", Model::Midge, param_set(117, words({1})), true, {{2, 2, 117}, {4, 1, 0xFF}}},
      {"set age", Model::GL24, param_set(35, words({44})), true, {{2, 2, 35}, {4, 1, 0}}},
      {"file size", Model::VX31, with(command(0x89), 2, 2, 1), true,
       {{2, 4, 786432}, {6, 4, 8388608}, {12, 1, 0}}},
      {"file init", Model::GL24, with(command(0x89), 2, 2, 2), true, {{2, 2, 2}, {12, 1, 0}}},
      {"file msgerase", Model::Midge, with(command(0x89), 2, 2, 4), true, {{12, 1, 0}}},
      {"file scan on generation 26", Model::VX35, with(command(0x89), 2, 2, 5), true,
       {{2, 4, 1}, {6, 4, 1}, {12, 1, 0}}},
      {"file scan refused before generation 26", Model::Midge, with(command(0x89), 2, 2, 5), true,
       {{12, 1, 0xFF}}},
      {"unknown file function", Model::VX31, with(command(0x89), 2, 2, 9), true, {{12, 1, 0xFF}}},
      {"discover any board", Model::VX31, command(0x81), true,
       {{2, 4, model_traits(Model::VX31).default_serial}, {6, 4, model_traits(Model::VX31).default_board},
        {18, 1, 0}}},
      {"discover this serial", Model::GL24, with(command(0x81), 10, 4, model_traits(Model::GL24).default_serial),
       true, {{2, 4, model_traits(Model::GL24).default_serial}, {18, 1, 0}}},
      {"discover another serial", Model::GL24, with(command(0x81), 10, 4, 12345), false, {}},
      {"memory write on generation 26", Model::VX31, with(with(command(0x93, 2), 2, 2, 0x0182), 6, 4, 0x8003),
       true, {{2, 1, 0}}},
      {"memory write unknown before generation 26", Model::GL24, command(0x93, 2), false, {}},
      {"reboot has no reply", Model::GL24, command(0x84), false, {}},
      {"bootmode has no reply", Model::Midge, command(0x85), false, {}},
      {"an unknown kind", Model::VX31, command(0x91), false, {}},
      {"a block in reply form", Model::VX31, command(0x00), false, {}},
  };
}

TEST(ArmbandCommands, AnswerEachRequestAsExpected) {
  for (const auto& c : command_cases()) {
    SCOPED_TRACE(c.what);
    VirtualArmband armband({.model = c.model});
    auto reply = ask(armband, c.request);
    // An ASSERT in this loop returns from the test, so one row with the wrong silence skips every
    // later row. SCOPED_TRACE names the row that failed.
    ASSERT_EQ(reply.has_value(), c.answers);
    if (!reply) continue;
    // The reply kind is the request kind with its top bit cleared, so 0x87 is answered as 0x07. A
    // request already in that form, such as 0x00, gets no answer.
    EXPECT_EQ((*reply)[0], c.request[0] & 0x7F);
    // Byte 1 is the request id, echoed unchanged.
    EXPECT_EQ((*reply)[1], c.request[1]);
    for (const auto& field : c.expect) {
      EXPECT_EQ(get_le(*reply, field.offset, field.width), field.value) << "at offset " << field.offset;
    }
  }
}

TEST(ArmbandCommands, RepliesComeFromTheArmbandToTheAskingHost) {
  VirtualArmband armband({.model = Model::Midge, .address = 0x1234});
  // The armband's own address and two other destinations it also answers. In every case the
  // reply's source is the armband's address and its destination is the source 77 given to send.
  for (uint32_t destination : {0x1234u, 0xFFFFFFFFu, 0xFFFFFFFEu}) {
    auto stream = send(armband, command(0x80), destination, 77);
    ASSERT_EQ(stream.packets.size(), 1u) << destination;
    EXPECT_EQ(stream.packets[0].source, 0x1234u);
    EXPECT_EQ(stream.packets[0].destination, 77u);
    // split found no bytes outside the one packet.
    EXPECT_EQ(stream.noise, 0u);
  }
  // An address one above the armband's own gets no reply.
  EXPECT_TRUE(send(armband, command(0x80), 0x1235).packets.empty());
  auto log = armband.packet_log();
  ASSERT_FALSE(log.empty());
  // The last entry in the packet log records why the packet was dropped.
  EXPECT_NE(log.back().note.find("not addressed"), std::string::npos);
}

TEST(ArmbandCommands, EveryHostParameterIsKnownToTheNewestFirmware) {
  // The order is not numeric on purpose. The older generations check prefixes of this table: index
  // 68 is code 115 and index 69 is code 116, and the codes 110 and 112 are not listed.
  const uint16_t host_codes[] = {8,   12,  13,  14,  16,  17,  44,  29,  30,  34,  35,  36,  37,  38,  9,   48,
                                 58,  60,  61,  62,  63,  65,  66,  67,  69,  70,  71,  72,  73,  74,  77,  78,
                                 79,  75,  76,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,
                                 93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108,
                                 109, 111, 113, 114, 115, 116, 117, 118, 119, 120, 49,  50,  51,  52,  121};
  // The count guards the prefix lengths, 69 and 70, used in the loop below.
  ASSERT_EQ(std::size(host_codes), 79u);
  for (Model model : {Model::VX35, Model::VX31}) {
    VirtualArmband armband({.model = model});
    for (uint16_t code : host_codes) {
      auto reply = ask(armband, param_get(code));
      ASSERT_TRUE(reply);
      EXPECT_EQ(status_at(*reply, 48), 0) << "code " << code;
    }
  }
  // The older generations know the codes of their own host table (through 115 and 116).
  VirtualArmband gl24({.model = Model::GL24, .firmware = FirmwareVersion{8, 4, 17}});
  // Midge keeps its default firmware. GL24 above is given 8.4.17, because its default 8.1 firmware
  // refuses code 108, which is index 63 in the table.
  VirtualArmband midge({.model = Model::Midge});
  // GL24 is checked on indices 0 to 68, up to code 115. Midge is checked on indices 0 to 69, up to
  // code 116.
  for (size_t i = 0; i < 70; ++i) {
    if (i < 69) {
      EXPECT_EQ(status_at(*ask(gl24, param_get(host_codes[i])), 48), 0) << host_codes[i];
    }
    EXPECT_EQ(status_at(*ask(midge, param_get(host_codes[i])), 48), 0) << host_codes[i];
  }
}

TEST(ArmbandCommands, TextParametersAreTerminatedAndFitTheirField) {
  for (Model model : {Model::GL24, Model::Midge, Model::VX35, Model::VX31}) {
    VirtualArmband armband({.model = model});
    auto banner = ask(armband, param_get(13));
    ASSERT_TRUE(banner);
    // text_at stops at the first NUL or at the end of the block.
    std::string text = text_at(*banner, 2);
    EXPECT_LE(text.size(), 47u);
    EXPECT_NE(text.find(model_traits(model).name), std::string::npos);
    for (uint16_t code : {48, 101, 102, 103, 104, 107}) {
      auto reply = ask(armband, param_get(code));
      // Code 48 may hold 24 characters, code 107 may hold 40, and the others 25.
      EXPECT_LE(text_at(*reply, 2).size(), code == 48 ? 24u : code == 107 ? 40u : 25u) << code;
    }
  }
}

TEST(ArmbandCommands, SetValuesAreReadBackAndMessagesEraseTogether) {
  VirtualArmband armband({.model = Model::VX31});
  ASSERT_EQ(status_at(*ask(armband, param_set(107, text("Hello there"))), 4), 0);
  ASSERT_EQ(status_at(*ask(armband, param_set(101, text("Go go"))), 4), 0);
  // words writes each int32 little-endian, so -4 becomes FC FF FF FF as the second word, at bytes
  // 6 to 9 of the request.
  ASSERT_EQ(status_at(*ask(armband, param_set(115, words({1700000000, -4}))), 4), 0);
  EXPECT_EQ(text_at(*ask(armband, param_get(107)), 2), "Hello there");
  auto zone_change = *ask(armband, param_get(115));
  EXPECT_EQ(get_u32(zone_change, 2), 1700000000u);
  // Only the low byte of the second word is read back, as a signed value.
  EXPECT_EQ(static_cast<int8_t>(zone_change[6]), -4);

  // File function 4 is msgerase. Its reply is not checked here.
  ask(armband, with(command(0x89), 2, 2, 4));  // msgerase
  // All five message codes come back empty after the one erase.
  for (uint16_t code : {107, 101, 102, 103, 104}) EXPECT_EQ(text_at(*ask(armband, param_get(code)), 2), "") << code;
  // Code 48 keeps its text through the erase.
  EXPECT_EQ(text_at(*ask(armband, param_get(48)), 2), "subject 0004");  // not a message
}

TEST(ArmbandCommands, FileInitEmptiesTheStorage) {
  VirtualArmband armband({.model = Model::GL24});
  // A new GL24 starts with storage in use, so the init below has something to empty.
  ASSERT_GT(armband.storage_in_use(), 0u);
  ask(armband, with(command(0x89), 2, 2, 2));
  // File function 1 reports the bytes in use at offset 2.
  EXPECT_EQ(get_u32(*ask(armband, with(command(0x89), 2, 2, 1)), 2), 0u);
  // Parameter 30 reports the bytes in use at offset 2 and the capacity at offset 6.
  auto memory = *ask(armband, param_get(30));
  EXPECT_EQ(get_u32(memory, 2), 0u);
  EXPECT_EQ(get_u32(memory, 6), model_traits(Model::GL24).storage_capacity);
}

TEST(ArmbandCommands, EpochRunsOnRealTimeFromTheValueSet) {
  VirtualArmband armband({.model = Model::Midge});
  auto now = static_cast<uint32_t>(std::time(nullptr));
  auto initial = *ask(armband, param_get(16));
  // The 5-second allowance covers the time between reading the clock and asking.
  EXPECT_GE(get_u32(initial, 2), now);
  EXPECT_LE(get_u32(initial, 2), now + 5);

  // The second word, 3, comes back as the signed byte at offset 6.
  ASSERT_EQ(status_at(*ask(armband, param_set(16, words({1262304000, 3}))), 4), 0);
  auto after = *ask(armband, param_get(16));
  EXPECT_GE(get_u32(after, 2), 1262304000u);
  EXPECT_LE(get_u32(after, 2), 1262304000u + 5);
  EXPECT_EQ(static_cast<int8_t>(after[6]), 3);
}

TEST(ArmbandCommands, OptionsSetIdentityAndNewerGl24FirmwareKnowsCapabilities) {
  VirtualArmband armband(
      {.model = Model::GL24, .firmware = FirmwareVersion{8, 4, 17}, .serial = 777001, .board = 55});
  EXPECT_EQ(get_u32(*ask(armband, param_get(17)), 2), 777001u);
  EXPECT_EQ(get_u32(*ask(armband, param_get(44)), 2), 55u);
  auto caps = *ask(armband, param_get(108));
  EXPECT_EQ(status_at(caps, 48), 0);
  // This firmware reports capability value 2, where the newer models report 0x0A, 0x2A and 0x6A.
  EXPECT_EQ(get_u32(caps, 2), 2u);
  // A discover for the configured serial matches it and reports the configured board at offset 6.
  auto found = *ask(armband, with(command(0x81), 10, 4, 777001));
  EXPECT_EQ(get_u32(found, 2), 777001u);
  EXPECT_EQ(get_u32(found, 6), 55u);
}

}  // namespace
}  // namespace nv::sim
