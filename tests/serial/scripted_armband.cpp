/*
 * Serves a scripted armband in-process. The constructor installs a port provider that hands out a
 * ScriptedPort for the configured name, and every port shares one ScriptState with the armband,
 * guarded by its mutex. Bytes the host writes are cut into 69-byte packets that start at 0xAB. The
 * blocks of type-3 packets are recorded and passed to the responder, whose byte runs are queued
 * for the host to read; inject queues bytes directly. The helpers build 66-byte armband frames and
 * reply blocks for the responders, and the accessors return copies taken under the lock.
 */
#include "scripted_armband.h"

#include <cstring>

#include "norvale/platform/clock.h"
#include "norvale/platform/last_error.h"

namespace nv::test {

// The armband, the provider lambda and each open port share this state through shared_ptr. Every
// field is guarded by lock, and readable is notified whenever bytes are queued for the host or
// woken is set.
struct ScriptState {
  std::string name;
  mutable std::mutex lock;
  std::condition_variable readable;
  std::deque<uint8_t> to_host;
  Bytes written;
  // Bytes written that do not yet make a whole 69-byte packet; they wait here for the next write.
  Bytes pending;
  std::vector<Bytes> packets;
  std::vector<Block> commands;
  std::vector<nv::platform::LineSettings> settings;
  ScriptedArmband::Responder responder;
  int opens = 0;
  bool open = false;
  // Set by wake and cleared by the next wait_readable, so one wake releases one wait.
  bool woken = false;
};

namespace {

class ScriptedPort final : public nv::platform::SerialPort {
 public:
  explicit ScriptedPort(std::shared_ptr<ScriptState> s) : s_(std::move(s)), device_("scripted:" + s_->name) {}
  // Marking the state closed here is what lets the provider hand out the next port for this name.
  ~ScriptedPort() override {
    std::lock_guard<std::mutex> g(s_->lock);
    s_->open = false;
  }
  int configure(const nv::platform::LineSettings& settings) override {
    std::lock_guard<std::mutex> g(s_->lock);
    s_->settings.push_back(settings);
    return 0;
  }
  // Never blocks: it copies whatever is queued, up to size, and may return 0.
  long read(void* buffer, size_t size) override {
    std::lock_guard<std::mutex> g(s_->lock);
    size_t n = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (n < size && !s_->to_host.empty()) {
      out[n++] = s_->to_host.front();
      s_->to_host.pop_front();
    }
    return static_cast<long>(n);
  }
  // The responder runs while the state's lock is held, so a responder must not call inject or any
  // accessor of this armband; the mutex is not recursive. Replies are appended in the order the
  // packets were completed.
  long write(const void* data, size_t size) override {
    std::vector<Bytes> replies;
    {
      std::lock_guard<std::mutex> g(s_->lock);
      const auto* bytes = static_cast<const uint8_t*>(data);
      s_->written.insert(s_->written.end(), bytes, bytes + size);
      s_->pending.insert(s_->pending.end(), bytes, bytes + size);
      // Single bytes (the radio wake-up "U") stand outside packets.
      while (!s_->pending.empty() && s_->pending.front() != 0xAB) s_->pending.erase(s_->pending.begin());
      // A 138-byte write yields two packets, and a packet split over two writes completes on the
      // second one. Only type 3 (byte 1) yields a command block, the 52 bytes from offset 12.
      while (s_->pending.size() >= 69) {
        Bytes packet(s_->pending.begin(), s_->pending.begin() + 69);
        s_->pending.erase(s_->pending.begin(), s_->pending.begin() + 69);
        s_->packets.push_back(packet);
        if (packet[1] != 3) continue;
        Block block;
        std::memcpy(block.data(), packet.data() + 12, 52);
        s_->commands.push_back(block);
        if (s_->responder) {
          auto more = s_->responder(block);
          replies.insert(replies.end(), more.begin(), more.end());
        }
      }
      for (const auto& r : replies) s_->to_host.insert(s_->to_host.end(), r.begin(), r.end());
    }
    s_->readable.notify_all();
    // Always reports the whole write as done, whether or not it formed a packet.
    return static_cast<long>(size);
  }
  // Returns 1 only when bytes are queued. A wake with nothing queued, or a timeout, returns 0, and
  // either one clears woken.
  int wait_readable(uint32_t ms) override {
    std::unique_lock<std::mutex> g(s_->lock);
    bool ready = nv::platform::wait_for(s_->readable, g, ms, [&] { return !s_->to_host.empty() || s_->woken; });
    s_->woken = false;
    return ready && !s_->to_host.empty() ? 1 : 0;
  }
  void wake() override {
    {
      std::lock_guard<std::mutex> g(s_->lock);
      s_->woken = true;
    }
    s_->readable.notify_all();
  }
  int set_rts(bool) override { return nv::platform::kNoModemLines; }
  int set_dtr(bool) override { return nv::platform::kNoModemLines; }
  int modem_status(uint32_t*) override { return nv::platform::kNoModemLines; }
  int purge() override { return 0; }
  const std::string& device() const override { return device_; }

