#include "library.h"

#include <cstdlib>
#include <cstring>

#include "norvale/platform/clock.h"

namespace nv::serial {

using nv::platform::sleep_ms;

ProtocolLibrary::ProtocolLibrary(const GenerationTraits& traits, Console console)
    : traits_(traits),
      console_(console),
      packets_(traits, console),
      params_(traits),
      commands_(build_command_table(traits)),
      hooks_(std::make_unique<CommandHooks>()),
      // Zeroed pages cost nothing until a long reply touches them.
      reply_buffer_(static_cast<char*>(std::calloc(kReplyBufferSize, 1)), std::free) {
  exit_process = [](int code) { std::exit(code); };
  hooks_->init(traits_.module_name);
}

ProtocolLibrary::~ProtocolLibrary() {
  close_port();
  hooks_->cleanup();
}

void ProtocolLibrary::set_hooks(std::unique_ptr<CommandHooks> hooks) {
  hooks_->cleanup();
  hooks_ = hooks ? std::move(hooks) : std::make_unique<CommandHooks>();
  hooks_->init(traits_.module_name);
}

bool ProtocolLibrary::open_port(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                                uint32_t baud) {
  if (port_open_) return true;
  if (!port || std::strlen(port) > kMaxPortName) return false;
  std::string device = port[0] == '\\' ? std::string(port) : std::string("\\\\.\\") + port;
  packets_.select(PacketLayer::kRadioIndex);
  packets_.set_address(myaddr, hisaddr);
  if (medium == 0 || medium == 1) packets_.set_mode(medium);
  port_open_ = packets_.open(device, baud) == 0;
  return port_open_;
}

void ProtocolLibrary::close_port() {
  if (!port_open_) return;
  packets_.close();
  port_open_ = false;
}

void ProtocolLibrary::register_callback(ProgressCallback callback) {
  callback_ = callback;
  sink_set_ = callback != nullptr;
  progress_low_ = 0;
  progress_high_ = 100;
}

void ProtocolLibrary::progress_range(int32_t low, int32_t high) {
  progress_low_ = low;
  progress_high_ = high;
}

int ProtocolLibrary::progress_report(int32_t done, int32_t percent, const char* text, int32_t reserved) {
  if (!sink_set_ && !java_progress) return 0;
  int32_t scaled = progress_low_ + (progress_high_ - progress_low_) * percent / 100;
  if (java_progress) java_progress(scaled);
  return callback_ ? callback_(done, scaled, text, reserved) : 0;
}

size_t ProtocolLibrary::reply_length() const {
  const char* buffer = reply_buffer_.get();
  const void* nul = std::memchr(buffer, '\0', kReplyBufferSize);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - buffer) : kReplyBufferSize - 1;
}

int32_t ProtocolLibrary::send_command(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                                      ProgressCallback callback, const char* command, char* out,
                                      uint32_t outlen) {
  if (!reply_buffer_) return -1;
  if (!open_port(port, myaddr, hisaddr, medium, kBaud)) return -2;
  register_callback(callback);
  auto finish = [this](int32_t result) {
    register_callback(nullptr);
    close_port();
    return result;
  };
  if (!command || cui_execute(command, reply_buffer(), kReplyBufferSize) == -1) return finish(-1);
  size_t length = reply_length();
  if (length > outlen) return finish(-4);
  if (!out) return finish(-4);
  std::memcpy(out, reply_buffer(), length);
  std::memset(reply_buffer(), 0, 20);
  out[length] = '\0';
  return finish(static_cast<int32_t>(length));
}

int32_t ProtocolLibrary::debug_armband(const char* port, uint32_t myaddr, uint32_t hisaddr,
                                       ProgressCallback callback) {
  if (!callback) return -3;
  if (!open_port(port, myaddr, hisaddr, 0, kBaud)) return -2;
  register_callback(callback);
  register_callback(nullptr);
  close_port();
  return -1;
}

int32_t ProtocolLibrary::debug_stream(int32_t, int32_t enable, int32_t, ProgressCallback callback) {
  if (enable == 0 || !callback) return -1;
  register_callback(callback);
  register_callback(nullptr);
  return 0;
}

int ProtocolLibrary::crb_dump(const uint8_t* block, char* dst, size_t size) {
  if (!block) {
    std::fprintf(console_.out, "crb_dump: NULL crbp\r\n");
    return -1;
  }
  std::string trace = crb_trace(block, traits_);
  if (!dst) {
    std::fputs(trace.c_str(), console_.out);
  } else if (size) {
    size_t n = trace.size() < size - 1 ? trace.size() : size - 1;
    std::memcpy(dst, trace.data(), n);
    dst[n] = '\0';
  }
  return 0;
}

int ProtocolLibrary::exchange(uint8_t* command, uint8_t* reply, uint32_t delay_ms) {
  timeout_flag_ = false;
  const uint8_t expected_code = command[0] & 0x7F;
  for (int attempt = 0; attempt < traits_.exchange_attempts; ++attempt) {
    id_ = static_cast<uint8_t>(id_ + 1);
    command[1] = id_;
    if (packets_.packet_sendto(command, kBlockSize) < 0) return -1;
    sleep_ms(5);
    if (delay_ms) sleep_ms(delay_ms);
    std::memset(reply, 0, kBlockSize);
    int failed = 0;
    // Unmatched blocks do not count as failed receives; the deadline keeps an armband
    // that only ever sends other blocks from holding the caller forever.
    const uint64_t deadline = nv::platform::tick_ms() +
                              2ull * traits_.exchange_receives * (RadioMedium::kReceiveWaitMs + 10);
    while (failed < traits_.exchange_receives && nv::platform::tick_ms() < deadline) {
      if (packets_.packet_recvfrom(reply, kBlockSize) < 0) {
        sleep_ms(10);
        ++failed;
        continue;
      }
      if (reply[0] == expected_code && reply[1] == id_) return 0;
      // A late reply to an earlier command: trace it and keep waiting.
      std::fprintf(console_.err, "cmd: cd/id 0x%x/%d\r\n", command[0], command[1]);
      std::fprintf(console_.err, "rep: cd/id 0x%x/%d\r\n", reply[0], reply[1]);
      std::fflush(console_.err);
    }
  }
  timeout_flag_ = true;
  return -1;
}

}  // namespace nv::serial
