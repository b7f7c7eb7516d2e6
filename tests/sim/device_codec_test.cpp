/*
 * Tests the simulator's decoding of host packets and encoding of armband packets. decode() feeds a
 * byte vector to a HostPacketDecoder in one call and collects every DecodeResult the callback
 * reports, good or malformed. The tests compare fixed byte layouts with the decoded fields,
 * assemble packets fed one byte at a time, recover packets after noise and broken ones, and check
 * every byte of a reply and of the acknowledgements. host_packet and command frame packets as a
 * host would, and one test pins that helper to known bytes.
 */
#include "norvale/sim/device_codec.h"

#include <gtest/gtest.h>

#include "host_side.h"

namespace nv::sim {
namespace {

using testing::command;
using testing::host_packet;
using testing::with;

// Builds a packet as head bytes, a run of zeros, then tail bytes, so a whole packet fits on a
// line. For example 2 + 62 + 5 gives 69 bytes.
std::vector<uint8_t> bytes_of(std::initializer_list<uint8_t> head, size_t zeros, std::initializer_list<uint8_t> tail) {
  std::vector<uint8_t> out(head);
  out.insert(out.end(), zeros, 0);
  out.insert(out.end(), tail);
  return out;
}

// Uses a fresh decoder unless one is passed in. Passing one lets the caller read counters such as
// noise_bytes() afterwards.
std::vector<DecodeResult> decode(const std::vector<uint8_t>& bytes, HostPacketDecoder* decoder = nullptr) {
  HostPacketDecoder local;
  if (!decoder) decoder = &local;
  std::vector<DecodeResult> results;
  // The callback may run several times in one feed, once per packet or failure found.
  decoder->feed(bytes.data(), bytes.size(), [&](const DecodeResult& r) { results.push_back(r); });
  return results;
}

// Packets whose every byte the protocol fixes.
struct KnownPacket {
  // Label shown by SCOPED_TRACE when a row fails.
  const char* what;
  std::vector<uint8_t> bytes;
  uint8_t type;
  uint32_t source;
  uint32_t destination;
  // Expected block[0] of the decoded packet.
  uint8_t code;
};

TEST(HostPacketDecoder, DecodesPacketsKnownByTheirBytes) {
  const KnownPacket cases[] = {
      {"RX disable", bytes_of({0xAB, 0x05}, 62, {0x05, 0xBA, 0xBA, 0xBA, 0xBA}), 5, 0, 0, 0},
      {"boot mode to 0xFFFFFFFE",
       bytes_of({0xAB, 0x03, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x0E, 0xFF, 0xFF, 0xFF, 0xFE, 0x85}, 51,
                {0xCD, 0xBA, 0xBA, 0xBA, 0xBA}),
       3, 14, 0xFFFFFFFE, 0x85},
      {"memory write (upload switch, generation 25)",
       bytes_of({0xAB, 0x03, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0x93, 0x0A, 0xFA, 0x1C,
                 0x02, 0x00, 0x06, 0x25},
                44, {0x29, 0xBA, 0xBA, 0xBA, 0xBA}),
       3, 14, 0xFFFFFFFF, 0x93},
      {"memory write (upload switch, generation 26)",
       bytes_of({0xAB, 0x03, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0x93, 0x02, 0x82, 0x01,
                 0x02, 0x00, 0x03, 0x80},
                44, {0xE6, 0xBA, 0xBA, 0xBA, 0xBA}),
       3, 14, 0xFFFFFFFF, 0x93},
      {"reboot",
       bytes_of({0xAB, 0x03, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0x84}, 51,
                {0xCD, 0xBA, 0xBA, 0xBA, 0xBA}),
       3, 14, 0xFFFFFFFF, 0x84},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Checking the length first makes sure each row is exactly one whole packet, so the single
    // result below cannot come from a short or long row.
    ASSERT_EQ(c.bytes.size(), kHostPacketSize);
    auto results = decode(c.bytes);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].ok) << results[0].error;
    EXPECT_EQ(results[0].packet.type, c.type);
    EXPECT_EQ(results[0].packet.source, c.source);
    EXPECT_EQ(results[0].packet.destination, c.destination);
    EXPECT_EQ(results[0].packet.block[0], c.code);
  }
}

TEST(HostPacketDecoder, TestHostFramesTheKnownParamGetPacket) {
  // Guards the tests' own framing helper with the known start of this packet.
  auto packet = host_packet(command(0x87, 0));
  const std::vector<uint8_t> start = {0xAB, 0x03, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0x87};
  // The first 13 bytes, up to and including block[0], must match the boot-mode and reboot rows
  // except for that last byte.
  EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 13), start);
  auto results = decode(packet);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok);
}

