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

// A memory write that the running firmware carries out: the block's id, then the address,
// the width in bytes and the value.
struct MemoryWrite {
  uint8_t id;
  uint16_t address;
  uint16_t width;
  uint32_t value;
};

// A host data packet from the upload host to `destination` carrying a block of the given
// kind (command bit set), id 0 and nothing else.
HostPacket boot_packet(uint32_t destination, uint8_t kind);
// The same carrying a memory write (the diagnostic block kind, which memory writes share).
HostPacket memory_write_packet(uint32_t destination, const MemoryWrite& write);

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

// Generation 26's device form of a port name (nv::platform::device_form); empty (logged)
// when a name that needs the prefix would not fit 50 bytes with it.
std::string normalize_port_name(const char* name);

// Sleeps on the platform clock (NORVALE_TIME_SCALE applies).
void pause_ms(uint32_t ms);

}  // namespace nv::upgrade
