// Small libraries with the exported names of qlcomm5, qlfirmware5 and qlusb5, built into
// folders of their own, for testing how the bindings load, resolve and report. Built with
// NVTEST_PARTIAL they lack the optional Ex entry points and one required USB entry.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "norvale/armband.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

// qlcomm5: "echo <text>" answers the text, "empty" answers nothing, "fail <n>" fails with n.
EXPORT int32_t SendCommand(const char*, uint32_t myaddr, uint32_t hisaddr, int32_t medium, ProgressCallback,
                           const char* command, char* out, uint32_t outlen) {
  if (myaddr != 14 || hisaddr != 0xFFFFFFFF || medium != 0) return -3;
  if (std::strncmp(command, "fail ", 5) == 0) return static_cast<int32_t>(std::strtol(command + 5, nullptr, 10));
  const char* text = std::strncmp(command, "echo ", 5) == 0 ? command + 5 : "";
  size_t n = std::strlen(text);
  if (n > outlen) return -4;
  std::memcpy(out, text, n);
  out[n] = '\0';  // the library writes its end mark one past the reply
  return static_cast<int32_t>(n);
}
EXPORT int32_t SendCommands(const char*, uint32_t, uint32_t, int32_t, ProgressCallback, CommandList* list) {
  return list ? list->count : -1;
}
EXPORT int32_t DebugArmband(const char*, uint32_t, uint32_t, ProgressCallback) { return -1; }
EXPORT int32_t DebugStream(int32_t, int32_t, int32_t, ProgressCallback) { return -1; }

// qlfirmware5: the image's first byte is the result; progress 0, 50, 100.
typedef void (*UpgradeProgress)(int32_t percent);
EXPORT int32_t doUpgrade(void*, const uint8_t* image, uint32_t length, const char*, UpgradeProgress progress) {
  if (progress)
    for (int p : {0, 50, 100}) progress(p);
  return length ? static_cast<int8_t>(image[0]) : -1;
}
EXPORT int32_t doRestart(const char* port) { return port[0] == 'X' ? -5 : 0; }
EXPORT int32_t getDefaultVersion(const char*, char*, uint32_t*) { return 0; }
EXPORT int32_t getImageVersion(const uint8_t*, uint32_t, char*, uint32_t*) { return 0; }
#ifndef NVTEST_PARTIAL
EXPORT int32_t doUpgradeEx(uint32_t flags, void*, const uint8_t*, uint32_t, const char*, UpgradeProgress) {
  return flags == 1 ? 0 : -7;
}
EXPORT int32_t doRestartEx(uint32_t flags, const char*) { return flags == 1 ? 0 : -7; }
#endif

// qlusb5: ports 3 and 7; COM7 is a VX31, COM3 a GL24, anything else no armband.
EXPORT int32_t GetArmbandPorts(uint32_t mode, uint32_t* ports, uint32_t* count) {
  if (mode != 30 || !count) return -1;
  if (!ports) {
    *count = 2;
    return 0;
  }
  if (*count < 2) {
    return -1;
  }
  ports[0] = 3;
  ports[1] = 7;
  *count = 2;
  return 0;
}
EXPORT int32_t GetPortType(int32_t port) {
  return port == 7 ? 16 : port == 3 ? 2 : -1;
}
EXPORT int32_t InstallDriver() { return 0; }
EXPORT int32_t RemoveDriver() { return 0; }
EXPORT int32_t SetDriverSourceDir() { return 0; }
EXPORT int32_t IsDriverInstalled() { return 0; }
EXPORT int32_t IsDriverCurrent() { return 0; }
EXPORT int32_t CanInstallDriver() { return 0; }
EXPORT int32_t GetWirelessPorts() { return 0; }
EXPORT int32_t GetPortsAndTypes() { return 0; }
EXPORT int32_t GetPortTypeAndDevice() { return 0; }
EXPORT int32_t IsArmbandDriverLoaded() { return 0; }
EXPORT int32_t IsWirelessDriverLoaded() { return 0; }
EXPORT int32_t IsArmbandDriverZombied() { return 0; }
EXPORT int32_t RemoveArmbandDriverZombie() { return 0; }
EXPORT int32_t RemoveWirelessDriverZombie() { return 0; }
#ifndef NVTEST_PARTIAL
EXPORT int32_t IsWirelessDriverZombied() { return 0; }
#endif
