// Any command line: lookup, word splitting, the parameter parsers and every handler's
// argument handling. No port is open, so every exchange fails at once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "norvale/serial/library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  static nv::serial::ProtocolLibrary* libraries[3] = {};
  if (size == 0) return 0;
  int which = data[0] % 3;
  if (!libraries[which]) {
    libraries[which] = new nv::serial::ProtocolLibrary(nv::serial::kGenerations[which], {sink, sink});
    libraries[which]->set_exit_process([](int) {});
  }
  auto& lib = *libraries[which];
  std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
  // "noop N" repeats as often as the caller asks; a huge N is slow by request, not a hang.
  const char* words = line.c_str();
  if (lib.cui_lookup(words) && lib.cui_lookup(words)->func == nv::serial::cui_noop && lib.cui_tokenize(words) > 1 &&
      std::abs(static_cast<long>(std::atol(lib.argv()[1]))) > 100)
    return 0;
  // A small reply buffer shows any write past its end.
  std::vector<char> out(1 + data[0] % 64);
  lib.cui_execute(line.c_str(), out.data(), out.size());
  lib.cui_execute(line.c_str(), lib.reply_buffer(), nv::serial::ProtocolLibrary::kReplyBufferSize);
  return 0;
}
