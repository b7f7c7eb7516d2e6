// The protocol's own minimum for a whole upload: the bytes on the wire at the line rate
// plus the fixed waits.
//   generations 24/25: 100 ms + 100 ms read + 2000 ms + 100 ms read + 100 ms around the boot
//     packet; every line and its one-byte answer at 57600 8N1 (10 bits a byte)
//   generation 26: 100 ms between the boot writes, 4000 ms for the port to go, 30 x 333 ms
//     after "END", 2000 ms before the port is looked for; the bytes at 921200 8N2 (11 bits)
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nv::bench {

inline double upload_minimum_seconds(int generation, const std::vector<uint8_t>& image) {
  if (generation == 26) {
    size_t blocks = (image.size() - 16) / 64;
    double bytes = 5 + 64.0 * blocks + 3 + 2.0 * (1 + blocks / 16 + 1);  // tokens, blocks, "OK"s
    return 0.1 + 4.0 + 9.99 + 2.0 + bytes * 11 / 921200;
  }
  double bytes = 0;
  for (size_t at = 16; at < image.size(); at += 1 + image[at]) {
    bytes += 2.0 * image[at] + 5 + 1;  // the line and its answer
    if (image[at] == 0) break;
  }
  return 2.4 + bytes * 10 / 57600;
}

}  // namespace nv::bench
