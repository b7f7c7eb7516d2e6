#include "norvale/platform/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "norvale/platform/last_error.h"

namespace nv::platform {
namespace {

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

}  // namespace

bool decode_text_file(std::string_view bytes, std::string& utf8, std::string& reason) {
  std::string_view text;
  if (!view_text_file(bytes, utf8, text, reason)) return false;
  if (text.data() != utf8.data()) utf8.assign(text);
  return true;
}

bool view_text_file(std::string_view bytes, std::string& converted, std::string_view& utf8, std::string& reason) {
  converted.clear();
  utf8 = {};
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
      if (u >= 0xD800 && u <= 0xDBFF) {
        uint32_t low = i + 3 < bytes.size() ? unit(i + 2) : 0;
        if (low < 0xDC00 || low > 0xDFFF) {
          reason = "lone surrogate in UTF-16 text";
          return false;
        }
        put_utf8(converted, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        reason = "lone surrogate in UTF-16 text";
        return false;
      } else {
        put_utf8(converted, u);
      }
    }
    utf8 = converted;
    return true;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  utf8 = bytes;
  return true;
}

bool read_whole_file(const std::string& path, std::string& bytes) {
  bytes.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      set_last_error_from_errno(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace nv::platform
