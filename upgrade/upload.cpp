/*
 * Builds the framed host packets that the upgrade libraries send to the armband, turns a port name
 * into its device form, and holds the shared body of the Java performUpgrade native. boot_packet
 * and memory_write_packet each fill a zeroed block, and host_packet wraps that block in a data
 * area from the upload host and frames it with the link layer. java_perform_upgrade copies the
 * port name and the image out of the JNI arguments and checks the image with get_upload_image. It
 * then hands both, with a progress sink, to the library's perform function, all inside
 * nv::jni::guard with NV_UPGRADE_BAD_IMAGE as its fallback.
 */
#include "norvale/upgrade/upload.h"

#include <algorithm>
#include <cstring>

#include "norvale/jni/conventions.h"
#include "norvale/link/bytes.h"
#include "norvale/link/codec.h"
#include "norvale/platform/clock.h"
#include "norvale/platform/port_name.h"
#include "norvale/upgrade/image.h"

namespace nv::upgrade {

namespace {

HostPacket host_packet(uint32_t destination, const uint8_t (&block)[nv::link::kBlockSize]) {
  uint8_t area[nv::link::kDataAreaSize];
  nv::link::build_data_area(kUploadHost, destination, block, area);
  // The packet starts zeroed, so any bytes the frame does not fill stay 0.
  HostPacket packet{};
  nv::link::packet_frame(nv::link::kPacketData, area, sizeof area, packet.data());
  return packet;
}

// The buffer a prefixed name is built in: the prefix, the name and its NUL.
constexpr size_t kDeviceNameBuffer = 50;

}  // namespace

HostPacket boot_packet(uint32_t destination, uint8_t kind) {
  // Every field not set below stays 0, which is how the id ends up 0.
  uint8_t block[nv::link::kBlockSize] = {};
  block[nv::link::kKindAt] = static_cast<uint8_t>(kind | nv::link::kCommandBit);
  return host_packet(destination, block);
}

HostPacket memory_write_packet(uint32_t destination, const MemoryWrite& write) {
  uint8_t block[nv::link::kBlockSize] = {};
  block[nv::link::kKindAt] = static_cast<uint8_t>(nv::link::CRB_DIAGNOSTIC | nv::link::kCommandBit);
  block[nv::link::kIdAt] = write.id;
  // Multi-byte fields go little-endian, so a width of 2 is stored as the bytes 02 00.
  nv::link::put_le16(block, nv::link::kMemAddressAt, write.address);
  nv::link::put_le16(block, nv::link::kMemWidthAt, write.width);
  nv::link::put_le32(block, nv::link::kMemValueAt, write.value);
  return host_packet(destination, block);
}

std::string normalize_port_name(const char* name) {
  // A null name gives an empty string without a log line.
  if (!name) return {};
  // A name starting with a backslash skips the size check. Any other name must fit the 50 bytes
  // together with the prefix and the NUL: with an n-byte prefix, names of up to 49 − n bytes pass.
  if (name[0] != '\\' && nv::platform::kDevicePrefix.size() + std::strlen(name) + 1 > kDeviceNameBuffer) {
    upload_log().log("NormalizePortName: insufficient buffer for %s\n", nv::diag::loggable_name(name).c_str());
    return {};
  }
  return nv::platform::device_form(name);
}

void pause_ms(uint32_t ms) { nv::platform::sleep_ms(ms); }

jint java_perform_upgrade(JNIEnv* env, jobject self, jbyteArray image, jint image_length, jstring port_name,
                          const JavaUpload& upload) {
  // An image that cannot even be copied was never sent.
  return nv::jni::guard(env, static_cast<jint>(NV_UPGRADE_BAD_IMAGE), [&]() -> jint {
    nv::jni::TextArg port(env, port_name);
    // Only libraries that set normalize_port get the device form. The others take the name as
    // given, with a null string read as empty.
    std::string name = upload.normalize_port ? normalize_port_name(port.c_str())
                                             : std::string(port.c_str() ? port.c_str() : "");
    std::optional<std::vector<uint8_t>> firmware;
    {
      // The braces end the array argument's lifetime before the upload, which works only on the
      // vector that get_upload_image returned.
      nv::jni::ByteArrayArg bytes(env, image);
      // The length beside the array never reaches past the array.
      size_t length = image_length > 0 ? std::min(static_cast<size_t>(image_length), bytes.size()) : 0;
      static const uint8_t kNoBytes[1] = {};
      // A present array whose data pointer is null still gets a non-null pointer. Null is passed
      // only when the array itself is missing.
      const uint8_t* data = bytes ? (bytes.data() ? bytes.data() : kNoBytes) : nullptr;  // an empty array is no image
      firmware = get_upload_image(data, length, upload.payload);
    }
    if (!firmware) {
      upload_log().log("%s", upload.invalid_image_text);
      return NV_UPGRADE_BAD_IMAGE;
    }
    nv::jni::Progress java(env, self);
    ProgressSink sink;
    // The lambda holds java by reference. That is valid because java outlives the perform call
    // below, and it is attached only when the Java object offers progress.
    if (java.available()) sink.java = [&java](int32_t percent) { java.report(percent); };
    return upload.perform(name, *firmware, sink);
  });
}

}  // namespace nv::upgrade
