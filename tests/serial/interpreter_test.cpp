// The command interpreter: lookup by prefix, word splitting, hook answers and the
// built-in commands, against a scripted armband.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "norvale/link/bytes.h"
#include "library_bench.h"

using namespace nv::link;
using namespace nv::serial;
using nv::test::Block;
using nv::test::Bytes;

namespace {

using Interpreter = nv::test::LibraryBench;

// Answers PARAMGET 13 (banner) and 14 (version).
void answer_banner_and_version(nv::test::ScriptedArmband& armband) {
  // The requested code is read little-endian from command bytes 2 and 3. Code 13 gets a
  // 20-character banner at offset 2. For code 14, bytes 2 and 6 set to 11 and 3 print as "Version
  // 11.3" in the help output.
  armband.answer([](const Block& cmd, Block& r) {
    uint16_t code = static_cast<uint16_t>(cmd[2] | (cmd[3] << 8));
    if (code == 13) std::memcpy(&r[2], "Norvale test armband", 20);
    if (code == 14) {
      r[2] = 11;
      r[6] = 3;
    }
  });
}

}  // namespace

// A unique prefix selects its command; "re" matches four commands, which are listed on the
// console. A leading space or an empty line gives no command and prints nothing.
TEST(Lookup, PrefixesSelectOneCommandAmbiguityAndUnknownWordsFail) {
  struct Case {
    const char* line;
    const char* command;  // null: no command
    const char* console;
  };
  const Case cases[] = {
      {"ge battery", "get", ""},
      {"tra", "transient", ""},
      {"?", "?", ""},
      {"help\r\n", "help", ""},
      {"noop", "noop", ""},
      {"re", nullptr, "# 're' is ambiguous: record retrieve remind reboot \r\n"},
      {"frobnicate now", nullptr, "# 'frobnicate now' is an unrecognized command\r\n"},
      {"", nullptr, ""},
      {" get battery", nullptr, ""},
      {"getx", nullptr, "# 'getx' is an unrecognized command\r\n"},
  };
  for (const auto& c : cases) {
    Interpreter t;
    const CommandRow* row = t.lib.cui_lookup(c.line);
    if (c.command) {
      ASSERT_NE(row, nullptr) << c.line;
      EXPECT_STREQ(row->name, c.command);
    } else {
      EXPECT_EQ(row, nullptr) << c.line;
    }
    EXPECT_EQ(t.console.out.text(), c.console) << c.line;
  }
}

TEST(Lookup, TableDiffersByGeneration) {
  auto names = [](int generation) {
    std::string all;
    // The heading rows have empty names, which shows up as ",," between names in this string.
    for (const auto& row : build_command_table(traits_for(generation))) all += std::string(row.name) + ",";
    return all;
  };
  EXPECT_NE(names(24).find("remind,spew,,discover"), std::string::npos);
  EXPECT_EQ(names(24).find("byte"), std::string::npos);
  EXPECT_EQ(names(25).find("spew"), std::string::npos);
  EXPECT_NE(names(26).find("onerror,byte,word,long,"), std::string::npos);
  // 28 commands plus 5 headings make 33 rows.
  EXPECT_EQ(build_command_table(traits_for(26)).size(), 33u);  // 28 commands, 5 headings
}

TEST(Tokenize, SplitsAtSpacesKeepsAtMost24WordsAndStopsAtLineEnds) {
  Interpreter t;
  std::string thirty;
  // Thirty words separated by double spaces; only the first 24 are kept, and argv()[24] is null.
  for (int i = 0; i < 30; ++i) thirty += "w" + std::to_string(i) + "  ";
  EXPECT_EQ(t.lib.cui_tokenize(thirty.c_str()), 24);
  EXPECT_STREQ(t.lib.argv()[23], "w23");
  EXPECT_EQ(t.lib.argv()[24], nullptr);

  // Splitting stops at the line end, so "ignored" is not a word.
  EXPECT_EQ(t.lib.cui_tokenize("  set   welcomemsg Hello\r\nignored"), 3);
  EXPECT_STREQ(t.lib.argv()[0], "set");
  EXPECT_STREQ(t.lib.argv()[2], "Hello");
}

TEST(Execute, LinesLongerThanTheLineBufferAreRefused) {
  Interpreter t;
  answer_banner_and_version(t.armband);
  // "set welcomemsg " is 15 characters, plus 113 'x' makes 128.
  std::string line = "set welcomemsg " + std::string(113, 'x');  // 128 characters
  int32_t r = 0;
  EXPECT_EQ(t.send(line, &r), "<-1>");
  EXPECT_TRUE(t.armband.commands().empty()) << "nothing may reach the armband";
  EXPECT_NE(t.console.out.text().find("longer than 127"), std::string::npos);
  // 127 characters are fine.
  EXPECT_EQ(t.send(line.substr(0, 127)), "");
}

// The first help fetches the banner and the version, one PARAMGET each. The second help is served
// entirely from the cache.
TEST(Help, ShowsBannerAndVersionOnTheConsoleAndCachesThem) {
  Interpreter t;
  answer_banner_and_version(t.armband);
  EXPECT_EQ(t.send("help"), "");
  EXPECT_EQ(t.send("?"), "");
  EXPECT_EQ(t.console.out.text(), "Loomcore Version 11.3 Norvale test armband\r\n"
                                  "Loomcore Version 11.3 Norvale test armband\r\n");
  EXPECT_EQ(t.armband.commands().size(), 2u) << "the second help is answered from the caches";
}

