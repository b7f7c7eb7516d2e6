// Small text helpers shared by the command handlers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace nv::serial {

// Joins argv[first] .. argv[argc-1] into dst with single spaces, never letting the text
// grow past size characters (dst holds size + 1 bytes). Returns the length written.
size_t cui_join(char* dst, const char* const* argv, int first, int argc, size_t size);

// Decimal number by the rules of atoi (leading white space and sign, then digits;
// anything else reads as 0), without its undefined behaviour on overflow: the value
// wraps like a 32-bit integer.
int32_t read_decimal(const char* text);

// Unsigned number with automatic base (0x hexadecimal, leading 0 octal, else decimal),
// as strtoul with base 0 does, cut to 32 bits.
uint32_t read_unsigned_auto(const char* text);

// Appends printf-formatted text of any length to out.
[[gnu::format(printf, 2, 3)]] void appendf(std::string& out, const char* format, ...);

}  // namespace nv::serial
