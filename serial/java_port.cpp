// The SerialPort natives of the protocol library. They share the library-wide state of the
// exported functions (the link, reply_buffer) and keep a few host-side settings of their
// own from load to unload.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "norvale/jni/conventions.h"
#include "norvale/link/link.h"
#include "norvale/platform/clock.h"
#include "norvale/serial/java_port.h"
#include "norvale/serial/library.h"

namespace {

using nv::serial::ProtocolLibrary;

constexpr size_t kMaxLine = 512;
constexpr int kListenTries = 5;
constexpr uint32_t kListenPauseMs = 5;
constexpr size_t kReplyClearedByRead = 20;

struct HostSettings {
  jint baud = static_cast<jint>(ProtocolLibrary::kBaud);
  uint32_t my_address = 0;   // 0 keeps what the packet layer holds
  uint32_t his_address = 0;
  int32_t medium = 0;        // cradle
  JavaVM* vm = nullptr;      // saved by every open, for progress from a lower layer
  size_t reply_length = 0;   // counted by the last getBytesRead
  nv::jni::DeferredProgress progress;
};

HostSettings& host() {
  static HostSettings settings;
  return settings;
}

ProtocolLibrary& lib() { return nv::serial::exported_library(); }

// Runs the line in the Java array (at most kMaxLine bytes of it, without its line end) when
// the port is open; reply in reply_buffer. A null array runs nothing.
bool run_line(JNIEnv* env, jbyteArray array, jint length) {
  nv::jni::ByteArrayArg bytes(env, array);
  if (!bytes) return false;
  size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  n = std::min({n, kMaxLine, bytes.size()});
  char line[kMaxLine + 1];
  if (n) std::memcpy(line, bytes.data(), n);
  for (int i = 0; i < 2 && n && (line[n - 1] == '\r' || line[n - 1] == '\n'); ++i) --n;
  line[n] = '\0';
  bool ok = false;
  if (lib().port_open()) ok = lib().cui_execute(line, lib().reply_buffer(), ProtocolLibrary::kReplyBufferSize) != -1;
  bytes.release();
  return ok;
}

size_t reply_text_length() {
  const char* buffer = lib().reply_buffer();
  return strnlen(buffer, ProtocolLibrary::kReplyBufferSize);
}

}  // namespace

NV_SERIALPORT_NATIVE(jboolean, open)(JNIEnv* env, jobject, jstring port) {
  HostSettings& s = host();
  s.vm = nv::jni::java_vm_of(env);
  nv::jni::TextArg name(env, port);
  if (!name) return JNI_FALSE;
  lib().open_port(name.c_str(), s.my_address, s.his_address, s.medium, static_cast<uint32_t>(s.baud));
  name.release();
  return nv::jni::to_jboolean(lib().port_open());
}

NV_SERIALPORT_NATIVE(jboolean, close)(JNIEnv*, jobject) {
  if (lib().port_open()) lib().close_port();
  return JNI_TRUE;
}

NV_SERIALPORT_NATIVE(jint, getBaudRate)(JNIEnv*, jobject) { return host().baud; }

NV_SERIALPORT_NATIVE(jint, setBaudRate)(JNIEnv*, jobject, jint rate) {
  host().baud = rate;
  return rate;
}

NV_SERIALPORT_NATIVE(jboolean, setAddr)(JNIEnv*, jobject, jint my_address, jint his_address) {
  HostSettings& s = host();
  s.my_address = static_cast<uint32_t>(my_address);
  s.his_address = static_cast<uint32_t>(his_address);
  lib().packets().set_address(s.my_address, s.his_address);
  return JNI_TRUE;
}

NV_SERIALPORT_NATIVE(jboolean, setMedium)(JNIEnv*, jobject, jint medium) {
  if (medium != 0 && medium != 1) return JNI_FALSE;
  host().medium = medium;
  return JNI_TRUE;
}

NV_SERIALPORT_NATIVE(jboolean, setEncoding)(JNIEnv*, jobject, jint) { return JNI_TRUE; }

NV_SERIALPORT_NATIVE(jboolean, setPromiscuous)(JNIEnv*, jobject, jboolean on) {
  return nv::jni::to_jboolean(lib().packets().set_promiscuous(nv::jni::from_jboolean(on)) == 0);
}

NV_SERIALPORT_NATIVE(jboolean, isTimeout)(JNIEnv*, jobject) { return nv::jni::to_jboolean(lib().timeout_flag()); }

NV_SERIALPORT_NATIVE(jboolean, writeBytes)(JNIEnv* env, jobject, jbyteArray line, jint length) {
  return nv::jni::to_jboolean(run_line(env, line, length));
}

NV_SERIALPORT_NATIVE(jboolean, writeBytesWithProgress)(JNIEnv* env, jobject self, jbyteArray line, jint length) {
  HostSettings& s = host();
  if (s.progress.begin(env, self, s.vm)) {
    lib().java_progress = [&s](int32_t percent) { s.progress.report(percent); };
  }
  lib().progress_range(0, 100);
  bool ok = run_line(env, line, length);
  lib().java_progress = nullptr;
  s.progress.end();
  return nv::jni::to_jboolean(ok);
}

NV_SERIALPORT_NATIVE(jint, getBytesRead)(JNIEnv*, jobject) {
  host().reply_length = reply_text_length();
  return static_cast<jint>(host().reply_length);
}

NV_SERIALPORT_NATIVE(jbyteArray, readBytes)(JNIEnv* env, jobject, jint) {
  const size_t length = host().reply_length;
  jbyteArray array = nv::jni::new_zeroed_byte_array(env, static_cast<jsize>(std::max<size_t>(length, 1)));
  if (array && lib().port_open() && length)
    nv::jni::copy_into(env, array, {reinterpret_cast<const uint8_t*>(lib().reply_buffer()), length});
  std::memset(lib().reply_buffer(), 0, kReplyClearedByRead);
  return array;
}

NV_SERIALPORT_NATIVE(jbyteArray, listen)(JNIEnv* env, jobject) {
  char* reply = lib().reply_buffer();
  // Only the text in use needs clearing: nothing past its NUL is ever read, and clearing
  // all of the buffer would make every page of it resident.
  std::memset(reply, 0, std::min(reply_text_length() + 1, ProtocolLibrary::kReplyBufferSize));
  uint8_t block[nv::link::kBlockSize] = {};
  for (int attempt = 1; attempt <= kListenTries; ++attempt) {
    if (lib().packets().packet_recvfrom(block, sizeof block) >= 0) {
      if (const uint8_t* host_order = nv::link::crb_ntoh(block)) {
        lib().crb_dump(host_order, reply, ProtocolLibrary::kReplyBufferSize);
        break;
      }
      std::fprintf(lib().console().out, "%6d crb_ntoh() failed\n", attempt);
    } else {
      nv::platform::sleep_ms(kListenPauseMs);
    }
  }
  const size_t length = reply_text_length();
  if (!length) return nullptr;
  return nv::jni::new_byte_array(env, reply, length);
}