// With no answer, help returns both failure texts and caches version 5.2. The second help sends
// nothing more.
TEST(Help, SilentArmbandGivesBothFailureTextsAndCachesVersion52) {
  Interpreter t;
  EXPECT_EQ(t.send("help"), "<Banner Not Available>Version not available");
  EXPECT_EQ(t.lib.armband_cache().version_major, 5);
  EXPECT_EQ(t.lib.armband_cache().version_minor, 2);
  size_t sent = t.armband.commands().size();
  EXPECT_EQ(t.send("help"), "");
  EXPECT_EQ(t.armband.commands().size(), sent) << "a failed fetch is not repeated";
}

// "onerror N" exits with N only if an earlier command failed, and "ontimeout N" only if one timed
// out. Otherwise the bench's exit_code stays at -1000.
TEST(OnErrorOnTimeout, ExitOnlyAfterAFailureOrTimeOut) {
  Interpreter t;
  EXPECT_EQ(t.send("onerror 3"), "OK\n") << "nothing failed yet";
  EXPECT_EQ(t.send("bogus"), "<-1>");
  t.send("onerror 3");
  EXPECT_EQ(t.exit_code, 3);

  Interpreter u;
  EXPECT_EQ(u.send("noop"), "<-1>");  // silent armband: a time-out
  u.send("ontimeout 7");
  EXPECT_EQ(u.exit_code, 7);

  Interpreter v;
  EXPECT_EQ(v.send("onerror"), "OK\n") << "without an argument there is no exit";
  EXPECT_EQ(v.exit_code, -1000);
}

// The bench's exit hook is replaced by a real std::exit, so the failed command followed by
// "onerror 3" must end the child process with code 3.
TEST(OnErrorOnTimeout, EndsTheProcessWithTheCode) {
  EXPECT_EXIT(
      {
        Interpreter t;
        t.lib.set_exit_process([](int code) { std::exit(code); });
        t.send("nosuchcommand");
        t.send("onerror 3");
      },
      ::testing::ExitedWithCode(3), "");
}

// On generation 24, spew needs three numbers. The block goes out as kind 0xA0, each number keeps
// its low eight bits (257 becomes 1), and the numbers land at bytes 2 to 4.
TEST(Spew, OnlyGeneration24SendsTheSpewBlock) {
  Interpreter t(24);
  t.armband.answer([](const Block&, Block&) {});
  EXPECT_EQ(t.send("spew 1 2"), "<-1>");
  EXPECT_EQ(t.send("spew 257 2 3"), "");
  auto commands = t.armband.commands();
  ASSERT_FALSE(commands.empty());
  const Block& spew = commands.back();
  EXPECT_EQ(spew[0], 0xA0);
  EXPECT_EQ(spew[2], 1) << "low eight bits of 257";
  EXPECT_EQ(spew[3], 2);
  EXPECT_EQ(spew[4], 3);

  Interpreter refused(24);
  // The armband answers with 0xFF in byte 2, which counts as a refusal: the call returns -1 and
  // the error text is left in reply_buffer.
  refused.armband.answer([](const Block&, Block& r) { r[2] = 0xFF; });
  std::string out(100, '\0');
  EXPECT_EQ(result_code(refused.lib.send_command("COM5", 14, 0xFFFFFFFF, 0, nullptr, "spew 1 2 3", out.data(), 90)), -1);
  EXPECT_STREQ(refused.lib.reply_buffer(), "cui_spew(): exchange(CRB_SPEW) failed\r\n");

  Interpreter t26(26);
  // Generation 26 has no spew command, so the line fails.
  EXPECT_EQ(t26.send("spew 1 2 3"), "<-1>");
}

TEST(Hooks, AnswersDecideWhetherTheHandlerRuns) {
  struct ScriptedHooks : CommandHooks {
    int answer = kRun;
    int posts = 0;
    int check(int, char**, char* out, size_t) override {
      if (answer == kAnswered) std::strcpy(out, "from the hook");
      return answer;
    }
    int post_process(int, char**, char*, size_t) override {
      ++posts;
      return 0;
    }
  };
  struct Case {
    int answer;
    int32_t result;
    const char* reply;
    bool sent;
    int posts;
  };
  // kRun and kRunThenPost send the noop, which times out, and no post-processing follows a
  // failure. kRefuse fails without sending, kPretend reports success without sending, and
  // kAnswered returns 13 with the hook's text.
  const Case cases[] = {
      {CommandHooks::kRun, -1, "", true, 0},  // silent armband: noop fails
      {CommandHooks::kRefuse, -1, "", false, 0},
      {CommandHooks::kPretend, 0, "", false, 0},
      {CommandHooks::kAnswered, 13, "from the hook", false, 0},
      {CommandHooks::kRunThenPost, -1, "", true, 0},  // no post-processing after a failure
  };
  for (const auto& c : cases) {
    Interpreter t;
    auto hooks = std::make_unique<ScriptedHooks>();
    hooks->answer = c.answer;
    auto* h = hooks.get();
    t.lib.set_hooks(std::move(hooks));
    int32_t r = 0;
    std::string reply = t.send("noop", &r);
    EXPECT_EQ(r, c.result) << c.answer;
    // The reply is compared only on success; a failure's reply text is not part of these cases.
    if (r >= 0) {
      EXPECT_EQ(reply, c.reply);
    }
    EXPECT_EQ(!t.armband.commands().empty(), c.sent) << c.answer;
    EXPECT_EQ(h->posts, c.posts);
  }
  // With a successful noop, kRunThenPost runs post_process exactly once, after the handler has
  // produced its reply.
  Interpreter t;
  t.armband.answer([](const Block&, Block& r) { r[2] = 2; });
  auto hooks = std::make_unique<ScriptedHooks>();
  hooks->answer = CommandHooks::kRunThenPost;
  auto* h = hooks.get();
  t.lib.set_hooks(std::move(hooks));
  EXPECT_EQ(t.send("noop"), "Glimmer2 found.\r\n");
  EXPECT_EQ(h->posts, 1);
}
