#include "norvale/serial/library.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "norvale/platform/last_error.h"
#include "norvale/platform/port_name.h"
#include "norvale/serial/hook_layer.h"

namespace nv::serial {

ProtocolLibrary::Turn::Turn(ProtocolLibrary& lib) : lib_(lib) {
  if (lib.caller_.load() == std::this_thread::get_id()) {
    nv::platform::set_last_error(nv::platform::kErrBusy);
    return;
  }
  lock_ = std::unique_lock<std::mutex>(lib.call_lock_);
  lib.caller_.store(std::this_thread::get_id());
}

ProtocolLibrary::Turn::~Turn() {
  if (lock_.owns_lock()) lib_.caller_.store(std::thread::id());
}

ProtocolLibrary::ProtocolLibrary(const GenerationTraits& traits, Console console)
    : traits_(traits),
      console_(console),
      link_(traits.link, console),
      params_(traits),
      commands_(build_command_table(traits)),
      hooks_(std::make_unique<HookLayer>()),
      reply_pages_(kReplyBufferSize) {
  exit_process = [](int code) { std::exit(code); };
  hooks_->init(traits_.module_name);
}

ProtocolLibrary::~ProtocolLibrary() {
  close_port();
  hooks_->cleanup();
}

void ProtocolLibrary::set_hooks(std::unique_ptr<CommandHooks> hooks) {
  hooks_->cleanup();
  hooks_ = hooks ? std::move(hooks) : std::make_unique<HookLayer>();
  hooks_->init(traits_.module_name);
}

bool ProtocolLibrary::open_port(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                                uint32_t baud) {
  open_error_ = link_.open(port, {myaddr, hisaddr, medium, baud});
  if (open_error_ != nv::link::LinkError::None) return false;
  // "COM7", "\\.\COM7" and "com7" are one port.
  std::string key(nv::platform::strip_device_prefix(port));
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  cache_key_ = key;
  return true;
}

void ProtocolLibrary::close_port() { link_.close(); }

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
  const char* buffer = reply_pages_.data();
  const void* nul = std::memchr(buffer, '\0', kReplyBufferSize);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - buffer) : kReplyBufferSize - 1;
}

CallResult ProtocolLibrary::send_command(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                                         ProgressCallback callback, const char* command, char* out,
                                         uint32_t outlen) {
  Turn turn(*this);
  if (!turn.granted()) return {CallStatus::Reentered};
  if (!reply_pages_.data()) return {CallStatus::CommandFailed};
  if (!open_port(port, myaddr, hisaddr, medium, kBaud)) return {CallStatus::PortNotOpened};
  register_callback(callback);
  auto finish = [this](CallResult result) {
    register_callback(nullptr);
    close_port();
    return result;
  };
  if (!command || cui_execute(command, reply_buffer(), kReplyBufferSize) == -1)
    return finish({CallStatus::CommandFailed});
  size_t length = reply_length();
  if (length > outlen || !out) return finish({CallStatus::ReplyTooLong});
  std::memcpy(out, reply_buffer(), length);
  std::memset(reply_buffer(), 0, 20);
  out[length] = '\0';
  return finish({CallStatus::Done, static_cast<int32_t>(length)});
}

CallResult ProtocolLibrary::debug_armband(const char* port, uint32_t myaddr, uint32_t hisaddr,
                                          ProgressCallback callback) {
  Turn turn(*this);
  if (!turn.granted()) return {CallStatus::Reentered};
  if (!callback) return {CallStatus::NoCallback};
  if (!open_port(port, myaddr, hisaddr, 0, kBaud)) return {CallStatus::PortNotOpened};
  register_callback(callback);
  register_callback(nullptr);
  close_port();
  return {CallStatus::CommandFailed};
}

CallResult ProtocolLibrary::debug_stream(int32_t, int32_t enable, int32_t, ProgressCallback callback) {
  Turn turn(*this);
  if (!turn.granted()) return {CallStatus::Reentered};
  if (enable == 0 || !callback) return {CallStatus::CommandFailed};
  register_callback(callback);
  register_callback(nullptr);
  return {CallStatus::Done, 0};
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
  const nv::link::LinkError result = link_.exchange(command, reply, delay_ms);
  timeout_flag_ = result == nv::link::LinkError::NoReply;
  return result == nv::link::LinkError::None ? 0 : -1;
}

}  // namespace nv::serial
