// qlcomm5: one stable library for text commands, whatever the armband's generation. Every
// call asks the USB library for the port's type, loads the protocol library of that
// generation, forwards the call with its arguments unchanged and unloads it again. The
// Java natives keep the chosen library loaded from the first call after initPortName.
#include <cstring>
#include <string>

#include "norvale/armband.h"
#include "norvale/diag/log.h"
#include "norvale/jni/conventions.h"
#include "norvale/platform/compiler.h"
#include "norvale/platform/last_error.h"
#include "norvale/serial/java_port.h"
#include "port_dispatch.h"

namespace {

using nv::diag::loggable_name;
using nv::platform::DynamicLibrary;
using nv::platform::last_error;

// Type-2 armbands whose address reaches this are served by generation 25.
constexpr int32_t kGeneration25Addresses = 100000000;
constexpr size_t kMaxPortName = 49;

// The library's state, made by the first call that needs it and dropped when the library
// is unloaded (which unloads the cached generation library too).
struct Comm {
  Comm() { log.set_name("nvcomm.txt"); }
  nv::diag::RotatingLog log;
  // The Java natives' port and the generation library chosen for it.
  char port_name[kMaxPortName + 1] = {};
  DynamicLibrary cached;
};

Comm& comm() {
  static Comm state;
  return state;
}

// The string id of the protocol library for a port type; 0 for none. `version` is the
// armband address of the call, read as a signed number.
uint32_t library_for(int32_t type, int32_t version) {
  switch (type) {
    case NV_PORT_TYPE_GL24:
      return version >= kGeneration25Addresses ? nv::dispatch::kGeneration25 : nv::dispatch::kGeneration24;
    case NV_PORT_TYPE_MIDGE: return nv::dispatch::kGeneration25;
    case NV_PORT_TYPE_VX35:
    case NV_PORT_TYPE_VX31: return nv::dispatch::kGeneration26;
    default: return 0;
  }
}

bool load_for_port(DynamicLibrary& lib, const char* port, int32_t version) {
  Comm& c = comm();
  const int32_t type = nv::dispatch::port_type(port, c.log);
  const uint32_t id = library_for(type, version);
  if (!id) {
    c.log.log("LoadLibraryForPort(%s,%d) unrecognized type 0x%X\n", loggable_name(port).c_str(), version,
              static_cast<unsigned>(type));
    return false;
  }
  if (!nv::dispatch::load_by_id(lib, id, c.log)) {
    c.log.log("LoadLibraryForPort(%s, %d) cannot load library %s, rc=%d\n", loggable_name(port).c_str(), version,
              nv::dispatch::library_file_name(id).c_str(), static_cast<int>(last_error()));
    return false;
  }
  return true;
}

// DebugStream names no port: its first argument is the type, with no address to look at.
bool load_for_type(DynamicLibrary& lib, int32_t type) {
  Comm& c = comm();
  const uint32_t id = library_for(type, -1);
  if (!id) {
    c.log.log("LoadLibraryForType(0x%X) unrecognized type.\n", static_cast<unsigned>(type));
    return false;
  }
  if (!nv::dispatch::load_by_id(lib, id, c.log)) {
    c.log.log("LoadLibraryForType(0x%X) cannot load library %s, rc=%d.\n", static_cast<unsigned>(type),
              nv::dispatch::library_file_name(id).c_str(), static_cast<int>(last_error()));
    return false;
  }
  return true;
}

// Calls the entry point `name` of the loaded library with the caller's arguments; the
// library is unloaded when `lib` goes.
template <class Fn, class... Args>
int32_t call_entry(DynamicLibrary& lib, const char* name, Args... args) {
  auto entry = lib.function<Fn>(name);
  if (!entry) {
    comm().log.log("%s: GetProcAddress error %d\n", name, static_cast<int>(last_error()));
    return NV_CMD_NO_LIBRARY;
  }
  return entry(args...);
}

}  // namespace

