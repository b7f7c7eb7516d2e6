// The firmware images the wizard carries, one per armband model, as resources of type
// "IMAGE" of the program (ids 143 to 146), and the version text in an image's header.
// The payload is never looked at: it goes to the upload unchanged.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace nv::wizard {

namespace image_id {
enum : uint32_t {
  kGl24 = 143,
  kMidge = 144,
  kVx35 = 145,
  kVx31 = 146,
  kNone = 65535,  // names no resource
};
}

// A resource id, or one of the two special choices.
struct ImageSelector {
  static constexpr uint32_t kByPortTypeValue = 0x10000;
  static constexpr uint32_t kWelcomeValue = 0x10001;
  uint32_t value;
  static ImageSelector by_port_type() { return {kByPortTypeValue}; }
  static ImageSelector welcome() { return {kWelcomeValue}; }
  static ImageSelector id(uint32_t resource_id) { return {resource_id}; }
};

// One loaded image: its own copy of the bytes.
struct FirmwareImage {
  std::vector<uint8_t> bytes;
};

inline constexpr size_t kImageHeaderSize = 16;

// 143..146 for the port types 2, 4, 8, 16; image_id::kNone for anything else.
uint32_t image_id_for_port_type(uint32_t port_type);

// Copies resource `id` into image (earlier content dropped). 0, or -1 with the platform's
// error code in *error_code (resource not found and the like).
int32_t load_image_resource(uint32_t id, FirmwareImage& image, uint32_t* error_code);

// The version text of the header ("09.02.23"): 0, or -1 with `out` unchanged when the image
// is shorter than the header, its header text has no end within 16 bytes, is empty or does
// not begin with "KR".
int32_t image_version(const FirmwareImage& image, std::string& out);

}  // namespace nv::wizard
