/*
 * Adapts the library-wide ProtocolLibrary to a Java-style serial port. Each method first takes a
 * ProtocolLibrary::Call guard, so calls from other threads wait their turn and a nested call from
 * the same thread is refused. Addresses, medium and baud are stored here and handed to the link
 * only when open runs. write_line runs one command line and leaves its reply text in the library's
 * reply buffer. count_reply then records that text's length, and take_reply delivers exactly that
 * many bytes and clears the start of the buffer, so take_reply depends on an earlier count_reply.
 */
#include "norvale/serial/java_host_port.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "norvale/link/link.h"
#include "norvale/platform/clock.h"

namespace nv::serial {

bool JavaHostPort::open(const char* port) {
  ProtocolLibrary::Call call(lib_);
  if (!call.granted()) return false;
  // The stored addresses, medium and baud are applied only here, so set_medium or set_baud after
  // an open takes effect at the next open.
  lib_.open_port(port, my_address_, his_address_, medium_, static_cast<uint32_t>(baud_.load()));
  // Success is read back from the library's port state rather than from the result of open_port.
  return lib_.port_open();
}

void JavaHostPort::close() {
  ProtocolLibrary::Call call(lib_);
  if (call.granted() && lib_.port_open()) lib_.close_port();
}

// The values are stored even when the guard is refused and the result is always true; they reach
// the packet layer at once only when the guard is granted.
bool JavaHostPort::set_addresses(uint32_t host, uint32_t armband) {
  my_address_ = host;
  his_address_ = armband;
  ProtocolLibrary::Call call(lib_);
  if (call.granted()) lib_.packets().set_address(host, armband);
  return true;
}

bool JavaHostPort::set_medium(int32_t medium) {
  // Only media 0 and 1 are accepted; the value is kept for the next open.
  if (medium != 0 && medium != 1) return false;
  medium_ = medium;
  return true;
}

bool JavaHostPort::set_promiscuous(bool on) {
  ProtocolLibrary::Call call(lib_);
  return call.granted() && lib_.packets().set_promiscuous(on) == 0;
}

bool JavaHostPort::timed_out() {
  ProtocolLibrary::Call call(lib_);
  return call.granted() && lib_.timeout_flag();
}

bool JavaHostPort::write_line(std::span<const uint8_t> bytes, int32_t length,
                              std::function<void(int32_t percent)> progress) {
  // A length of zero or less sends an empty line; the clamp keeps the copy inside both the stack
  // line and the caller's bytes.
  size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  n = std::min({n, kMaxLine, bytes.size()});
  char line[kMaxLine + 1];
  if (n) std::memcpy(line, bytes.data(), n);
  // At most two trailing CR or LF characters are dropped, so "get led\r\n" becomes "get led".
  for (int i = 0; i < 2 && n && (line[n - 1] == '\r' || line[n - 1] == '\n'); ++i) --n;
  line[n] = '\0';

  ProtocolLibrary::Call call(lib_);
  if (!call.granted()) return false;
  const bool with_progress = static_cast<bool>(progress);
  // The progress sink is installed for this line only and removed after it, so a later plain write
  // reports to nothing.
  if (with_progress) {
    lib_.set_java_progress(std::move(progress));
    lib_.progress_range(0, 100);
  }
  const bool ok = lib_.port_open() && lib_.cui_execute(line, lib_.reply_buffer(), ProtocolLibrary::kReplyBufferSize) != -1;
  if (with_progress) lib_.set_java_progress(nullptr);
  return ok;
}

size_t JavaHostPort::count_reply() {
  ProtocolLibrary::Call call(lib_);
  if (!call.granted()) return 0;
  counted_ = lib_.reply_length();
  return counted_;
}

void JavaHostPort::take_reply(const std::function<void(std::span<const uint8_t> reply)>& deliver) {
  ProtocolLibrary::Call call(lib_);
  if (!call.granted()) return;
  char* reply = lib_.reply_buffer();
  if (!reply) return;
  // The length stored by the last count_reply, capped at the buffer size.
  const size_t length = std::min(counted_.load(), ProtocolLibrary::kReplyBufferSize);
  if (lib_.port_open() && length) deliver({reinterpret_cast<const uint8_t*>(reply), length});
  // The start of the buffer is cleared even when nothing was delivered, so the next count sees no
  // old text.
  std::memset(reply, 0, ProtocolLibrary::kReplyClearedAfterCopy);
}

std::string JavaHostPort::listen() {
  ProtocolLibrary::Call call(lib_);
  if (!call.granted()) return {};
  char* reply = lib_.reply_buffer();
  if (!reply) return {};
  // Only the text in use needs clearing: nothing past its NUL is ever read, and clearing
  // all of the area would make every page of it resident.
  std::memset(reply, 0, std::min(lib_.reply_length() + 1, ProtocolLibrary::kReplyBufferSize));
  uint8_t block[nv::link::kBlockSize] = {};
  // A failed receive pauses kListenPauseMs before the next try; a block that fails conversion is
  // retried at once and logged with its attempt number.
  for (int attempt = 1; attempt <= kListenTries; ++attempt) {
    if (lib_.packets().packet_recvfrom(block, sizeof block) >= 0) {
      if (const uint8_t* host_order = nv::link::crb_ntoh(block)) {
        lib_.crb_dump(host_order, reply, ProtocolLibrary::kReplyBufferSize);
        break;
      }
      std::fprintf(lib_.console().out, "%6d crb_ntoh() failed\n", attempt);
    } else {
      nv::platform::sleep_ms(kListenPauseMs);
    }
  }
  // If no block was traced, the first byte cleared above makes this an empty string.
  return std::string(reply, lib_.reply_length());
}

}  // namespace nv::serial
