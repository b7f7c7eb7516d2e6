/*
 * Loads firmware images and checks them before an upload: a 16-byte header of "KR", the version
 * text and a NUL, then the payload of the armband generation. get_upload_image calls get_firmware,
 * which copies the supplied bytes or loads the IMAGE resource and tests the header, and then
 * applies record_stream_problem or block_payload_problem to the bytes after the header. Every
 * refusal is written to the shared upload_log before it returns nothing. image_version and
 * default_version read the version text, and format_record_line turns one binary record into its
 * text line.
 */
#include "norvale/upgrade/image.h"

#include <cstring>
#include <new>

#include "norvale/platform/last_error.h"
#include "norvale/platform/resources.h"
#include "norvale/upgrade.h"

namespace nv::upgrade {
namespace {

// A record with count n becomes a line of 2n+5 characters, so n=61 gives 127 and fits the 128-byte
// buffer, while n=62 would need 129.
constexpr size_t kMaxRecord = (kLineBuffer - 5) / 2;  // 61 bytes: a 127-character line

// The codes the log names, with the platform's own names for them.
constexpr nv::platform::ErrorName kErrorNames[] = {
    {nv::platform::kErrFileNotFound, "ERROR_FILE_NOT_FOUND"},
    {nv::platform::kErrAccessDenied, "ERROR_ACCESS_DENIED"},
    {nv::platform::kErrSharingViolation, "ERROR_SHARING_VIOLATION"},
    {nv::platform::kErrInsufficientBuffer, "ERROR_INSUFFICIENT_BUFFER"},
    {nv::platform::kErrInvalidFlags, "ERROR_INVALID_FLAGS"},
    {nv::platform::kErrResourceDataNotFound, "ERROR_RESOURCE_DATA_NOT_FOUND"},
    {nv::platform::kErrResourceTypeNotFound, "ERROR_RESOURCE_TYPE_NOT_FOUND"},
    {nv::platform::kErrResourceNameNotFound, "ERROR_RESOURCE_NAME_NOT_FOUND"},
};

// The header's text length ("KR" and the version), or nothing without a NUL in the header.
std::optional<size_t> header_text_length(const uint8_t* image) {
  // The search stops at the 16th byte, so callers must already have checked that the image holds
  // at least kHeaderSize bytes.
  const void* nul = std::memchr(image, 0, kHeaderSize);
  if (!nul) return std::nullopt;
  return static_cast<size_t>(static_cast<const uint8_t*>(nul) - image);
}

}  // namespace

nv::diag::AppendLog& upload_log() {
  // Built on the first call and shared by every later caller.
  static nv::diag::AppendLog log("nvupgrade.txt");
  return log;
}

bool valid_header(const uint8_t* image, size_t length) {
  // The optional counts as true only when a NUL lies within the header; since bytes 0 and 1 are
  // 'K' and 'R', that NUL is at index 2 or later.
  return image && length >= kHeaderSize && image[0] == 'K' && image[1] == 'R' && header_text_length(image);
}

int32_t image_version(const uint8_t* image, uint32_t image_length, char* buffer, uint32_t* length) {
  if (!image) return NV_IMAGE_MISSING;
  if (image_length < kHeaderSize || image[0] != 'K' || image[1] != 'R') return NV_IMAGE_BAD_HEADER;
  // A header without its NUL has no version text; it is not read beyond its 16 bytes.
  auto text = header_text_length(image);
  if (!text) return NV_IMAGE_BAD_HEADER;
  // Cannot underflow, because the NUL comes after "KR": for "KR1.2" and a NUL, *text is 5 and the
  // version is 3 long.
  size_t version = *text - 2;
  // *length is the buffer's capacity including the NUL, so a 3-character version needs at least 4;
  // the check applies even when no buffer is given.
  if (!length || version >= *length) return NV_IMAGE_NO_ROOM;
  if (buffer) {
    std::memcpy(buffer, image + 2, version);
    buffer[version] = '\0';
  }
  *length = static_cast<uint32_t>(version);
  return 0;
}

size_t format_record_line(const uint8_t* payload, size_t size, char* line) {
  if (size == 0) return 0;
  size_t n = payload[0];
  // "S", the type digit, two hex digits for the count and for each of the n bytes, then '\r':
  // 2+2(n+1)+1; for n=19 that is 43.
  size_t line_length = 2 * n + 5;
  if (n + 1 > size || line_length > kLineBuffer) return 0;
  static const char kHex[] = "0123456789ABCDEF";
  line[0] = 'S';
  // A zero count marks the end record.
  line[1] = n ? '1' : '9';
  for (size_t i = 0; i <= n; ++i) {  // the count, then the n bytes
    line[2 + 2 * i] = kHex[payload[i] >> 4];
    line[3 + 2 * i] = kHex[payload[i] & 0xF];
  }
  // The line is not NUL-terminated; only the returned length bounds it.
  line[line_length - 1] = '\r';
  return line_length;
}

std::string record_stream_problem(const uint8_t* payload, size_t size) {
  size_t at = 0;
  for (;;) {
    if (at >= size) return "the record stream ends without its end record";
    size_t n = payload[at];
    // The record occupies its count byte plus n more bytes.
    if (n > kMaxRecord) return "a record of " + std::to_string(n) + " bytes does not fit a line";
    if (at + 1 + n > size) return "the last record runs past the end of the image";
    at += 1 + n;
    // The walk stops at the first zero count, so any bytes that follow it are not examined.
    if (n == 0) return {};  // bytes after the end record are never sent
  }
}

std::string block_payload_problem(size_t size) {
  // A payload of 0 bytes passes.
  if (size % kBlockSize26 != 0) return "a payload of " + std::to_string(size) + " bytes is not whole blocks";
  return {};
}

std::string error_text(uint32_t code) { return nv::platform::error_text(code, kErrorNames, false); }

std::optional<std::vector<uint8_t>> load_default_image() {
  const nv::platform::Resource* resource = nv::platform::find_resource("IMAGE", kDefaultImageId);
  if (!resource) {
    upload_log().log(" FindResource %d returned error %s\n", static_cast<int>(kDefaultImageId),
                     error_text(nv::platform::last_error()).c_str());
    return std::nullopt;
  }
  try {
    // Copying the resource can throw bad_alloc, which is logged as an insufficient-buffer error.
    return std::vector<uint8_t>(resource->data, resource->data + resource->size);
  } catch (const std::bad_alloc&) {
    upload_log().log(" LoadDefaultImage %d  returned error %s\n", static_cast<int>(kDefaultImageId),
                     error_text(nv::platform::kErrInsufficientBuffer).c_str());
    return std::nullopt;
  }
}

int32_t default_version(char* buffer, uint32_t* length) {
  auto image = load_default_image();
  if (!image) return NV_IMAGE_MISSING;
  return image_version(image->data(), static_cast<uint32_t>(image->size()), buffer, length);
}

std::optional<std::vector<uint8_t>> get_firmware(const uint8_t* supplied, size_t length) {
  std::optional<std::vector<uint8_t>> image;
  if (supplied) {
    upload_log().log("getFirmware: using supplied image.\n");
    image.emplace(supplied, supplied + length);
  } else {
    upload_log().log("getFirmware: using default image.\n");
    image = load_default_image();
    if (!image) return std::nullopt;
  }
  if (!valid_header(image->data(), image->size())) {
    upload_log().log("getFirmware: invalid header.\n");
    return std::nullopt;
  }
  return image;
}

std::optional<std::vector<uint8_t>> get_upload_image(const uint8_t* supplied, size_t length, Payload payload) {
  auto image = get_firmware(supplied, length);
  if (!image) return std::nullopt;
  // get_firmware has already passed valid_header, so the image holds at least kHeaderSize bytes
  // and this subtraction cannot wrap.
  const uint8_t* data = image->data() + kHeaderSize;
  size_t size = image->size() - kHeaderSize;
  std::string problem = payload == Payload::Records ? record_stream_problem(data, size) : block_payload_problem(size);
  if (!problem.empty()) {
    upload_log().log("getFirmware: %s.\n", problem.c_str());
    return std::nullopt;
  }
  return image;
}

}  // namespace nv::upgrade
