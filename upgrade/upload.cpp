#include "norvale/upgrade/upload.h"

#include <algorithm>
#include <cstring>

#include "norvale/jni/conventions.h"
#include "norvale/link/codec.h"
#include "norvale/platform/clock.h"
#include "norvale/upgrade/image.h"

namespace nv::upgrade {

HostPacket boot_packet(uint32_t destination, uint8_t kind, uint8_t id, uint16_t address, uint16_t width,
                       uint32_t value) {
  uint8_t block[nv::link::kBlockSize] = {};
  block[nv::link::kKindAt] = static_cast<uint8_t>(kind | nv::link::kCommandBit);
  block[nv::link::kIdAt] = id;
  if (width) {
    block[2] = static_cast<uint8_t>(address);
    block[3] = static_cast<uint8_t>(address >> 8);
    block[4] = static_cast<uint8_t>(width);
    block[5] = static_cast<uint8_t>(width >> 8);
    for (int i = 0; i < 4; ++i) block[6 + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  uint8_t area[nv::link::kDataAreaSize];
  nv::link::build_data_area(kUploadHost, destination, block, area);
  HostPacket packet{};
  nv::link::packet_frame(nv::link::kPacketData, area, sizeof area, packet.data());
  return packet;
}

std::string normalize_port_name(const char* name) {
  if (!name) return {};
  if (name[0] == '\\') return name;
  size_t length = std::strlen(name);
  if (length + 5 > 50) {
    upload_log().log("NormalizePortName: insufficient buffer for %s\n", nv::diag::loggable_name(name).c_str());
    return {};
  }
  return std::string("\\\\.\\") + name;
}

void pause_ms(uint32_t ms) { nv::platform::sleep_ms(ms); }

jint java_perform_upgrade(JNIEnv* env, jobject self, jbyteArray image, jint image_length, jstring port_name,
                          const JavaUpload& upload) {
  return nv::jni::guard(env, static_cast<jint>(-1), [&]() -> jint {
    nv::jni::TextArg port(env, port_name);
    std::string name = upload.normalize_port ? normalize_port_name(port.c_str())
                                             : std::string(port.c_str() ? port.c_str() : "");
    std::optional<std::vector<uint8_t>> firmware;
    {
      nv::jni::ByteArrayArg bytes(env, image);
      // The length beside the array never reaches past the array.
      size_t length = image_length > 0 ? std::min(static_cast<size_t>(image_length), bytes.size()) : 0;
      static const uint8_t kNoBytes[1] = {};
      const uint8_t* data = bytes ? (bytes.data() ? bytes.data() : kNoBytes) : nullptr;  // an empty array is no image
      firmware = get_upload_image(data, length, upload.payload);
    }
    if (!firmware) {
      upload_log().log("%s", upload.invalid_image_text);
      return -1;
    }
    nv::jni::Progress java(env, self);
    ProgressSink sink;
    if (java.available()) sink.java = [&java](int32_t percent) { java.report(percent); };
    return upload.perform(name, *firmware, sink);
  });
}

}  // namespace nv::upgrade
