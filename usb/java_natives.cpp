// The Java natives of class Usb, exported for both package names the host application
// has used; each pair runs one implementation.
#include <jni.h>

#include <cstdio>
#include <string>
#include <vector>

#include "norvale/jni/conventions.h"
#include "norvale/usb.h"

namespace {

// The ports as "COM<n>" strings, or null on failure (also past kMaxPorts ports).
jobjectArray port_array(JNIEnv* env, int32_t (*list)(uint32_t, uint32_t*, uint32_t*), jint mode) {
  // nv::jni::guard is given null as its fallback result for this call.
  return nv::jni::guard(env, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    constexpr uint32_t kMaxPorts = 100;
    // count goes in as the capacity of ports and comes back as the number filled. Any nonzero
    // result from the list function yields null and no array.
    uint32_t ports[kMaxPorts] = {};
    uint32_t count = kMaxPorts;
    if (list(static_cast<uint32_t>(mode), ports, &count) != 0) return nullptr;
    std::vector<std::string> names;
    names.reserve(count);
    // Each number n becomes "COM<n>"; port 3 gives "COM3".
    for (uint32_t i = 0; i < count; ++i) names.push_back("COM" + std::to_string(ports[i]));
    return nv::jni::new_string_array(env, names);
  });
}

// Any nonzero result maps to true, not only 1.
jboolean yes(int32_t result) { return nv::jni::to_jboolean(result != 0); }

}  // namespace

// Defines one native for both classes.
#define NV_USB_NATIVE(ret, method, body)                                                                     \
  extern "C" JNIEXPORT ret JNICALL Java_com_norvale_device_usb_Usb_##method(JNIEnv* env, jobject, jint arg) { \
    (void)env;                                                                                              \
    body                                                                                                    \
  }                                                                                                         \
  extern "C" JNIEXPORT ret JNICALL Java_com_norvale_serialComm_device_usb_Usb_##method(JNIEnv* env, jobject self, \
                                                                                      jint arg) {           \
    return Java_com_norvale_device_usb_Usb_##method(env, self, arg);                                        \
  }

// Each expansion defines the com_norvale_device_usb name with the body, and a
// com_norvale_serialComm_device_usb name that forwards env, self and arg to it. The jint arg is
// cast to uint32_t for most calls. getPortType, canInstallDriver and isWizardRunning get it
// unchanged.
NV_USB_NATIVE(jobjectArray, getArmbandPorts, { return port_array(env, GetArmbandPorts, arg); })
NV_USB_NATIVE(jobjectArray, getWirelessPorts, { return port_array(env, GetWirelessPorts, arg); })
NV_USB_NATIVE(jint, getPortType, { return GetPortType(arg); })
NV_USB_NATIVE(jint, installDriver, { return InstallDriver(static_cast<uint32_t>(arg)); })
NV_USB_NATIVE(jint, removeDriver, { return RemoveDriver(static_cast<uint32_t>(arg)); })
NV_USB_NATIVE(jint, removeArmbandDriverZombie, { return RemoveArmbandDriverZombie(static_cast<uint32_t>(arg)); })
NV_USB_NATIVE(jint, removeWirelessDriverZombie, { return RemoveWirelessDriverZombie(static_cast<uint32_t>(arg)); })
NV_USB_NATIVE(jboolean, isDriverInstalled, { return yes(IsDriverInstalled(static_cast<uint32_t>(arg))); })
NV_USB_NATIVE(jboolean, isDriverLoaded, { return yes(IsDriverLoaded(static_cast<uint32_t>(arg))); })
NV_USB_NATIVE(jboolean, isArmbandDriverLoaded, { return yes(IsArmbandDriverLoaded(static_cast<uint32_t>(arg))); })
NV_USB_NATIVE(jboolean, isWirelessDriverLoaded, { return yes(IsWirelessDriverLoaded(static_cast<uint32_t>(arg))); })
NV_USB_NATIVE(jboolean, isArmbandDriverZombied, { return yes(IsArmbandDriverZombied(static_cast<uint32_t>(arg))); })
NV_USB_NATIVE(jboolean, isWirelessDriverZombied, { return yes(IsWirelessDriverZombied(static_cast<uint32_t>(arg))); })
NV_USB_NATIVE(jboolean, canInstallDriver, { return yes(CanInstallDriver(arg)); })
NV_USB_NATIVE(jboolean, isWizardRunning, { return yes(IsWizardRunning(arg)); })
