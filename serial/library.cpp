/*
 * Holds the state of one protocol library and runs its entry points. Each entry point first takes
 * a Call guard, which serializes callers on call_lock_ and refuses a nested call from the thread
 * already inside. send_command shows the usual sequence: open the port, register the progress
 * callback, run the command line into the reply buffer, copy the reply out, then unregister and
 * close in one finishing step. The reply buffer is allocated on first use as zeroed pages, and its
 * text length is found from its first NUL.
 */
#include "norvale/serial/library.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "norvale/platform/last_error.h"
#include "norvale/serial/hook_layer.h"

namespace nv::serial {

ProtocolLibrary::Call::Call(ProtocolLibrary& lib) : lib_(lib) {
  // Taking call_lock_ again on the thread that already holds it would deadlock, so that call is
  // refused with a busy error and no lock is taken.
  if (lib.caller_.load() == std::this_thread::get_id()) {
    nv::platform::set_last_error(nv::platform::kErrBusy);
    return;
  }
  // Blocks until any other thread's call ends, then records this thread as the one inside.
  lock_ = std::unique_lock<std::mutex>(lib.call_lock_);
  lib.caller_.store(std::this_thread::get_id());
}

ProtocolLibrary::Call::~Call() {
  // Only a guard that took the lock clears the owner, so a refused nested guard leaves the outer
  // call's claim in place.
  if (lock_.owns_lock()) lib_.caller_.store(std::thread::id());
}

ProtocolLibrary::ProtocolLibrary(const GenerationTraits& traits, Console console)
    : traits_(traits),
      console_(console),
      link_(traits.link, console),
      params_(traits),
      exit_process_([](int code) { std::exit(code); }) {}

ProtocolLibrary::~ProtocolLibrary() {
  // The port is closed and the hooks are cleaned up while the link and other members still exist.
  close_port();
  if (hooks_) hooks_->cleanup();
}

CommandHooks& ProtocolLibrary::hooks() {
  // Without installed hooks, a default HookLayer is made on first use and initialised with the
  // generation's module name.
  if (!hooks_) {
    hooks_ = std::make_unique<HookLayer>();
    hooks_->init(traits_.module_name);
  }
  return *hooks_;
}

void ProtocolLibrary::set_hooks(std::unique_ptr<CommandHooks> hooks) {
  // The old hooks are cleaned up before they are replaced; passing null leaves none until hooks()
  // next makes the default.
  if (hooks_) hooks_->cleanup();
  hooks_ = std::move(hooks);
  if (hooks_) hooks_->init(traits_.module_name);
}

CommandContext ProtocolLibrary::context() {
  // hooks() and armband_cache() may create their objects while this context is built.
  return CommandContext({traits_, params_, console_, link_, progress_, command_state_, armband_cache(), hooks(),
                         outcome_, exit_process_});
}

bool ProtocolLibrary::open_port(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                                uint32_t baud) {
  open_error_ = link_.open(port, {myaddr, hisaddr, medium, baud});
  // On failure the error stays in open_error_ and cache_key_ keeps its old value.
  if (open_error_ != nv::link::LinkError::None) return false;
  // "COM7", "\\.\COM7" and "com7" are one port.
  std::string key = port;
  // For example "\\.\com7" loses its prefix and is upper-cased to "COM7", the same key as "COM7".
  if (key.rfind("\\\\.\\", 0) == 0) key.erase(0, 4);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  cache_key_ = key;
  return true;
}

void ProtocolLibrary::close_port() { link_.close(); }

char* ProtocolLibrary::reply_buffer() {
  // Made once and kept for the library's lifetime.
  if (!reply_pages_) reply_pages_ = std::make_unique<nv::platform::ZeroedPages>(kReplyBufferSize);
  return reply_pages_->data();
}

size_t ProtocolLibrary::reply_length() {
  const char* buffer = reply_buffer();
  if (!buffer) return 0;
  const void* nul = std::memchr(buffer, '\0', kReplyBufferSize);
  // A buffer with no NUL at all is treated as holding kReplyBufferSize - 1 characters.
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - buffer) : kReplyBufferSize - 1;
}

CallResult ProtocolLibrary::send_command(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                                         ProgressCallback callback, const char* command, char* out,
                                         uint32_t outlen) {
  Call call(*this);
  if (!call.granted()) return {CallStatus::Reentered};
  if (!reply_buffer()) return {CallStatus::CommandFailed};
  // Entry points always open at kBaud, whatever baud the Java port holds.
  if (!open_port(port, myaddr, hisaddr, medium, kBaud)) return {CallStatus::PortNotOpened};
  register_callback(callback);
  // Every path after a successful open goes through finish, so the callback is unregistered and
  // the port closed on failure too.
  auto finish = [this](CallResult result) {
    register_callback(nullptr);
    close_port();
    return result;
  };
  // A null command counts as a failed command.
  if (!command || cui_execute(command, reply_buffer(), kReplyBufferSize) == -1)
    return finish({CallStatus::CommandFailed});
  size_t length = reply_length();
  if (length > outlen || !out) return finish({CallStatus::ReplyTooLong});
  std::memcpy(out, reply_buffer(), length);
  // The start of the reply is cleared after the copy, so a later call does not see this reply.
  std::memset(reply_buffer(), 0, kReplyClearedAfterCopy);
  out[length] = '\0';
  return finish({CallStatus::Done, static_cast<int32_t>(length)});
}

CallResult ProtocolLibrary::debug_armband(const char* port, uint32_t myaddr, uint32_t hisaddr,
                                          ProgressCallback callback) {
  Call call(*this);
  if (!call.granted()) return {CallStatus::Reentered};
  // A missing callback is refused before the port is touched.
  if (!callback) return {CallStatus::NoCallback};
  if (!open_port(port, myaddr, hisaddr, 0, kBaud)) return {CallStatus::PortNotOpened};
  register_callback(callback);
  register_callback(nullptr);
  close_port();
  return {CallStatus::CommandFailed};
}

CallResult ProtocolLibrary::debug_stream(int32_t, int32_t enable, int32_t, ProgressCallback callback) {
  Call call(*this);
  if (!call.granted()) return {CallStatus::Reentered};
  // With enable 0 or no callback, nothing is registered.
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
    // The trace is cut to size - 1 characters to leave room for its NUL; a size of 0 writes
    // nothing and still returns 0.
    size_t n = trace.size() < size - 1 ? trace.size() : size - 1;
    std::memcpy(dst, trace.data(), n);
    dst[n] = '\0';
  }
  return 0;
}

int ProtocolLibrary::exchange(uint8_t* command, uint8_t* reply, uint32_t delay_ms) {
  // Runs through a fresh context, so the exchange sees the same link, hooks and state as the
  // command handlers.
  return context().exchange(command, reply, delay_ms);
}

}  // namespace nv::serial