 private:
  std::shared_ptr<ScriptState> s_;
  std::string device_;
};

// Strips a leading four-character "\\.\" device prefix, so "\\.\COM5" and "COM5" name the same
// port.
std::string strip_prefix(const std::string& name) {
  return name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
}

}  // namespace

// Layout: 0xAB, type 4, length 60, source big-endian at 4..7, destination at 8..11, block at
// 12..63, checksum at 64, 0xBA at 65. These frames are 66 bytes, while host packets are 69.
Bytes armband_packet(const Block& block, uint32_t source, uint32_t destination) {
  Bytes p(66, 0);
  p[0] = 0xAB;
  p[1] = 4;
  p[2] = 60;
  for (int i = 0; i < 4; ++i) {
    p[4 + i] = static_cast<uint8_t>(source >> (24 - 8 * i));
    p[8 + i] = static_cast<uint8_t>(destination >> (24 - 8 * i));
  }
  std::memcpy(p.data() + 12, block.data(), 52);
  uint8_t sum = 0;
  // The checksum is the eight-bit wrapping sum of bytes 1..63; it leaves out the start byte.
  for (int i = 1; i < 64; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  p[64] = sum;
  p[65] = 0xBA;
  return p;
}

// Clears the command bit, so a command kind of 0x87 gives a reply kind of 0x07, and then copies
// two bytes for kind 0x07 (2,3 to 46,47), kind 6 (50,51 to 2,3) or kind 3 (2,3 to 8,9). Every
// other byte is zero.
Block reply_to(const Block& command) {
  Block r{};
  r[0] = command[0] & 0x7F;
  r[1] = command[1];
  // What an armband repeats of the request: the parameter (PARAMGET at 46, PARAMSET at 2)
  // and a reminder's function and index (at 8 and 9).
  auto repeat = [&](size_t from, size_t to) {
    r[to] = command[from];
    r[to + 1] = command[from + 1];
  };
  if (r[0] == 7) repeat(2, 46);
  if (r[0] == 6) repeat(50, 2);
  if (r[0] == 3) repeat(2, 8);
  return r;
}

// The provider returns nullptr for any other name. It also refuses a second open while a port is
// live, setting the sharing-violation last error. Each successful open is counted.
ScriptedArmband::ScriptedArmband(std::string port_name) : state_(std::make_shared<ScriptState>()) {
  state_->name = port_name;
  auto s = state_;
  nv::platform::set_port_provider([s](const std::string& name) -> std::unique_ptr<nv::platform::SerialPort> {
    if (strip_prefix(name) != s->name) return nullptr;
    std::lock_guard<std::mutex> g(s->lock);
    if (s->open) {
      nv::platform::set_last_error(nv::platform::kErrSharingViolation);
      return nullptr;
    }
    s->open = true;
    ++s->opens;
    return std::make_unique<ScriptedPort>(s);
  });
}

// Clears the process-wide provider, so later opens find no device.
ScriptedArmband::~ScriptedArmband() { nv::platform::set_port_provider(nullptr); }

void ScriptedArmband::respond(Responder responder) {
  std::lock_guard<std::mutex> g(state_->lock);
  state_->responder = std::move(responder);
}

// Wraps each command's reply_to block, after fn has edited it, in one packet from source 1 to
// destination.
void ScriptedArmband::answer(std::function<void(const Block&, Block&)> fn, uint32_t destination) {
  respond([fn, destination](const Block& command) {
    Block reply = reply_to(command);
    fn(command, reply);
    return std::vector<Bytes>{armband_packet(reply, 1, destination)};
  });
}

// The bytes are queued whether or not a command was sent, and the notify wakes a reader blocked in
// wait_readable.
void ScriptedArmband::inject(const Bytes& bytes) {
  {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->to_host.insert(state_->to_host.end(), bytes.begin(), bytes.end());
  }
  state_->readable.notify_all();
}

std::vector<Bytes> ScriptedArmband::host_packets() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->packets;
}
std::vector<Block> ScriptedArmband::commands() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->commands;
}
Bytes ScriptedArmband::written() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->written;
}
int ScriptedArmband::opens() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->opens;
}
// The host has not yet taken these bytes; wait_until_read polls this.
size_t ScriptedArmband::unread() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->to_host.size();
}
bool ScriptedArmband::is_open() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->open;
}
std::vector<nv::platform::LineSettings> ScriptedArmband::settings() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->settings;
}

}  // namespace nv::test
