// The armband's user state behind the service commands, its streamed storage upload
// with the upload faults, and the recordings the storage generator writes.
#include <gtest/gtest.h>

#include "armband_util.h"
#include "norvale/sim/storage_generator.h"
#include "norvale/stored/stored_export.h"

namespace nv::sim {
namespace {

using namespace testing;

// Same role as in the command table: `width` bytes little-endian at `offset` must equal `value`.
struct Field {
  size_t offset;
  size_t width;
  uint32_t value;
};

// One request and what its reply must hold; steps run in order on one armband, so a
// later step sees what an earlier one changed.
struct Step {
  const char* what;
  Block request;
  std::vector<Field> expect;
  // When this is set, the text at text_offset must equal it exactly, up to its NUL.
  const char* text_field = nullptr;  // expected text at text_offset
  size_t text_offset = 0;
};

// Builds a 0x83 block. The function goes at byte 2, the index at 3 and a 16-bit time at 4. Text
// bytes go from byte 6.
Block remind(uint8_t function, uint8_t index, uint16_t time = 0, const char* text = "") {
  Block b = with(with(with(command(0x83), 2, 1, function), 3, 1, index), 4, 2, time);
  // The copy stops at 25 characters or at the text's NUL. A 25-character text therefore fills the
  // field with no terminator from the request, and the armband must add its own.
  for (size_t i = 0; i < 25 && text[i]; ++i) b[6 + i] = static_cast<uint8_t>(text[i]);
  return b;
}
// Builds a 0x92 block with three 16-bit fields: the function at 2, the index at 4 and the value at
// 6.
Block bin(uint16_t function, uint16_t index, uint16_t value = 0) {
  return with(with(with(command(0x92), 2, 2, function), 4, 2, index), 6, 2, value);
}
Block calib(uint8_t function, uint8_t index, int32_t input = 0, int32_t output = 0, uint8_t channel = 0) {
  // input and output are signed, so the casts let with() write their two's-complement bits.
  Block b = with(with(command(0x8a), 2, 4, static_cast<uint32_t>(input)), 6, 4, static_cast<uint32_t>(output));
  return with(with(with(b, 10, 1, function), 11, 1, index), 12, 1, channel);
}
// Builds a 0x93 block with the function at byte 2 and the index at byte 4.
Block diag(uint16_t function, uint16_t index = 0) { return with(with(command(0x93), 2, 2, function), 4, 2, index); }

// Runs the steps in order on the same armband. If any step gets no reply, the ASSERT ends the run,
// because later steps depend on earlier ones.
void run_steps(VirtualArmband& armband, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    auto reply = ask(armband, step.request);
    ASSERT_TRUE(reply);
    // Only the reply kind is checked here, not the id.
    EXPECT_EQ((*reply)[0], step.request[0] & 0x7F);
    for (const Field& f : step.expect) EXPECT_EQ(get_le(*reply, f.offset, f.width), f.value) << "offset " << f.offset;
    if (step.text_field) {
      EXPECT_EQ(text_at(*reply, step.text_offset), step.text_field);
    }
  }
}

TEST(ArmbandUserState, RemindersBinsFeedbackAndTables) {
  VirtualArmband armband({.model = Model::VX31});
  // The status these commands give when they refuse a request.
  const uint32_t refused = 0xFF;
  // The reminder time is written as hhmm: 745 is read back as 27900 seconds (7*3600 + 45*60), and
  // 2470 is refused. Creating a calibration entry returns index 3, so entries 0 to 2 start out
  // occupied. For the entry-3 flag byte, 0x7F means in use, 0x3F deleted and 0xFF available. In
  // the memory word, each byte is its address's low byte times 7 plus the high byte 0x1a, masked
  // to 8 bits: 0x47 at 0x1a2b and 0x4E at 0x1a2c.
  run_steps(armband, {
      {"a set reminder", remind(3, 0), {{6, 2, 730}, {8, 1, 3}, {9, 1, 0}, {10, 1, 0}}},
      {"an unset reminder", remind(3, 1), {{6, 2, 0xFFFF}, {10, 1, 0}}},
      {"create at 07:45", remind(1, 3, 745), {{10, 1, 0}}},
      {"and read back", remind(3, 3), {{2, 4, 7 * 3600 + 45 * 60}, {6, 2, 745}}},
      {"a time that is no time", remind(1, 3, 2470), {{10, 1, refused}}},
      {"set its text", remind(4, 3, 0, "Walk the dog"), {{10, 1, 0}}},
      {"get its text", remind(5, 3), {{10, 1, 0}}, "Walk the dog", 11},
      {"a full 25-character text", remind(4, 3, 0, "abcdefghijklmnopqrstuvwxy"), {{10, 1, 0}}},
      {"comes back NUL-terminated", remind(5, 3), {}, "abcdefghijklmnopqrstuvwxy", 11},
      {"cancel", remind(2, 3), {{10, 1, 0}}},
      {"is unset", remind(3, 3), {{6, 2, 0xFFFF}}},
      {"index 12 does not exist", remind(3, 12), {{10, 1, refused}}},
      {"bin 0", bin(2, 0), {{2, 2, 600}, {4, 1, 0}}},
      {"set bin 5", bin(1, 5, 777), {{4, 1, 0}}},
      {"read bin 5", bin(2, 5), {{2, 2, 777}}},
      {"no bin 6", bin(2, 6), {{4, 1, refused}}},
      {"audible 3", with(with(command(0x88), 2, 1, 1), 3, 1, 3), {{2, 1, 0}}},
      {"visual 6 is past the list", with(with(command(0x88), 2, 1, 2), 3, 1, 6), {{2, 1, refused}}},
      {"channel 13", with(with(command(0x8b), 2, 1, 1), 3, 1, 13), {{2, 1, 13}, {12, 1, 0}}, "RAWECG", 3},
      {"no channel 14", with(with(command(0x8b), 2, 1, 1), 3, 1, 14), {{12, 1, refused}}},
      {"record 1", with(with(command(0x8c), 4, 1, 1), 5, 1, 1), {{2, 2, 32}, {4, 1, 1}, {14, 1, 1}, {22, 1, 6}, {23, 1, 0}}, "SKIN", 5},
      {"calibration entry 0", calib(3, 0), {{2, 4, 100}, {6, 4, 200}, {12, 1, 0x7F}, {13, 1, 2}, {14, 1, 0}}},
      {"entry 15 is available", calib(3, 15), {{12, 1, 0xFF}, {14, 1, 0}}},
      {"no entry 16", calib(3, 16), {{14, 1, refused}}},
      {"create takes the first free entry", calib(1, 0, 7, 8, 4), {{11, 1, 3}, {12, 1, 0x7F}, {13, 1, 4}}},
      {"delete it", calib(2, 3), {{14, 1, 0}}},
      {"now deleted", calib(3, 3), {{12, 1, 0x3F}}},
      {"clear all", calib(4, 0), {{14, 1, 0}}},
      {"all available", calib(3, 0), {{12, 1, 0xFF}}},
      {"memory word at 0x1a2b", with(with(command(0x94), 2, 2, 0x1a2b), 4, 2, 2),
       {{2, 4, ((0x2b * 7u + 0x1a) & 0xFF) | ((0x2c * 7u + 0x1a) & 0xFF) << 8}, {6, 2, 0x1a2b}, {10, 1, 0}}},
      {"a width of 3 is refused", with(with(command(0x94), 2, 2, 0), 4, 2, 3), {{10, 1, refused}}},
  });
}

// 0x93 arrives as code 0x13 once its top bit is cleared. The user-state flag decides whether the
// armband treats it as a diagnostic-log command or as a memory write.
TEST(ArmbandUserState, BlockCode0x93IsDiagnosticOrMemoryWriteByTheArmbandsSetting) {
  VirtualArmband old({.model = Model::GL24});
  // Without this flag a GL24 does not answer 0x93 at all, as the command table shows.
  old.edit_user_state([](UserState& u) { u.code_0x13_is_diagnostic = true; });
  // Function 1 reads a log entry by index, 2 clears the log and 3 reports state. A missing entry
  // gives status 0xFF at offset 14.
  run_steps(old, {
      {"entry 1", diag(1, 1), {{4, 2, 0xFFFE}, {6, 4, 0xDEADBEEF}, {10, 4, 1700000100}, {14, 1, 0}}},
      {"no entry 2", diag(1, 2), {{14, 1, 0xFF}}},
      {"state", diag(3), {{4, 2, 0}, {14, 1, 0}}},
      {"clear the log", diag(2), {{14, 1, 0}}},
      {"empty now", diag(1, 0), {{14, 1, 0xFF}}},
  });
  VirtualArmband vx({.model = Model::VX31});
  // Writes 0xABCD, 2 bytes wide, at address 0x10. The 0x94 read below uses the same address and
  // width.
  auto write = with(with(with(command(0x93), 2, 2, 0x10), 4, 2, 2), 6, 4, 0xABCD);
  ASSERT_TRUE(ask(vx, write));
  run_steps(vx, {{"the write is in memory", with(with(command(0x94), 2, 2, 0x10), 4, 2, 2), {{2, 4, 0xABCD}}}});
  vx.edit_user_state([](UserState& u) { u.code_0x13_is_diagnostic = true; });
  // The same armband now answers 0x93 as a diagnostic read instead.
  run_steps(vx, {{"now a diagnostic read", diag(1, 0), {{4, 2, 3}, {6, 4, 0x1234}}}});
}

TEST(ArmbandUserState, ExternalDataIsKeptUnlessOffBody) {
  VirtualArmband armband({.model = Model::VX35});
  // An 0x8e block with fields at offsets 14, 16 and 20. They come back below as mfg, model and
  // values[0].
  Block log = with(with(with(command(0x8e), 14, 2, 5), 16, 2, 7), 20, 2, 42);
  // The status is at offset 6: 0 means the data was taken.
  run_steps(armband, {{"accepted", log, {{6, 1, 0}}}});
  armband.edit_user_state([](UserState& u) { u.off_body = true; });
  // When off-body the status is 1 and the data is not stored, so only the first entry remains.
  run_steps(armband, {{"off-body", log, {{6, 1, 1}}}});
  auto state = armband.user_state();
  ASSERT_EQ(state.external.size(), 1u);
  EXPECT_EQ(state.external[0].mfg, 5);
  EXPECT_EQ(state.external[0].model, 7);
  EXPECT_EQ(state.external[0].values[0], 42);
}

// The blocks of one UPLOAD request as the host would see them.
std::vector<Block> upload(VirtualArmband& armband, uint32_t offset, uint32_t n, uint8_t id = 9) {
  // An 0x82 request carries the start offset at byte 2 and the byte count at byte 6.
  Stream s = send(armband, with(with(command(0x82, id), 2, 4, offset), 6, 4, n));
  std::vector<Block> blocks;
  for (const Seen& p : s.packets) {
    // EXPECT rather than ASSERT, so an invalid packet is reported and still collected.
    EXPECT_TRUE(p.valid());
    blocks.push_back(p.block);
  }
  return blocks;
}

TEST(ArmbandUpload, StreamsTheStorageIn44ByteBlocks) {
  VirtualArmband armband({.model = Model::VX31});
  std::vector<uint8_t> storage = generate_storage({.size = 20000, .seed = 3});
  armband.set_storage(storage);
  EXPECT_EQ(armband.storage_in_use(), 20000u);

  // 2400 bytes from offset 17600 reach the end of the 20000 bytes. That is 54 full 44-byte blocks
  // (2376 bytes) and one more block of 24.
  auto blocks = upload(armband, 17600, 2400, 33);
  ASSERT_EQ(blocks.size(), 55u);
  std::vector<uint8_t> got;
  for (size_t k = 0; k < blocks.size(); ++k) {
    // Each block is kind 0x02 with the request id. Its offset is at byte 2, its data length at
    // byte 7 and its data from byte 8.
    EXPECT_EQ(blocks[k][0], 0x02);
    EXPECT_EQ(blocks[k][1], 33);
    EXPECT_EQ(get_u32(blocks[k], 2), 17600 + 44 * k);
    EXPECT_EQ(blocks[k][7], k + 1 < blocks.size() ? 44 : 24);
    got.insert(got.end(), blocks[k].begin() + 8, blocks[k].begin() + 8 + blocks[k][7]);
  }
  // Put together, the data must equal the storage from the offset to the end.
  EXPECT_EQ(got, std::vector<uint8_t>(storage.begin() + 17600, storage.end()));
}

TEST(ArmbandUpload, FaultsOnSingleBlocks) {
  VirtualArmband armband({.model = Model::Midge});
  armband.set_storage(generate_storage({.size = 9000}));

  // 8800 bytes make 200 blocks. Blocks 3 and 7 are lost on this request only, which leaves 198.
  armband.set_upload_faults({.lose_once = {3, 7}});
  auto blocks = upload(armband, 0, 8800);
  EXPECT_EQ(blocks.size(), 198u);
  // The lost blocks would start at offsets 132 and 308.
  for (const Block& b : blocks) EXPECT_TRUE(get_u32(b, 2) != 3 * 44 && get_u32(b, 2) != 7 * 44);
  EXPECT_EQ(upload(armband, 3 * 44, 44).size(), 1u) << "lost once: the re-request gets it";

  // Block 1 carries id 51, one above the request's 50. Block 2 reports offset 98 instead of 88.
  armband.set_upload_faults({.wrong_id_block = 1, .misaligned_block = 2});
  blocks = upload(armband, 0, 44 * 4, 50);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[1][1], 51);
  EXPECT_EQ(get_u32(blocks[2], 2), 2 * 44 + 10);