NV_EXPORT int32_t SendCommand(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                              ProgressCallback callback, const char* command, char* out, uint32_t outlen) {
  DynamicLibrary lib;
  if (!load_for_port(lib, port, static_cast<int32_t>(hisaddr))) return NV_CMD_NO_LIBRARY;
  return call_entry<decltype(&SendCommand)>(lib, "SendCommand", port, myaddr, hisaddr, medium, callback, command,
                                            out, outlen);
}

NV_EXPORT int32_t SendCommands(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                               ProgressCallback callback, CommandList* list) {
  DynamicLibrary lib;
  if (!load_for_port(lib, port, static_cast<int32_t>(hisaddr))) return NV_CMD_NO_LIBRARY;
  return call_entry<decltype(&SendCommands)>(lib, "SendCommands", port, myaddr, hisaddr, medium, callback, list);
}

NV_EXPORT int32_t DebugArmband(const char* port, uint32_t myaddr, uint32_t hisaddr, ProgressCallback callback) {
  DynamicLibrary lib;
  if (!load_for_port(lib, port, static_cast<int32_t>(hisaddr))) return NV_CMD_NO_LIBRARY;
  return call_entry<decltype(&DebugArmband)>(lib, "DebugArmband", port, myaddr, hisaddr, callback);
}

NV_EXPORT int32_t DebugStream(int32_t type, int32_t enable, int32_t third, ProgressCallback callback) {
  DynamicLibrary lib;
  if (!load_for_type(lib, type)) return NV_CMD_NO_LIBRARY;
  return call_entry<decltype(&DebugStream)>(lib, "DebugStream", type, enable, third, callback);
}

// ---------------------------------------------------------------------------------------
// Java natives of com.norvale.device.serial.SerialPort3, each also exported for
// com.norvale.serialComm.device.serial.SerialPort, forwarded to the generation library's
// com.norvale.device.serial.SerialPort.

namespace {

// The generation library's native `method`, typed as its declaration, or null after the
// log line. `report_as` names the method in the log texts.
template <class Fn>
Fn generation_native(const char* method, const char* report_as) {
  Comm& c = comm();
  if (!c.cached.loaded() && c.port_name[0]) {
    // Without an address to look at, a type-2 port is served by generation 24.
    if (!load_for_port(c.cached, c.port_name, -1)) c.cached.unload();
  }
  if (!c.cached.loaded()) {
    c.log.log("%s: library not loaded\n", report_as);
    return nullptr;
  }
  const std::string jni_name = std::string("Java_com_norvale_device_serial_SerialPort_") + method;
  const std::string symbol = nv::jni::native_symbol(jni_name, nv::jni::function_argument_bytes<Fn>);
  auto native = c.cached.function<Fn>(symbol.c_str());
  if (!native) c.log.log("%s: GetProcAddress error %d\n", report_as, static_cast<int>(last_error()));
  return native;
}

template <class Fn, class... Args>
auto forward_native(const char* method, const char* report_as, JNIEnv* env, jobject self, Args... args) {
  using Result = decltype(std::declval<Fn>()(env, self, args...));
  Fn native = generation_native<Fn>(method, report_as);
  if (!native) return Result{};
  return native(env, self, args...);
}

jboolean init_port_name(JNIEnv* env, jstring name) {
  Comm& c = comm();
  c.cached.unload();
  c.port_name[0] = '\0';
  nv::jni::TextArg text(env, name);
  if (!text) {
    c.log.log("initPortName: could not get port name\n");
    return JNI_FALSE;
  }
  const std::string_view view = text.view();
  if (view.size() > kMaxPortName) {
    c.log.log("initPortName: name too long\n");
    return JNI_FALSE;
  }
  std::memcpy(c.port_name, view.data(), view.size());
  c.port_name[view.size()] = '\0';
  return JNI_TRUE;
}

jboolean open_port(JNIEnv* env, jobject self) {
  using Fn = decltype(&Java_com_norvale_device_serial_SerialPort_open);
  Fn native = generation_native<Fn>("open", "open");
  if (!native) return JNI_FALSE;
  jstring name = nv::jni::new_string(env, comm().port_name);
  jboolean result = native(env, self, name);
  if (name) env->DeleteLocalRef(name);
  return result;
}

}  // namespace

