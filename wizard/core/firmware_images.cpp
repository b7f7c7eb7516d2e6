/*
 * Maps port types to firmware image ids, copies the embedded "IMAGE" resource for an id into a
 * `FirmwareImage`, and reads the version from the image header. The header is a NUL-terminated
 * text inside its first `kImageHeaderSize` bytes that starts with "KR"; the rest of that text is
 * the version.
 */
#include "norvale/wizard/firmware_images.h"

#include <cstring>

#include "norvale/platform/last_error.h"
#include "norvale/platform/resources.h"
#include "norvale/usb.h"

namespace nv::wizard {

uint32_t image_id_for_port_type(uint32_t port_type) {
  switch (port_type) {
    case NV_PORT_TYPE_GL24: return image_id::kGl24;
    case NV_PORT_TYPE_MIDGE: return image_id::kMidge;
    case NV_PORT_TYPE_VX35: return image_id::kVx35;
    case NV_PORT_TYPE_VX31: return image_id::kVx31;
    default: return image_id::kNone;
  }
}

int32_t load_image_resource(uint32_t id, FirmwareImage& image, uint32_t* error_code) {
  // Bytes are cleared first, so a failed lookup leaves the image empty.
  image.bytes.clear();
  const nv::platform::Resource* resource = nv::platform::find_resource("IMAGE", id);
  if (!resource) {
    if (error_code) *error_code = nv::platform::last_error();
    return -1;
  }
  image.bytes.assign(resource->data, resource->data + resource->size);
  return 0;
}

int32_t image_version(const FirmwareImage& image, std::string& out) {
  if (image.bytes.size() < kImageHeaderSize) return -1;
  const char* header = reinterpret_cast<const char*>(image.bytes.data());
  size_t length = strnlen(header, kImageHeaderSize);
  // A length equal to the header size means no NUL was found; a header "KR1.2.3\0…" gives "1.2.3".
  if (length == kImageHeaderSize || length < 2 || header[0] != 'K' || header[1] != 'R') return -1;
  out.assign(header + 2, length - 2);
  return 0;
}

}  // namespace nv::wizard
