// The SerialPort natives of the protocol library: the Java side of JavaHostPort, over the
// same library-wide instance as the exported functions. Here only arguments and results
// cross between the VM and the port.
#include <algorithm>
#include <atomic>

#include "exported.h"
#include "norvale/jni/conventions.h"
#include "norvale/serial/java_host_port.h"
#include "norvale/serial/java_port.h"

namespace {

using nv::serial::JavaHostPort;

struct SerialPortNatives {
  JavaHostPort port{nv::serial::exported_library()};
  std::atomic<JavaVM*> vm{nullptr};  // saved by every open, for progress from a lower layer
};

// Made with the library, on the first call.
SerialPortNatives& natives() {
  static SerialPortNatives instance;
  return instance;
}

JavaHostPort& port() { return natives().port; }

// Runs the line in the Java array; a null array runs nothing.
bool write_line(JNIEnv* env, jbyteArray array, jint length, std::function<void(int32_t)> progress = {}) {
  nv::jni::ByteArrayArg bytes(env, array);
  if (!bytes) return false;
  const bool ok = port().write_line(bytes.bytes(), length, std::move(progress));
  bytes.release();
  return ok;
}

}  // namespace

NV_SERIALPORT_NATIVE(jboolean, open)(JNIEnv* env, jobject, jstring name) {
  natives().vm = nv::jni::java_vm_of(env);
  nv::jni::TextArg text(env, name);
  if (!text) return JNI_FALSE;
  const bool open = port().open(text.c_str());
  text.release();
  return nv::jni::to_jboolean(open);
}

NV_SERIALPORT_NATIVE(jboolean, close)(JNIEnv*, jobject) {
  port().close();
  return JNI_TRUE;
}

NV_SERIALPORT_NATIVE(jint, getBaudRate)(JNIEnv*, jobject) { return port().baud(); }

NV_SERIALPORT_NATIVE(jint, setBaudRate)(JNIEnv*, jobject, jint rate) {
  port().set_baud(rate);
  return rate;
}

NV_SERIALPORT_NATIVE(jboolean, setAddr)(JNIEnv*, jobject, jint my_address, jint his_address) {
  return nv::jni::to_jboolean(
      port().set_addresses(static_cast<uint32_t>(my_address), static_cast<uint32_t>(his_address)));
}

NV_SERIALPORT_NATIVE(jboolean, setMedium)(JNIEnv*, jobject, jint medium) {
  return nv::jni::to_jboolean(port().set_medium(medium));
}

NV_SERIALPORT_NATIVE(jboolean, setEncoding)(JNIEnv*, jobject, jint) { return JNI_TRUE; }

NV_SERIALPORT_NATIVE(jboolean, setPromiscuous)(JNIEnv*, jobject, jboolean on) {
  return nv::jni::to_jboolean(port().set_promiscuous(nv::jni::from_jboolean(on)));
}

NV_SERIALPORT_NATIVE(jboolean, isTimeout)(JNIEnv*, jobject) { return nv::jni::to_jboolean(port().timed_out()); }

NV_SERIALPORT_NATIVE(jboolean, writeBytes)(JNIEnv* env, jobject, jbyteArray line, jint length) {
  return nv::jni::to_jboolean(write_line(env, line, length));
}

NV_SERIALPORT_NATIVE(jboolean, writeBytesWithProgress)(JNIEnv* env, jobject self, jbyteArray line, jint length) {
  // Held for this line only: the object's global reference and the environment it caches.
  nv::jni::DeferredProgress progress;
  std::function<void(int32_t)> sink;
  if (progress.begin(env, self, natives().vm)) sink = [&progress](int32_t percent) { progress.report(percent); };
  const bool ok = write_line(env, line, length, std::move(sink));
  progress.end();
  return nv::jni::to_jboolean(ok);
}

NV_SERIALPORT_NATIVE(jint, getBytesRead)(JNIEnv*, jobject) { return static_cast<jint>(port().count_reply()); }

NV_SERIALPORT_NATIVE(jbyteArray, readBytes)(JNIEnv* env, jobject, jint) {
  const size_t length = port().counted_reply();
  jbyteArray array = nv::jni::new_zeroed_byte_array(env, static_cast<jsize>(std::max<size_t>(length, 1)));
  port().take_reply([&](std::span<const uint8_t> reply) {
    if (array) nv::jni::copy_into(env, array, reply);
  });
  return array;
}

NV_SERIALPORT_NATIVE(jbyteArray, listen)(JNIEnv* env, jobject) {
  const std::string trace = port().listen();
  if (trace.empty()) return nullptr;
  return nv::jni::new_byte_array(env, trace.data(), trace.size());
}
