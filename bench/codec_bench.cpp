// Packet encode and decode throughput.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "norvale/link/codec.h"

using namespace nv::link;

// Times building one data area from a fixed block and framing it as a data packet, counting
// kHostPacketSize bytes and one item per iteration.
static void BM_EncodeDataPacket(benchmark::State& state) {
  uint8_t block[kBlockSize];
  for (size_t i = 0; i < kBlockSize; ++i) block[i] = static_cast<uint8_t>(i * 13);
  uint8_t area[kDataAreaSize];
  uint8_t packet[kHostPacketSize];
  for (auto _ : state) {
    build_data_area(14, 0xFFFFFFFF, block, area);
    benchmark::DoNotOptimize(packet_frame(kPacketData, area, sizeof area, packet));
    // ClobberMemory makes the writes to area and packet count as observed, so the compiler cannot
    // drop the build and framing work as unused.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kHostPacketSize);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeDataPacket);

// A stream of armband packets with some noise between them, decoded byte by byte and
// unpacked as the reader thread does.
static void BM_DecodeStream(benchmark::State& state) {
  std::vector<uint8_t> stream;
  for (int n = 0; n < 64; ++n) {
    uint8_t p[kArmbandPacketSize] = {kStartByte, kPacketRadioRx, 60, 0};
    write_be32(p + 4, 1);
    write_be32(p + 8, 14);
    for (size_t i = 12; i < 64; ++i) p[i] = static_cast<uint8_t>(i + n);
    uint8_t sum = 0;
    // The checksum is the byte sum of bytes 1 to 63, wrapping at 256. It is stored at 64, ahead of
    // the end byte at 65.
    for (size_t i = 1; i < 64; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    p[64] = sum;
    p[65] = kEndByte;
    stream.insert(stream.end(), p, p + sizeof p);
    // Packets 0, 8, …, 56 are each followed by three stray bytes, 24 in all, which the decoder has
    // to skip.
    if (n % 8 == 0) stream.insert(stream.end(), {0x00, 0x13, 0x37});
  }
  std::FILE* sink = std::fopen("/dev/null", "w");
  size_t blocks = 0;
  for (auto _ : state) {
    // A fresh decoder in each iteration keeps a partly fed packet from one pass out of the next.
    PacketDecoder decoder;
    uint8_t packet[kArmbandPacketSize];
    uint8_t block[kBlockSize];
    for (uint8_t b : stream) {
      size_t n = decoder.feed(b, packet);
      // feed returns nonzero only once a whole packet is in packet. A block counts only when
      // depacketize returns 52.
      if (n && depacketize(packet, n, block, 14, false, nullptr, nullptr, sink) == 52) ++blocks;
    }
    benchmark::DoNotOptimize(blocks);
  }
  std::fclose(sink);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  // Items are the 64 packets built per iteration, whether or not each one decoded.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 64);
}
BENCHMARK(BM_DecodeStream);
