/*
 * Tests the link codec in three areas. Host packets are framed as a start byte, a type, a 64-byte
 * body, an 8-bit checksum and four end bytes. Armband packets are decoded one byte at a time,
 * keeping partial frames and resynchronising after broken ones. `depacketize` filters packets by
 * destination and checks lengths. `decode_all` drives the decoder over a byte stream, and
 * `sample_block` supplies payloads whose bytes are predictable, so every decoded packet can be
 * compared whole against the one that was sent.
 */
#include "norvale/link/codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console_capture.h"
#include "scripted_armband.h"

using namespace nv::link;
using nv::test::Block;
using nv::test::Bytes;

namespace {

// `feed` returns `kArmbandPacketSize` only on the byte that completes a packet. Any partial frame
// stays inside `decoder` between calls, which is what lets one test split a packet over two calls.
std::vector<Bytes> decode_all(PacketDecoder& decoder, const Bytes& stream) {
  std::vector<Bytes> packets;
  uint8_t out[kArmbandPacketSize];
  for (uint8_t b : stream)
    if (decoder.feed(b, out) == kArmbandPacketSize) packets.emplace_back(out, out + kArmbandPacketSize);
  return packets;
}

Block sample_block(uint8_t kind, uint8_t id) {
  Block b{};
  b[0] = kind;
  b[1] = id;
  // Bytes from index 2 onward are the low 8 bits of i*7. For example, index 40 holds 280 & 0xFF =
  // 24.
  for (size_t i = 2; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
  return b;
}

}  // namespace

TEST(PacketFrame, ControlPacketIsStartTypeZerosChecksumAndEnd) {
  uint8_t packet[kHostPacketSize];
  // The 69 bytes are laid out as follows: byte 0 is 0xAB, byte 1 is the type 0x05, bytes 2–63 are
  // zeros, byte 64 is the checksum and bytes 65–68 are 0xBA. With an empty body the checksum
  // equals the type, 0x05.
  ASSERT_EQ(packet_frame(kPacketRxDisable, nullptr, 0, packet), 69u);
  Bytes expected{0xAB, 0x05};
  expected.resize(64, 0);
  expected.push_back(0x05);
  expected.insert(expected.end(), {0xBA, 0xBA, 0xBA, 0xBA});
  EXPECT_EQ(Bytes(packet, packet + 69), expected);
}

TEST(PacketFrame, DataPacketCarriesBigEndianAddressesAndChecksum) {
  uint8_t block[kBlockSize] = {0x87, 0x01, 14, 0};
  uint8_t area[kDataAreaSize];
  build_data_area(14, 0xFFFFFFFF, block, area);
  uint8_t packet[kHostPacketSize];
  packet_frame(kPacketData, area, sizeof area, packet);
  // In this header, byte 2 is the length 60 (0x3C) and byte 3 is zero. Bytes 4–7 hold source 14
  // big-endian, bytes 8–11 hold destination 0xFFFFFFFF, and the block starts at byte 12 with 0x87.
  const Bytes head{0xAB, 0x03, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0x87};
  EXPECT_EQ(Bytes(packet, packet + head.size()), head);
  uint8_t sum = 0;
  // The checksum is the 8-bit sum of bytes 1 through 63, so the start byte is left out.
  for (int i = 1; i < 64; ++i) sum = static_cast<uint8_t>(sum + packet[i]);
  EXPECT_EQ(packet[64], sum);
  EXPECT_EQ(Bytes(packet + 65, packet + 69), (Bytes{0xBA, 0xBA, 0xBA, 0xBA}));
}

TEST(PacketDecoder, TakesValidPacketsDropsBrokenOnesAndResynchronises) {
  const Bytes good = nv::test::armband_packet(sample_block(7, 3));
  Bytes bad_sum = good;
  bad_sum[64] = static_cast<uint8_t>(bad_sum[64] + 1);
  Bytes bad_end = good;
  bad_end[65] = 0xBB;
  Bytes ack = good;
  ack[1] = kPacketAck;
  ack[64] = static_cast<uint8_t>(ack[64] + 1);  // checksum follows the type
  Bytes wrong_type = good;
  wrong_type[1] = 3;

  struct Case {
    const char* what;
    Bytes stream;
    size_t packets;
  };
  // The expected counts say the following: a type other than the armband data type gives no
  // packet, whether it is an acknowledgement or host type 3. A length above 60 gives no packet.
  // Noise, broken frames and cut-off frames before a good packet must not swallow that packet.
  const Case cases[] = {
      {"one packet", good, 1},
      {"noise before the start byte", [&] { Bytes s{0x00, 0x13, 0xBA, 0xFF}; s.insert(s.end(), good.begin(), good.end()); return s; }(), 1},
      {"checksum off by one, then a good packet", [&] { Bytes s = bad_sum; s.insert(s.end(), good.begin(), good.end()); return s; }(), 1},
      {"bad end byte, then a good packet", [&] { Bytes s = bad_end; s.insert(s.end(), good.begin(), good.end()); return s; }(), 1},
      {"acknowledgement dropped", ack, 0},
      {"host packet type refused", wrong_type, 0},
      {"two packets back to back", [&] { Bytes s = good; s.insert(s.end(), good.begin(), good.end()); return s; }(), 2},
      {"length above 60", [&] { Bytes s = good; s[2] = 61; return s; }(), 0},
      // A frame that fails its checks may hide the start of a real one among the bytes it took.
      {"bogus header just before a packet", [&] { Bytes s{0xAB, 0x04, 0x3C}; s.insert(s.end(), good.begin(), good.end()); return s; }(), 1},
      {"start byte alone before a packet", [&] { Bytes s{0xAB}; s.insert(s.end(), good.begin(), good.end()); return s; }(), 1},
      {"cut-off packet, then a packet", [&] { Bytes s(good.begin(), good.begin() + 40); s.insert(s.end(), good.begin(), good.end()); return s; }(), 1},
      {"two bogus headers, then a packet", [&] { Bytes s{0xAB, 0x04, 0x3C, 0x00, 0xAB, 0x06, 0x10}; s.insert(s.end(), good.begin(), good.end()); return s; }(), 1},
  };
  // Each case gets a fresh decoder, so no partial frame carries over from one case to the next.
  // Every packet that comes out must equal `good` byte for byte.
  for (const auto& c : cases) {
    PacketDecoder decoder;
    auto packets = decode_all(decoder, c.stream);
    EXPECT_EQ(packets.size(), c.packets) << c.what;
    for (const auto& p : packets) EXPECT_EQ(p, good) << c.what;
  }
}

TEST(PacketDecoder, KeepsAPartialPacketAcrossReads) {
  const Bytes good = nv::test::armband_packet(sample_block(7, 9));
  PacketDecoder decoder;
  // The first 30 bytes complete nothing but are held for the next call.
  EXPECT_TRUE(decode_all(decoder, Bytes(good.begin(), good.begin() + 30)).empty());
  auto rest = decode_all(decoder, Bytes(good.begin() + 30, good.end()));
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0], good);
}

