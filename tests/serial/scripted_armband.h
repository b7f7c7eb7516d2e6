// A scripted stand-in for the armband, served in-process through the platform's port
// provider: every data packet the host writes is handed to a responder, whose reply
// blocks come back framed as armband packets. Tests use it where they need exact control
// of each reply (ids, timing, malformed bytes); the virtual armband covers the rest.
#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "norvale/platform/serial_port.h"

namespace nv::test {

using Block = std::array<uint8_t, 52>;
using Bytes = std::vector<uint8_t>;

// A 66-byte armband packet around a block; fields can be spoiled for fault tests.
Bytes armband_packet(const Block& block, uint32_t source = 1, uint32_t destination = 14);

// A reply block for a command: kind without the command bit, the same id, and the fields
// that an armband repeats of the request.
Block reply_to(const Block& command);

struct ScriptState;

class ScriptedArmband {
 public:
  using Responder = std::function<std::vector<Bytes>(const Block& command)>;

  explicit ScriptedArmband(std::string port_name = "COM5");
  ~ScriptedArmband();

  // Replies for each command block (a list of raw byte runs, usually armband packets).
  void respond(Responder responder);
  // Convenience: each command gets one reply block built by fn.
  void answer(std::function<void(const Block& command, Block& reply)> fn, uint32_t destination = 14);
  // Bytes to deliver to the host now.
  void inject(const Bytes& bytes);

  std::vector<Bytes> host_packets() const;  // every complete 69-byte packet written
  std::vector<Block> commands() const;      // the blocks of the data packets
  Bytes written() const;                    // every byte written
  int opens() const;
  size_t unread() const;  // bytes for the host not yet read
  bool is_open() const;
  std::vector<nv::platform::LineSettings> settings() const;

 private:
  std::shared_ptr<ScriptState> state_;
};

}  // namespace nv::test