#define NV_DECL(method) decltype(&Java_com_norvale_device_serial_SerialPort_##method)
#define NV_SERIALPORT3(result, method, params, body)                                                   \
  NV_EXPORT result JNICALL Java_com_norvale_device_serial_SerialPort3_##method params body            \
  NV_EXPORT result JNICALL Java_com_norvale_serialComm_device_serial_SerialPort_##method params body

NV_SERIALPORT3(jboolean, initPortName, (JNIEnv* env, jobject, jstring name), { return init_port_name(env, name); })
NV_SERIALPORT3(jboolean, open, (JNIEnv* env, jobject self), { return open_port(env, self); })
NV_SERIALPORT3(jboolean, close, (JNIEnv* env, jobject self),
               { return forward_native<NV_DECL(close)>("close", "close", env, self); })
NV_SERIALPORT3(jint, getBaudRate, (JNIEnv* env, jobject self),
               { return forward_native<NV_DECL(getBaudRate)>("getBaudRate", "getBaudRate", env, self); })
NV_SERIALPORT3(jboolean, isTimeout, (JNIEnv* env, jobject self),
               { return forward_native<NV_DECL(isTimeout)>("isTimeout", "isTimeout", env, self); })
NV_SERIALPORT3(jbyteArray, listen, (JNIEnv* env, jobject self),
               { return forward_native<NV_DECL(listen)>("listen", "listen", env, self); })
NV_SERIALPORT3(jint, getBytesRead, (JNIEnv* env, jobject self),
               { return forward_native<NV_DECL(getBytesRead)>("getBytesRead", "getBytesRead", env, self); })
NV_SERIALPORT3(jbyteArray, readBytes, (JNIEnv* env, jobject self, jint length),
               { return forward_native<NV_DECL(readBytes)>("readBytes", "readBytes", env, self, length); })
NV_SERIALPORT3(jint, setBaudRate, (JNIEnv* env, jobject self, jint rate),
               { return forward_native<NV_DECL(setBaudRate)>("setBaudRate", "setBaudRate", env, self, rate); })
NV_SERIALPORT3(jboolean, setEncoding, (JNIEnv* env, jobject self, jint encoding),
               { return forward_native<NV_DECL(setEncoding)>("setEncoding", "setEncoding", env, self, encoding); })
NV_SERIALPORT3(jboolean, setMedium, (JNIEnv* env, jobject self, jint medium),
               { return forward_native<NV_DECL(setMedium)>("setMedium", "setMedium", env, self, medium); })
NV_SERIALPORT3(jboolean, setPromiscuous, (JNIEnv* env, jobject self, jboolean on),
               { return forward_native<NV_DECL(setPromiscuous)>("setPromiscuous", "setPromiscuous", env, self, on); })
NV_SERIALPORT3(jboolean, writeBytes, (JNIEnv* env, jobject self, jbyteArray line, jint length),
               { return forward_native<NV_DECL(writeBytes)>("writeBytes", "writeBytes", env, self, line, length); })
// Reports its failures with the writeBytes texts.
NV_SERIALPORT3(jboolean, writeBytesWithProgress, (JNIEnv* env, jobject self, jbyteArray line, jint length), {
  return forward_native<NV_DECL(writeBytesWithProgress)>("writeBytesWithProgress", "writeBytes", env, self, line,
                                                         length);
})
NV_SERIALPORT3(jboolean, setAddr, (JNIEnv* env, jobject self, jint my_address, jint his_address), {
  return forward_native<NV_DECL(setAddr)>("setAddr", "setAddr", env, self, my_address, his_address);
})
