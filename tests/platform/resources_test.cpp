// The test program carries a small table made by nv_embed_resources (see CMakeLists.txt).
#include "norvale/platform/resources.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <numeric>
#include <vector>

#include "norvale/platform/last_error.h"
#include "test_support.h"

namespace {

using namespace nv::platform;

std::string text_of(const Resource* r) {
  return r ? std::string(reinterpret_cast<const char*>(r->data), r->size) : "<none>";
}

TEST(Resources, TableHoldsTheEmbeddedFiles) {
  const ResourceTable& table = module_resources();
  ASSERT_EQ(table.count, 4u);

  const Resource* text = find_resource("TEXT", 1);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text_of(text), "Hello, \"armband\" \\ 100%\n");
  // Reading data[size] is valid only because the table keeps one zero byte past the end of the
  // text, and size does not count it.
  EXPECT_EQ(text->data[text->size], 0) << "texts end in a zero byte";

  const Resource* image = find_resource("image", 2);
  ASSERT_NE(image, nullptr);
  std::vector<unsigned char> all(256);
  std::iota(all.begin(), all.end(), 0);
  // The image holds each byte value from 0 to 255 in order, so any escaping or truncation in the
  // generated table shows as a mismatch.
  EXPECT_EQ(std::vector<unsigned char>(image->data, image->data + image->size), all);

  const Resource* empty = find_resource("BLOB", 0x7);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->size, 0u);
  // An empty file still gets a non-null data pointer, with size 0.
  EXPECT_NE(empty->data, nullptr);
}

TEST(Resources, LanguageChoice) {
  // A language with its own entry gets that entry; 1036 has none, so the lookup falls back to the
  // entry found without a language.
  EXPECT_EQ(text_of(find_resource("TEXT", 1, 1031)), "Hallo\n");
  EXPECT_EQ(text_of(find_resource("TEXT", 1, 1036)), text_of(find_resource("TEXT", 1)));
  EXPECT_EQ(find_resource("TEXT", 1, 1031)->language, 1031);
}

TEST(Resources, MissingTypeAndMissingId) {
  EXPECT_EQ(find_resource("TEXT", 99), nullptr);
  // The error tells a known type with an absent id apart from an absent type; the empty type
  // counts as absent.
  EXPECT_EQ(last_error(), kErrResourceNameNotFound);
  EXPECT_EQ(find_resource("DRIVER", 1), nullptr);
  EXPECT_EQ(last_error(), kErrResourceTypeNotFound);
  EXPECT_EQ(find_resource("", 1), nullptr);
  EXPECT_EQ(last_error(), kErrResourceTypeNotFound);
}

int run_generator(const std::string& args) {
  // NVTEST_EMBED_RESOURCES is the generator's path from the build; its stderr is discarded, and a
  // run ended by a signal gives -1 instead of an exit code.
  int status = std::system((std::string(NVTEST_EMBED_RESOURCES) + " " + args + " 2>/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Resources, GeneratorRefusesBadEntries) {
  nvtest::TempFolder dir;
  std::ofstream(dir / "f") << "x";
  const std::string out = dir / "out.cpp";
  const std::string f = dir / "f";
  // Missing or empty path, missing language, bad or empty type, non-numeric, negative or oversized
  // id or language (4294967296 is 2^32), a missing file, and two entries whose types differ only
  // in letter case.
  const std::string bad[] = {
      "TEXT:1:0",  "TEXT:1:0:",         "TEXT:1:" + f,        "BAD-TYPE:1:0:" + f, ":1:0:" + f,
      "T:x:0:" + f, "T:-1:0:" + f,      "T:1:70000:" + f,     "T:4294967296:0:" + f,
      "T:1:0:" + dir / "missing",       "T:1:0:" + f + " t:1:0:" + f,
  };
  for (const auto& entries : bad) {
    EXPECT_EQ(run_generator(out + " " + entries), 1) << entries;
    // A refused run must leave no output file, not even a partial one.
    EXPECT_NE(::access(out.c_str(), F_OK), 0) << entries;
  }
  // No output path at all is a usage error, exit code 2.
  EXPECT_EQ(run_generator(""), 2);

  // A path may itself hold ':'; no entries at all is a valid, empty table.
  std::ofstream(dir / "a:b") << "y";
  // 0x10 is read as 16, and the second entry differs in language, so both entries are kept.
  EXPECT_EQ(run_generator(out + " T:0x10:0:" + dir / "a:b" + " T:16:1:" + f), 0);
  std::ifstream generated(out);
  std::string source((std::istreambuf_iterator<char>(generated)), std::istreambuf_iterator<char>());
  EXPECT_NE(source.find("{\"T\", 16u, 0u, kData0, 1u}"), std::string::npos) << source;
  EXPECT_EQ(run_generator(out), 0);
}

// A Windows module gets a resource script: string tables inline as wide texts, every other
// type naming its file; what such a script cannot hold is refused.
TEST(Resources, GeneratorWritesAResourceScript) {
  nvtest::TempFolder dir;
  std::ofstream(dir / "f") << "x";
  std::ofstream(dir / "s") << "caf\xc3\xa9 \"q\" \\\n";
  std::ofstream(dir / "z") << std::string("a\0b", 3);
  std::ofstream(dir / "u") << "\xc3";
  std::ofstream(dir / "e");
  const std::string out = dir / "out.rc";
  const std::string f = dir / "f";
  // The .rc ending selects a resource script; a .cpp ending gives a C++ table.
  EXPECT_EQ(run_generator(out + " image:101:0:" + f + " STRING:17:1036:" + dir / "s"), 0);
  std::ifstream generated(out);
  std::string script((std::istreambuf_iterator<char>(generated)), std::istreambuf_iterator<char>());
  EXPECT_NE(script.find("#undef IMAGE\n"), std::string::npos) << script;
  // 1036 splits into its low ten bits, 12, and the bits above, 1; the type is written upper-cased
  // and names its file by path.
  EXPECT_NE(script.find("LANGUAGE 0, 0\n101 IMAGE \"" + f + "\"\n"), std::string::npos) << script;
  // The bytes c3 a9 become the one wide character 00e9, and the quote, backslash and newline are
  // also written as four-digit hex escapes.
  EXPECT_NE(script.find("LANGUAGE 12, 1\nSTRINGTABLE\n{\n  17, L\"caf\\x00e9 \\x0022q\\x0022 \\x005c\\x000a\"\n}"),
            std::string::npos)
      << script;

  std::ofstream(dir / "a\"b") << "y";
  const std::string bad[] = {
      "T:65536:0:" + f,          "ICON:1:0:" + f,          "rcdata:1:0:" + f,        "9T:1:0:" + f,
      "STRING:1:0:" + dir / "e", "STRING:1:0:" + dir / "z", "STRING:1:0:" + dir / "u", "T:1:0:" + dir / "a\"b",
  };
  for (const auto& entry : bad) {
    // Single-quoted for the shell because one path holds a double quote.
    EXPECT_EQ(run_generator(dir / "bad.rc" + " '" + entry + "'"), 1) << entry;
    EXPECT_NE(::access((dir / "bad.rc").c_str(), F_OK), 0) << entry;
  }
  // The same entries make a table for every other platform.
  EXPECT_EQ(run_generator(dir / "ok.cpp" + " T:65536:0:" + f + " ICON:1:0:" + f), 0);
}

}  // namespace
