// Any byte stream from the port: the decoder, the unpacking of a packet and everything
// that reads a reply block (the reply texts and the block trace).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "norvale/link/codec.h"
#include "norvale/serial/generation.h"
#include "norvale/serial/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  if (size == 0) return 0;
  const auto& traits = nv::serial::kGenerations[data[0] % 3];
  nv::serial::ParamTable params(traits);
  nv::link::PacketDecoder decoder;
  uint8_t packet[nv::link::kArmbandPacketSize];
  for (size_t i = 1; i < size; ++i) {
    size_t n = decoder.feed(data[i], packet);
    if (!n) continue;
    uint8_t block[nv::link::kBlockSize];
    uint32_t src = 0, dst = 0;
    if (nv::link::depacketize(packet, n, block, 14, (data[0] & 4) != 0, &src, &dst, sink) <= 0) continue;
    std::string text;
    params.format_get(block, text);
    text = nv::serial::crb_trace(block, traits);
  }
  // The unpacking on its own, with any length and contents.
  uint8_t block[nv::link::kBlockSize];
  uint32_t src = 0, dst = 0;
  nv::link::depacketize(data, size, block, 14, false, &src, &dst, sink);
  return 0;
}