TEST(PacketDecoder, ResetDropsAPartialPacket) {
  const Bytes good = nv::test::armband_packet(sample_block(7, 9));
  PacketDecoder decoder;
  EXPECT_TRUE(decode_all(decoder, Bytes(good.begin(), good.begin() + 14)).empty());
  // `reset` discards the 14 held bytes, so the full packet that follows decodes exactly once.
  decoder.reset();
  EXPECT_EQ(decode_all(decoder, good).size(), 1u);
}

TEST(Depacketize, FiltersByDestinationAndChecksLengths) {
  nv::test::CapturedStream err;
  const Block block = sample_block(7, 1);
  uint8_t out[kBlockSize];
  uint32_t src = 0, dst = 0;

  struct Case {
    const char* what;
    uint32_t destination;
    bool promiscuous;
    int expected;
  };
  // The host address is 14. A packet addressed to 14 or to the broadcast address 0xFFFFFFFF yields
  // 52 block bytes. A packet for 15 yields 0 unless promiscuous mode is on.
  const Case cases[] = {
      {"to this host", 14, false, 52},
      {"broadcast", 0xFFFFFFFF, false, 52},
      {"another host", 15, false, 0},
      {"another host, promiscuous", 15, true, 52},
  };
  for (const auto& c : cases) {
    Bytes p = nv::test::armband_packet(block, 1, c.destination);
    // Each packet is built with source 1 and the case's destination, so `src` and `dst` can be
    // checked afterward.
    EXPECT_EQ(depacketize(p.data(), p.size(), out, 14, c.promiscuous, &src, &dst, err.stream()), c.expected) << c.what;
    if (c.expected == 52) {
      EXPECT_EQ(0, std::memcmp(out, block.data(), 52)) << c.what;
      EXPECT_EQ(src, 1u);
      EXPECT_EQ(dst, c.destination);
    }
  }
  // Accepted packets and packets filtered out by address both write nothing to the error stream.
  EXPECT_EQ(err.text(), "");

  // A length byte of 52 still makes the decoder collect 60 data bytes; the total is off.
  Bytes short_length = nv::test::armband_packet(block);
  short_length[2] = 52;
  EXPECT_EQ(depacketize(short_length.data(), short_length.size(), out, 14, false, &src, &dst, err.stream()), -1);
  EXPECT_EQ(err.text(), "depacketize: bad length (total) 66, 8 44\n");

  nv::test::CapturedStream err2;
  // Only 11 bytes are passed, which is too few for the header, so the header-length message is
  // written.
  EXPECT_EQ(depacketize(short_length.data(), 11, out, 14, false, &src, &dst, err2.stream()), -1);
  EXPECT_EQ(err2.text(), "depacketize: bad length (header) 11\n");

  // Length bytes below 8 never copy a negative count.
  nv::test::CapturedStream err3;
  Bytes tiny = short_length;
  tiny[2] = 6;
  // The text is not checked here; this case only requires a refusal of -1.
  EXPECT_EQ(depacketize(tiny.data(), 12, out, 14, false, &src, &dst, err3.stream()), -1);
}