  // The first two blocks come out swapped.
  armband.set_upload_faults({.reorder = true});
  blocks = upload(armband, 0, 44 * 4);
  EXPECT_EQ(get_u32(blocks[0], 2), 44u);
  EXPECT_EQ(get_u32(blocks[1], 2), 0u);

  // The next two requests get no answer at all. The third gets its 88 bytes as 2 blocks.
  armband.set_upload_faults({.silent_requests = 2});
  EXPECT_TRUE(upload(armband, 0, 88).empty());
  EXPECT_TRUE(upload(armband, 0, 88).empty());
  EXPECT_EQ(upload(armband, 0, 88).size(), 2u);

  // A 10% loss over 200 blocks. The bounds 150 and 195 leave room for the seeded draw.
  armband.set_upload_faults({.loss_per_mille = 100, .seed = 7});
  blocks = upload(armband, 0, 8800);
  EXPECT_GT(blocks.size(), 150u);
  EXPECT_LT(blocks.size(), 195u);
}

TEST(StorageGenerator, WritesADecodableRecordingOfTheExactSize) {
  for (size_t size : {size_t{100}, size_t{20000}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    // size fixes the byte count exactly, and seed and serial fix the content.
    std::vector<uint8_t> storage = generate_storage({.size = size, .seed = 5, .serial = 4242});
    ASSERT_EQ(storage.size(), size);
    EXPECT_EQ(storage, generate_storage({.size = size, .seed = 5, .serial = 4242})) << "the same seed, the same bytes";
    // Up to four text bytes per stored byte plus 4096 bytes of slack, which the test expects to be
    // enough.
    std::vector<char> out(size * 4 + 4096);
    size_t used = 0;
    // Decodes the storage into text in `out`, and stores the number of bytes written in `used`.
    auto outcome = nv::stored::export_stored(storage.data(), storage.size(), out.data(), out.size(), &used, {});
    EXPECT_TRUE(outcome.fits);
    EXPECT_TRUE(outcome.decoded_whole) << "error at " << outcome.error_offset;
    std::string text(out.data(), used);
    // A recording under 1000 bytes decodes whole but holds no session.
    if (size < 1000) {
      EXPECT_EQ(outcome.sessions, 0u);
      continue;
    }
    EXPECT_EQ(outcome.serial, 4242);
    EXPECT_GE(outcome.sessions, 2u);
    for (const char* section : {"HRTBEAT ", "HRTDELTA", "TIMESTMP", "RAWECG", "ACCX"})
      EXPECT_NE(text.find(section), std::string::npos) << section;
    // Only recordings above 100000 bytes are expected to hold these extra sections.
    if (size > 100000) {
      for (const char* section : {"WEIGHT", "BPPULSE", "GLUCOSE", "DIAGNSTC"})
        EXPECT_NE(text.find(section), std::string::npos) << section;
    }
  }
}

TEST(StorageGenerator, SessionsAcrossRestartsAndCorruption) {
  // With this first_epoch the text is expected to begin with an UNKNOWN-BEGIN session.
  std::vector<uint8_t> unset = generate_storage({.size = 20000, .first_epoch = 1000});
  std::vector<char> out(1 << 20);
  size_t used = 0;
  // The outcome is not checked. Only the text is read.
  nv::stored::export_stored(unset.data(), unset.size(), out.data(), out.size(), &used, {});
  std::string text(out.data(), used);
  EXPECT_EQ(text.find("UNKNOWN-BEGIN"), 0u) << "a clock never set, a restart after it";
  EXPECT_NE(text.find("SESSION-BEGIN"), std::string::npos) << "the last session";

  std::vector<uint8_t> broken = generate_storage({.size = 20000, .corrupt_at = 1000});
  used = 0;
  auto outcome = nv::stored::export_stored(broken.data(), broken.size(), out.data(), out.size(), &used, {});
  EXPECT_FALSE(outcome.decoded_whole);
  // The decoder must report an error within 100 bytes after the place the corruption starts.
  EXPECT_GE(outcome.error_offset, 1000u);
  EXPECT_LT(outcome.error_offset, 1000u + 100);
  EXPECT_EQ(broken[outcome.error_offset], 200);
}

}  // namespace
}  // namespace nv::sim
