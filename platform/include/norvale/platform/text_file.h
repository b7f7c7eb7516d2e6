// Text files written by the platform's own tools come in UTF-8 or in UTF-16LE with a
// byte-order mark (registry exports, INF files). Both are read as UTF-8 here.
#pragma once
#include <string>
#include <string_view>

namespace nv::platform {

// Turns the file's bytes into UTF-8: a UTF-16LE byte-order mark selects UTF-16LE (an odd
// length or a lone surrogate fails), a UTF-8 byte-order mark is dropped, anything else is
// taken as it is. False with a reason on failure.
bool decode_text_file(std::string_view bytes, std::string& utf8, std::string& reason);
// The same without a copy where none is needed: `utf8` views the bytes themselves, or
// `converted` when the file is UTF-16.
bool view_text_file(std::string_view bytes, std::string& converted, std::string_view& utf8, std::string& reason);

// The whole file, or false with last_error() set.
bool read_whole_file(const std::string& path, std::string& bytes);

}  // namespace nv::platform
