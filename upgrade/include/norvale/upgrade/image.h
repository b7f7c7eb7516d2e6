// Firmware images as the upload libraries (and the firmware dispatch library) read them:
// the 16-byte header ("KR", the version text, its NUL, zeros) and the payload of the
// armband generation. Nothing here reads past the bytes it is given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norvale/diag/log.h"

namespace nv::upgrade {

inline constexpr size_t kHeaderSize = 16;
inline constexpr uint32_t kDefaultImageId = 101;  // resource "IMAGE" of each upload library
inline constexpr size_t kBlockSize26 = 64;
inline constexpr size_t kLineBuffer = 128;        // one record line, carriage return included

// The upload libraries' log: nvupgrade.txt in the temporary folder, appended.
nv::diag::AppendLog& upload_log();

// Valid for an upload: at least 16 bytes, "KR" first, a NUL within the header.
bool valid_header(const uint8_t* image, size_t length);

// The exported version query: 0 with the text copied into buffer (when given) and *length
// set to its length, or NV_IMAGE_MISSING, NV_IMAGE_BAD_HEADER (also a header without its
// NUL), NV_IMAGE_NO_ROOM. Nothing changes on failure.
int32_t image_version(const uint8_t* image, uint32_t image_length, char* buffer, uint32_t* length);

// Why a payload cannot be uploaded as it stands, or empty when it can: a record stream
// (24, 25) whose every record fits a line and that ends with its zero-count record, or
// whole 64-byte blocks (26).
std::string record_stream_problem(const uint8_t* payload, size_t size);
std::string block_payload_problem(size_t size);

// The length of the record line for the record at payload[0] ("S1"/"S9", count, bytes,
// carriage return), written into line (kLineBuffer bytes); 0 when the record runs past
// the payload or its line would not fit.
size_t format_record_line(const uint8_t* payload, size_t size, char* line);
// The record bytes (its count and its N bytes) that a line carries: a line of 2N+5
// characters holds N+1 of them.
constexpr size_t record_size(size_t line_length) { return (line_length - 3) / 2; }
// Whether a line is the end record's ("S9").
inline bool is_end_line(const char* line) { return line[1] == '9'; }

// A platform error as the log shows it: "0x2 (ERROR_FILE_NOT_FOUND)", or "0x57".
std::string error_text(uint32_t code);

// image_version of the default image; NV_IMAGE_MISSING when it cannot be read.
int32_t default_version(char* buffer, uint32_t* length);

// The library's default image (resource IMAGE 101), or nothing with the failure logged.
std::optional<std::vector<uint8_t>> load_default_image();

// The image of an upload: a copy of the supplied bytes, or the default image when none
// are supplied; nothing (logged "getFirmware: invalid header.") when it fails the header
// test or cannot be read.
std::optional<std::vector<uint8_t>> get_firmware(const uint8_t* supplied, size_t length);

// get_firmware, then the payload test of the generation: an image that cannot go out as it
// stands is refused (logged) before any port is touched, so that it never leaves an
// armband waiting in its bootloader.
enum class Payload { Records, Blocks };
std::optional<std::vector<uint8_t>> get_upload_image(const uint8_t* supplied, size_t length, Payload payload);

}  // namespace nv::upgrade
