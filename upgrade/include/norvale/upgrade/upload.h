// What the three upload libraries share around the wire: where progress goes, the boot
// packets framed by the link's packet layer, and the Java native's frame.
#pragma once
#include <jni.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "norvale/link/protocol.h"
#include "norvale/upgrade.h"
#include "norvale/upgrade/image.h"

namespace nv::upgrade {

// Progress of one upload: the Java object's method first (when there is one), then the
// caller's function (when there is one). Both run on the uploading thread.
struct ProgressSink {
  UpgradeProgress function = nullptr;
  std::function<void(int32_t)> java;
  void report(int32_t percent) const {
    if (java) java(percent);
    if (function) function(percent);
  }
};

inline constexpr uint32_t kUploadHost = 0x0000000E;
inline constexpr uint32_t kBootBroadcast = 0xFFFFFFFE;

using HostPacket = std::array<uint8_t, nv::link::kHostPacketSize>;

// A host data packet from `source` to `destination` carrying a block of the given kind
// (command bit set) and id, with a memory write's address, width and value when width is
// not 0 (all low byte first).
HostPacket boot_packet(uint32_t destination, uint8_t kind, uint8_t id = 0, uint16_t address = 0,
                       uint16_t width = 0, uint32_t value = 0);

// How a library runs an upload for its Java native: the port name as the Java caller gave
// it, the image, and the progress to the Java object.
struct JavaUpload {
  const char* invalid_image_text;  // logged when the image is refused
  bool normalize_port;             // generation 26 works on the device form of the name
  Payload payload;
  std::function<int32_t(const std::string& port, const std::vector<uint8_t>& image, const ProgressSink&)> perform;
};

// The body of performUpgrade(byte[] image, int imageLength, String portName, int unused).
jint java_perform_upgrade(JNIEnv* env, jobject self, jbyteArray image, jint image_length, jstring port_name,
                          const JavaUpload& upload);

// Generation 26's device form of a port name: kept when it starts with a backslash, else
// "\\.\" in front when that fits 50 bytes; empty (logged) when it does not.
std::string normalize_port_name(const char* name);

// Sleeps on the platform clock (NORVALE_TIME_SCALE applies).
void pause_ms(uint32_t ms);

}  // namespace nv::upgrade
