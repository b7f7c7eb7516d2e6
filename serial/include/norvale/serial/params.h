// The armband's numbered parameters: the table that "get" and "set" look names up in,
// the reply texts of a PARAMGET and the parsing of "set" values into a PARAMSET block.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "norvale/serial/generation.h"

namespace nv::serial {

// How the values after the parameter name fill the value area of a PARAMSET block.
enum class SetForm : uint8_t {
  None,   // not settable
  U,      // word 0: unsigned, automatic base
  LED,    // word 0: decimal
  I2,     // words 0, 1: decimal, at least two values
  EPOCH,  // word 0 = value 1; word 1 = value 2 or -5
  TZ,     // words 0, 1: exactly two values
  VOL,    // words 0..2, missing ones 100
  I3,     // words 0..2, at least three values
  I4,     // words 0..3, at least four values
  Text,   // text of at most text_size characters; "\0" leaves it empty
  NAME,   // 44 bytes cleared, then text of 29
  MAC,    // xx:xx:xx:xx:xx:xx, stored last byte first
  LINK,   // 32 hexadecimal digits, 16 bytes in order
  IAP,    // one word of 1..43 characters with its NUL
  SEED,   // one word of exactly 10 characters with its NUL
};

struct ParamRow {
  const char* name;
  uint16_t code;
  SetForm form;
  uint8_t text_size;  // for SetForm::Text
  bool has_get;       // every row has a formatter; "memory" has no text form
};

class ParamTable {
 public:
  explicit ParamTable(const GenerationTraits& traits);

  // The rows of this generation, in table order.
  std::span<const ParamRow> rows() const;

  // Looks a typed name up: an exact name wins at once, else a unique prefix. On failure
  // returns nullptr and sets message to "# '%s' is an unrecognized command\r\n" or
  // "# '%s' is ambiguous: " + each matching name and a space + "\r\n".
  const ParamRow* lookup(std::string_view typed, std::string& message) const;

  // The one-line reply text of a PARAMGET reply block (52 bytes), chosen by the code the
  // reply carries at offset 46. 0, or -1 (no text) for a code outside this generation's
  // range or one without a text form.
  int format_get(const uint8_t* reply_block, std::string& text) const;

  // Fills the 48-byte value area of a PARAMSET command from the values after the name.
  // 0, or -1 when the values do not fit the row's form.
  int parse_set(const ParamRow& row, int count, const char* const* values, uint8_t* value_area) const;

  // The usage listing of "get" (kind 1) or "set" (kind 2) for the command word as typed.
  void print_usage(std::FILE* stream, const char* word, int kind) const;

 private:
  const GenerationTraits& traits_;
};

// Trace name of a parameter code below 65 ("version" for 14), "unknown" otherwise.
const char* param_trace_name(uint16_t code);

// The trace text of a block ("ID %d " followed by the line for its kind).
std::string crb_trace(const uint8_t* block, const GenerationTraits& traits);

}  // namespace nv::serial