TEST(HostPacketDecoder, AssemblesPacketsFedOneByteAtATime) {
  auto stream = host_packet(command(0x80, 1));
  auto second = host_packet(with(command(0x87, 2), 48, 4, 0xFFEEDDCC));  // the sum runs to the last byte
  stream.insert(stream.end(), second.begin(), second.end());
  HostPacketDecoder decoder;
  std::vector<DecodeResult> results;
  // Each feed passes a single byte, so the decoder must keep a partial packet between calls.
  // pending() of 0 shows nothing is left buffered after the second packet.
  for (uint8_t byte : stream) decoder.feed(&byte, 1, [&](const DecodeResult& r) { results.push_back(r); });
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].packet.block[1], 1);
  EXPECT_EQ(results[1].packet.block[1], 2);
  EXPECT_EQ(decoder.pending(), 0u);
}

TEST(HostPacketDecoder, SkipsNoiseAndFindsPacketsBehindBrokenOnes) {
  auto good = host_packet(command(0x80, 7));
  auto truncated = host_packet(command(0x80, 6));
  // Cut to 30 bytes and followed by more packets, so the decoder must give up on it and find the
  // start of the next one.
  truncated.resize(30);
  auto bad_sum = host_packet(command(0x80, 5));
  // Byte 64 is the checksum, as the malformed-packet cases below show. Flipping its lowest bit
  // breaks only the sum.
  bad_sum[64] ^= 0x01;
  // The noise holds bytes that also appear at the start and end of real packets, so
  // resynchronising cannot rely on one byte value.
  std::vector<uint8_t> stream = {0x00, 0x55, 0xAB, 0x99, 0xBA, 0xAB, 0x03, 0x07};  // noise
  for (const auto* part : {&truncated, &bad_sum, &good}) stream.insert(stream.end(), part->begin(), part->end());

  HostPacketDecoder decoder;
  auto results = decode(stream, &decoder);
  std::vector<uint8_t> ids;
  int malformed = 0;
  for (const auto& r : results) {
    if (r.ok) ids.push_back(r.packet.block[1]);
    else ++malformed;
  }
  // Only the good packet decodes, identified by its id byte 7.
  EXPECT_EQ(ids, std::vector<uint8_t>{7});
  EXPECT_GE(malformed, 2);  // the cut-off packet and the one with the wrong sum
  // Only a lower bound is checked for the eight noise bytes.
  EXPECT_GE(decoder.noise_bytes(), 5u);
}

TEST(HostPacketDecoder, ReportsEachKindOfMalformedPacket) {
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
    const char* error;
  };
  const Case cases[] = {
      {"checksum", 64, 0x00, "bad checksum"},
      {"end byte", 67, 0xBB, "bad end byte"},
      {"byte 3", 3, 0x01, "byte 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto packet = host_packet(command(0x80, 1));
    packet[c.offset] = c.value;
    // For fields before the checksum, the checksum is recomputed so that only the changed field
    // fails. Offsets 64 and 67 keep the packet's own checksum.
    if (c.offset < 64) packet[64] = packet_checksum(packet.data());  // only the field is wrong
    auto results = decode(packet);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok);
    EXPECT_NE(results[0].error.find(c.error), std::string::npos) << results[0].error;
  }
  // A data packet without data and a control packet with data are both broken.
  auto empty_data = bytes_of({0xAB, 0x03, 0x00}, 61, {0x03, 0xBA, 0xBA, 0xBA, 0xBA});
  auto control_with_data = host_packet(command(0x80, 1), 0, 0, 4);
  for (const auto* packet : {&empty_data, &control_with_data}) {
    auto results = decode(*packet);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok);
  }
}

TEST(ArmbandPacketEncoder, FramesAReplyByteForByte) {
  Block block{};
  block[1] = 0x01;
  block[2] = 0x02;
  block[51] = 0x10;
  // Source 1 and destination 14 appear as big-endian 32-bit fields at offsets 4 and 8. The block
  // starts at offset 12, so block[1] lands at 13 and block[51] at 63.
  auto packet = encode_armband_packet(kArmbandData, 1, 14, block);
  std::vector<uint8_t> expected = {0xAB, 0x04, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x01, 0x02};
  // Zero padding up to offset 62, so that block[51] follows at 63, then the checksum and end byte
  // make 66 bytes.
  expected.resize(63, 0x00);
  expected.push_back(0x10);
  expected.push_back(0x62);  // 0x04 + 0x3C + 0x01 + 0x0E + 0x01 + 0x02 + 0x10
  expected.push_back(0xBA);
  EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.end()), expected);
}

TEST(ArmbandPacketEncoder, AcknowledgementsAreWholePacketsOfTheirType) {
  for (uint8_t type : {kAck, kNack}) {
    auto packet = encode_ack_packet(type);
    // split must find exactly one packet in the encoded bytes, with its checksum and end byte both
    // correct.
    auto seen = testing::split({packet.begin(), packet.end()});
    ASSERT_EQ(seen.packets.size(), 1u);
    EXPECT_EQ(seen.packets[0].type, type);
    EXPECT_TRUE(seen.packets[0].checksum_ok);
    EXPECT_TRUE(seen.packets[0].end_ok);
  }
}

}  // namespace
}  // namespace nv::sim
