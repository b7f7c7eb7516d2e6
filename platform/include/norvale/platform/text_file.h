// Text files written by the platform's own tools come in UTF-8 or in UTF-16LE with a
// byte-order mark (registry exports, INF files). Both are read as UTF-8 here, and a file
// that is changed is written back in the form it had.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace nv::platform {

// What a UTF-16 text's lone surrogate (half of a pair without its other half) becomes.
enum class LoneSurrogate : uint8_t {
  Refuse,  // the text fails
  // The three bytes UTF-8 would give the lone unit (ED A0..BF xx), which no valid UTF-8
  // holds: a reader finds them with holds_lone_surrogate() and refuses only what holds one.
  Mark,
};

// Turns the file's bytes into UTF-8: a UTF-16LE byte-order mark selects UTF-16LE (an odd
// length fails, and so does a lone surrogate unless marked), a UTF-8 byte-order mark is
// dropped, anything else is taken as it is. False with a reason on failure.
bool decode_text_file(std::string_view bytes, std::string& utf8, std::string& reason,
                      LoneSurrogate lone = LoneSurrogate::Refuse);
// The same without a copy where none is needed: `utf8` views the bytes themselves, or
// `converted` when the file is UTF-16.
bool view_text_file(std::string_view bytes, std::string& converted, std::string_view& utf8, std::string& reason,
                    LoneSurrogate lone = LoneSurrogate::Refuse);
// Whether a text holds a lone surrogate as LoneSurrogate::Mark writes it.
bool holds_lone_surrogate(std::string_view utf8);

// How a text file is written: its encoding and its line ends.
struct TextForm {
  enum class Encoding : uint8_t { Utf8, Utf8WithMark, Utf16Le };
  Encoding encoding;
  bool crlf;
  bool operator==(const TextForm&) const = default;
};
// As the platform's own tools write their files: UTF-16LE with a byte-order mark, CRLF.
inline constexpr TextForm kPlatformTextForm{TextForm::Encoding::Utf16Le, true};
// The form of a file's bytes: its byte-order mark, and its lines end as its first one does
// (a file of a single line, or an empty one, takes the platform's line ends; an empty file
// the platform's form).
TextForm text_form_of(std::string_view bytes);
// UTF-8 text whose lines end in LF, as a file of the given form. Written as UTF-16, bytes
// that are not valid UTF-8 stand for themselves (as Latin-1 characters).
std::string encode_text_file(std::string_view utf8, TextForm form);
// Appends the UTF-16LE units of a UTF-8 text (bytes that are not valid UTF-8 as above).
void append_utf16le(std::string& out, std::string_view utf8);

// The whole file, or false with last_error() set.
bool read_whole_file(const std::string& path, std::string& bytes);

}  // namespace nv::platform
