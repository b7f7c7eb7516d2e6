// qlfirmware5: the one firmware entry for callers. Each call asks the USB library for the
// port's type, loads the upload library of that generation, calls the function of the same
// name with the same arguments and unloads it again, so an updated upload library is taken
// by the next call. Only getImageVersion is answered here: it needs no armband.
#include <string>

#include "norvale/diag/log.h"
#include "norvale/jni/conventions.h"
#include "norvale/platform/compiler.h"
#include "norvale/platform/last_error.h"
#include "norvale/upgrade.h"
#include "norvale/upgrade/image.h"
#include "port_dispatch.h"

namespace {

using nv::diag::loggable_name;
using nv::platform::DynamicLibrary;
using nv::platform::last_error;

// Own results of the Java natives (those of the functions are in upgrade.h).
enum : int32_t {
  kJavaNoPortName = -20,
  kJavaNoLibrary = -10,
  kJavaNoEntryPoint = -11,
};

// The upload libraries export the same functions under the same names.
using DoUpgradeFn = decltype(&doUpgrade);
using DoUpgradeExFn = decltype(&doUpgradeEx);
using DoRestartFn = decltype(&doRestart);
using DoRestartExFn = decltype(&doRestartEx);
using GetDefaultVersionFn = decltype(&getDefaultVersion);
using PerformUpgradeFn = jint(JNICALL*)(JNIEnv*, jobject, jbyteArray, jint, jstring, jint);

// The library's state: only its log, made by the first call that writes to it.
struct Firmware {
  Firmware() { log.set_name("nvupgrade.txt"); }
  nv::diag::RotatingLog log;
};

nv::diag::RotatingLog& log() {
  static Firmware state;
  return state.log;
}

// The string id of the upload library for a port type; 0 for none. Type 2 is always
// generation 24 here, whatever firmware the armband runs.
uint32_t library_for(int32_t type) {
  switch (type) {
    case NV_PORT_TYPE_GL24: return nv::dispatch::kGeneration24;
    case NV_PORT_TYPE_MIDGE: return nv::dispatch::kGeneration25;
    case NV_PORT_TYPE_VX35:
    case NV_PORT_TYPE_VX31: return nv::dispatch::kGeneration26;
    default: return 0;
  }
}

bool load_for_port(DynamicLibrary& lib, const char* port) {
  const int32_t type = nv::dispatch::port_type(port, log());
  const uint32_t id = library_for(type);
  if (!id) {
    log().log("LoadLibraryForPort(%s) unrecognized type 0x%X\n", loggable_name(port).c_str(),
              static_cast<unsigned>(type));
    return false;
  }
  if (!nv::dispatch::load_by_id(lib, id, log())) {
    log().log("LoadLibraryForPort(%s) cannot load library %s, rc=%d\n", loggable_name(port).c_str(),
              nv::dispatch::library_file_name(id).c_str(), static_cast<int>(last_error()));
    return false;
  }
  return true;
}

// How one forwarded function reports: its entry point and its two log texts.
struct Forwarding {
  const char* entry;
  const char* no_library;   // with the port name
  const char* no_entry;     // with the system error
};

constexpr Forwarding kDoUpgrade{"doUpgrade", "doUpgrade: could not load library for %s\n",
                                "doUpgrade: GetProcAddress error %d\n"};
constexpr Forwarding kDoUpgradeEx{"doUpgradeEx", "doUpgrade: could not load library for %s\n",
                                  "doUpgradeEx: GetProcAddress error %d\n"};
constexpr Forwarding kGetDefaultVersion{"getDefaultVersion", "doUpgrade: could not load library for %s\n",
                                        "getDefaultVersion: GetProcAddress error %d\n"};
constexpr Forwarding kDoRestart{"doRestart", "doRestart: could not load library for %s\n",
                                "doRestart: GetProcAddress error %d\n"};
constexpr Forwarding kDoRestartEx{"doRestartEx", "doRestartEx: could not load library for %s\n",
                                  "doRestartEx: GetProcAddress error %d\n"};

template <class Fn, class... Args>
int32_t forward(const Forwarding& how, const char* port, Args... args) {
  DynamicLibrary lib;
  if (!load_for_port(lib, port)) {
    log().log(how.no_library, loggable_name(port).c_str());
    return NV_FIRMWARE_NO_LIBRARY;
  }
  auto entry = lib.function<Fn>(how.entry);
  if (!entry) {
    log().log(how.no_entry, static_cast<int>(last_error()));
    return NV_FIRMWARE_NO_ENTRY_POINT;
  }
  return entry(args...);
}

int32_t do_restart(const char* port) { return forward<DoRestartFn>(kDoRestart, port, port); }

}  // namespace

