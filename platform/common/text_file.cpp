/*
 * Converts text-file bytes to UTF-8 and back. view_text_file turns UTF-16LE (marked FF FE) into
 * UTF-8 in the caller's buffer, or strips a UTF-8 mark and views the input directly;
 * decode_text_file copies either result into an owned string. text_form_of reads a file's mark and
 * first line ending so encode_text_file can write edited UTF-8 back with CRLF and a mark or UTF-16
 * encoding. holds_lone_surrogate finds the three-byte surrogate forms that lenient UTF-16 decoding
 * leaves behind.
 */
#include "norvale/platform/text_file.h"

namespace nv::platform {
namespace {

// Writes one code point as 1 to 4 bytes, e.g. U+00E9 gives C3 A9; surrogate values are encoded
// like any other three-byte point, which lenient decoding relies on.
void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point of the valid UTF-8 sequence at `text[i]` and its length, or nothing
// (0 as the length) when the bytes there are no such sequence: a stray byte, a sequence
// cut short, an overlong form, a surrogate or a point past U+10FFFF.
uint32_t utf8_at(std::string_view text, size_t i, size_t& length) {
  length = 0;
  const auto lead = static_cast<uint8_t>(text[i]);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  // The lead fixes the length: C0-DF two, E0-EF three, F0 and up four; a continuation byte 80-BF
  // gives 0 and fails. Leads above F4 could only start points past U+10FFFF.
  size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (n == 0 || lead > 0xF4 || i + n > text.size()) return 0;
  // 0x7F >> n is 0x1F, 0x0F or 0x07 for n = 2, 3, 4, keeping just the lead's payload bits.
  uint32_t cp = lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // Catches overlong forms by the least point each length may carry: C0 80 decodes to 0, below
  // 0x80, and is refused.
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  length = n;
  return cp;
}

void put_utf16le(std::string& out, uint32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

}  // namespace

bool decode_text_file(std::string_view bytes, std::string& utf8, std::string& reason, LoneSurrogate lone) {
  std::string_view text;
  if (!view_text_file(bytes, utf8, text, reason, lone)) return false;
  // For UTF-8 input text views the caller's bytes and must be copied; after UTF-16 conversion it
  // already views utf8.
  if (text.data() != utf8.data()) utf8.assign(text);
  return true;
}

bool view_text_file(std::string_view bytes, std::string& converted, std::string_view& utf8, std::string& reason,
                    LoneSurrogate lone) {
  converted.clear();
  utf8 = {};
  // Only the little-endian mark selects UTF-16; any other start, FE FF included, is handled as
  // UTF-8.
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
    if (bytes.size() % 2 != 0) {
      reason = "UTF-16 text of odd length";
      return false;
    }
    converted.reserve(bytes.size() / 2);
    auto unit = [&](size_t i) {
      return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    };
    for (size_t i = 2; i < bytes.size(); i += 2) {
      uint32_t u = unit(i);
      // A high surrogate pairs only when a whole unit follows it; otherwise low is 0 and it is
      // lone. E.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      uint32_t low = u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size() ? unit(i + 2) : 0;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        put_utf8(converted, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        // Steps over the low unit; the loop's own step passes the high one.
        i += 2;
      } else if (u >= 0xD800 && u <= 0xDFFF && lone == LoneSurrogate::Refuse) {
        reason = "lone surrogate in UTF-16 text";
        return false;
      } else {
        put_utf8(converted, u);  // a lone surrogate takes the three bytes of its mark
      }
    }
    // utf8 views converted, so converted must outlive every use of utf8.
    utf8 = converted;
    return true;
  }
  // The bytes are not validated here; utf8 views the caller's input past any EF BB BF mark.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  utf8 = bytes;
  return true;
}

bool holds_lone_surrogate(std::string_view utf8) {
  // A surrogate in UTF-8 is ED followed by A0-BF, which the 0xE0 mask picks out; ED with 80-9F is
  // an ordinary point below U+D800.
  for (size_t at = utf8.find('\xED'); at != std::string_view::npos; at = utf8.find('\xED', at + 1)) {
    if (at + 1 < utf8.size() && (static_cast<uint8_t>(utf8[at + 1]) & 0xE0) == 0xA0) return true;
  }
  return false;
}

TextForm text_form_of(std::string_view bytes) {
  // Empty input keeps the whole platform default; UTF-16 input changes only crlf.
  TextForm form = kPlatformTextForm;
  if (bytes.empty()) return form;
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      if (bytes[i] == '\n' && bytes[i + 1] == 0) {
        // With i at the first 0A 00, the pair at i-2 must be 0D 00; i >= 4 keeps the mark from
        // being read as a CR.
        form.crlf = i >= 4 && bytes[i - 2] == '\r' && bytes[i - 1] == 0;
        break;
      }
    }
    return form;
  }
  const bool mark = bytes.substr(0, 3) == "\xEF\xBB\xBF";
  form.encoding = mark ? TextForm::Encoding::Utf8WithMark : TextForm::Encoding::Utf8;
  // Only the first LF decides; text without any LF keeps the default.
  if (size_t end = bytes.find('\n'); end != std::string_view::npos) form.crlf = end > 0 && bytes[end - 1] == '\r';
  return form;
}

void append_utf16le(std::string& out, std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    size_t length = 0;
    uint32_t cp = utf8_at(utf8, i, length);
    // Bytes that are not valid UTF-8 pass through singly as their own value, so a stray E9 becomes
    // U+00E9.
    if (length == 0) {
      cp = static_cast<uint8_t>(utf8[i]);
      length = 1;
    }
    i += length;
    // U+1F600 minus 0x10000 is 0xF600, giving high D800 + 0x3D and low DC00 + 0x200.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_utf16le(out, 0xD800 + (cp >> 10));
      put_utf16le(out, 0xDC00 + (cp & 0x3FF));
    } else {
      put_utf16le(out, cp);
    }
  }
}

std::string encode_text_file(std::string_view utf8, TextForm form) {
  std::string lines;
  // Every LF gets a CR put before it without looking at what precedes it, and this runs before
  // encoding so UTF-16 output carries the CR as a unit too.
  if (form.crlf) {
    lines.reserve(utf8.size() + utf8.size() / 16);
    for (size_t start = 0; start < utf8.size();) {
      size_t end = utf8.find('\n', start);
      if (end == std::string_view::npos) {
        lines.append(utf8.substr(start));
        break;
      }
      lines.append(utf8.substr(start, end - start)).append("\r\n");
      start = end + 1;
    }
    // utf8 now views lines, which lives until the function returns.
    utf8 = lines;
  }
  std::string out;
  switch (form.encoding) {
    case TextForm::Encoding::Utf8:
      out.assign(utf8);
      break;
    case TextForm::Encoding::Utf8WithMark:
      out.reserve(utf8.size() + 3);
      out.assign("\xEF\xBB\xBF").append(utf8);
      break;
    case TextForm::Encoding::Utf16Le:
      out.reserve(2 * utf8.size() + 2);
      out.assign("\xFF\xFE");
      append_utf16le(out, utf8);
      break;
  }
  return out;
}
}  // namespace nv::platform
