#include "norvale/platform/user_language.h"

#include "test_support.h"

namespace {

// The message category's order: LC_ALL over LC_MESSAGES over LANG; an empty one counts as
// not set.
TEST(UserLanguage, FirstSetOfTheMessageVariables) {
  struct {
    const char* all;
    const char* messages;
    const char* lang;
    const char* want;
  } cases[] = {
      {nullptr, nullptr, nullptr, ""},
      {nullptr, nullptr, "de_DE.UTF-8", "de_DE.UTF-8"},
      {nullptr, "fr_FR", "de_DE", "fr_FR"},
      {"C", "fr_FR", "de_DE", "C"},
      {"", "", "it_IT", "it_IT"},
      {"es_ES", nullptr, nullptr, "es_ES"},
  };
  for (const auto& c : cases) {
    nvtest::ScopedEnv all("LC_ALL", c.all), messages("LC_MESSAGES", c.messages), lang("LANG", c.lang);
    EXPECT_EQ(nv::platform::user_language(), c.want)
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " " << (c.lang ? c.lang : "-");
  }
}

}  // namespace
