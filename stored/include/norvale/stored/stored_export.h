// The armband's stored data: a byte stream of tagged records (channel and record
// definitions, sessions, packed samples, heart beats, readings from other devices,
// diagnostics). This module decodes a retrieved stream session by session and writes
// the export text, one fixed-width header line per section, or a hexadecimal dump of the
// whole stream from the point where it stops making sense.
//
// Pure code: no I/O, no time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace nv::stored {

struct ExportSettings {
  int32_t serial = -1;       // names the armband in the headers; a serial record replaces it
  bool diagnostics = true;   // the DIAGNSTC section (older firmware generations have none)
};

// done = 0 while working with percent 0..100 of the stream, done = 1 with 100 at the end.
using ExportProgress = std::function<void(int32_t done, int32_t percent)>;

struct ExportOutcome {
  bool fits = true;          // false: the text did not fit; `out` then holds kExportTooLarge
  bool decoded_whole = true; // false: decoding stopped at error_offset and the dump follows
  size_t error_offset = 0;
  size_t sessions = 0;       // sessions exported
  int32_t serial = -1;       // the serial number slot after the stream (serial records)
};

// Written in place of the export when the text would outgrow the caller's buffer: the
// text is never cut short silently.
inline constexpr const char* kExportTooLarge = "Export failed: the text does not fit in the reply buffer\r\n";

// Appends the export text of data[0, size) to the NUL-terminated text that `out` holds
// (`*used` characters of it), never writing past outsize bytes (the NUL included).
// `*used` is updated. On a text that does not fit, the appended part is taken back and
// kExportTooLarge appended instead (when even that does not fit, nothing is appended).
ExportOutcome export_stored(const uint8_t* data, size_t size, char* out, size_t outsize, size_t* used,
                            const ExportSettings& settings, const ExportProgress& progress = {});

// The same text appended to a string that grows as needed (for programs that write it
// to a file rather than into a fixed reply buffer); fits is always true.
ExportOutcome export_text(const uint8_t* data, size_t size, std::string& text, const ExportSettings& settings,
                          const ExportProgress& progress = {});

// Hexadecimal text (two digits per byte, high nibble first, either case) into bytes.
// Results: 0 and *length = the byte count; -1 an odd number of characters; -2 more
// bytes than *length allows; -3 a character that is not a hexadecimal digit. With a
// null buffer only the length is computed (and checked against *length).
int decode_hex(const char* text, uint8_t* buffer, size_t* length);

}  // namespace nv::stored
