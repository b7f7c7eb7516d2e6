// The wizard's string tables in its five languages, for the window and the console mode
// alike. Every table holds the same ids as the English one; the user's language picks the
// table, English for every other language.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "norvale/wizard/strings.h"

namespace nv::wizard {

// A table by its language id: 1033 English (United States), 1031 German, 1036 French,
// 1040 Italian, 3082 Spanish.
class LanguageStrings : public Strings {
 public:
  explicit LanguageStrings(uint32_t language);
  std::string text(uint32_t id) const override;
  uint32_t language() const { return language_; }

 private:
  uint32_t language_;
};

// The table for a locale name such as "de_DE", "fr", "es-MX" or "C": its language part
// decides; anything else is English.
const LanguageStrings& strings_for_locale(const std::string& locale_name);

// The ids of the window's texts in a language's own table (empty for a language without one).
std::vector<uint32_t> table_ids(uint32_t language);
// The ids of the console mode's own lines in a language's own table (empty likewise).
std::vector<uint32_t> console_line_ids(uint32_t language);

constexpr uint32_t kEnglish = 1033, kGerman = 1031, kFrench = 1036, kItalian = 1040, kSpanish = 3082;

}  // namespace nv::wizard