NV_EXPORT int32_t doUpgrade(void* reserved, const uint8_t* image, uint32_t imageLength, const char* portName,
                            UpgradeProgress progress) {
  return forward<DoUpgradeFn>(kDoUpgrade, portName, reserved, image, imageLength, portName, progress);
}

NV_EXPORT int32_t doUpgradeEx(uint32_t flags, void* reserved, const uint8_t* image, uint32_t imageLength,
                              const char* portName, UpgradeProgress progress) {
  if (flags == 0) return doUpgrade(reserved, image, imageLength, portName, progress);
  return forward<DoUpgradeExFn>(kDoUpgradeEx, portName, flags, reserved, image, imageLength, portName, progress);
}

NV_EXPORT int32_t doRestart(const char* portName) { return do_restart(portName); }

NV_EXPORT int32_t doRestartEx(uint32_t flags, const char* portName) {
  if (flags == 0) return do_restart(portName);
  return forward<DoRestartExFn>(kDoRestartEx, portName, flags, portName);
}

NV_EXPORT int32_t getDefaultVersion(const char* portName, char* buffer, uint32_t* length) {
  return forward<GetDefaultVersionFn>(kGetDefaultVersion, portName, portName, buffer, length);
}

// Answered from the image itself, as the upload libraries answer it, except that a missing
// image counts as an invalid one and *length is left as it is.
NV_EXPORT int32_t getImageVersion(const uint8_t* image, uint32_t imageLength, char* buffer, uint32_t* length) {
  if (!image) return NV_IMAGE_BAD_HEADER;
  uint32_t room = length ? *length : 0;  // no length to measure against counts as no room
  return nv::upgrade::image_version(image, imageLength, buffer, &room);
}

// ---------------------------------------------------------------------------------------
// Java natives of com.norvale.common.applets.armband.FirmwareHelper3.

NV_EXPORT jint JNICALL Java_com_norvale_common_applets_armband_FirmwareHelper3_performUpgrade(
    JNIEnv* env, jobject self, jbyteArray image, jint imageLength, jstring portName, jint unused) {
  nv::jni::TextArg port(env, portName);
  if (!port) {
    log().log("performUpgrade: could not get port name.\n");
    return kJavaNoPortName;
  }
  DynamicLibrary lib;
  if (!load_for_port(lib, port.c_str())) {
    log().log("performUpgrade: could not load library for %s\n", loggable_name(port.c_str()).c_str());
    return kJavaNoLibrary;
  }
  const std::string symbol = nv::jni::native_symbol(
      "Java_com_norvale_common_applets_armband_FirmwareHelper_performUpgrade",
      nv::jni::function_argument_bytes<PerformUpgradeFn>);
  auto native = lib.function<PerformUpgradeFn>(symbol.c_str());
  if (!native) {
    log().log("performUpgrade: GetProcAddress error %d\n", static_cast<int>(last_error()));
    return kJavaNoEntryPoint;
  }
  const jint result = native(env, self, image, imageLength, portName, unused);
  port.release();
  return result;
}

NV_EXPORT jint JNICALL Java_com_norvale_common_applets_armband_FirmwareHelper3_restartArmband(JNIEnv* env, jobject,
                                                                                              jstring portName) {
  nv::jni::TextArg port(env, portName);
  if (!port) {
    log().log("restartArmband: could not get port name.\n");
    return kJavaNoPortName;
  }
  const jint result = do_restart(port.c_str());
  port.release();
  return result;
}
