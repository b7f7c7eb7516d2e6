// The test program's own resources, compiled in by the resource compiler (see
// CMakeLists.txt): the same files, ids and languages as the Linux test's table, and
// string tables, read back with the bytes of the files they came from.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "norvale/platform/last_error.h"
#include "norvale/platform/resources.h"
#include "norvale/platform/text_file.h"

namespace {

using namespace nv::platform;

std::string text_of(const Resource* r) {
  return r ? std::string(reinterpret_cast<const char*>(r->data), r->size) : "<none>";
}

std::string file(const char* name) {
  std::string bytes;
  EXPECT_TRUE(read_whole_file(std::string(NVTEST_TESTS_DIR) + name, bytes)) << name;
  return bytes;
}

TEST(WinResources, OwnResourcesHoldTheFilesBytes) {
  struct Case {
    const char* type;
    uint32_t id;
    uint16_t language;
    const char* file;
    uint16_t found_language;
  } cases[] = {
      {"TEXT", 1, 0, "platform/data/greeting.txt", 0},
      {"text", 1, 1031, "platform/data/greeting_de.txt", 1031},
      {"TEXT", 1, 1036, "platform/data/greeting.txt", 0},  // no French one: the neutral one
      {"IMAGE", 2, 0, "platform/data/all_bytes.bin", 0},
      {"BLOB", 7, 0, "platform/data/empty.bin", 0},
      {"STRING", 1, 1033, "windows/data/string_en.txt", 1033},
      {"STRING", 1, 1031, "windows/data/string_en.txt", 1033},   // none in German or neutral: the first
      {"string", 17, 1036, "windows/data/string_fr.txt", 1036},  // UTF-8 back from the system's wide text
      {"STRING", 17, 0, "windows/data/string_fr.txt", 1036},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.id) + " " + std::to_string(c.language));
    const Resource* r = find_resource(c.type, c.id, c.language);
    ASSERT_NE(r, nullptr) << last_error();
    EXPECT_EQ(text_of(r), file(c.file));
    EXPECT_EQ(r->language, c.found_language);
    EXPECT_EQ(r->id, c.id);
    EXPECT_NE(r->data, nullptr);
    EXPECT_EQ(r, find_resource(c.type, c.id, c.language)) << "a resource found again is the same";
  }
  EXPECT_EQ(find_resource("BLOB", 7)->size, 0u);
  EXPECT_EQ(find_resource("string", 17, 1036)->type, "STRING");
}

TEST(WinResources, MissingTypeAndMissingIdGiveTheLinuxCodes) {
  struct Case {
    const char* type;
    uint32_t id;
    uint32_t code;
  } cases[] = {
      {"TEXT", 99, kErrResourceNameNotFound},
      {"STRING", 2, kErrResourceNameNotFound},   // its block is there, the text is not
      {"STRING", 18, kErrResourceNameNotFound},
      {"STRING", 999, kErrResourceNameNotFound},  // no such block
      {"STRING", 70000, kErrResourceNameNotFound},
      {"IMAGE", 0x10002, kErrResourceNameNotFound},
      {"DRIVER", 1, kErrResourceTypeNotFound},
      {"", 1, kErrResourceTypeNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.id));
    set_last_error(0);
    EXPECT_EQ(find_resource(c.type, c.id), nullptr);
    EXPECT_EQ(last_error(), c.code);
  }
}

TEST(WinResources, TableListsEveryResourceOnce) {
  const ResourceTable& table = module_resources();
  ASSERT_EQ(table.count, 6u);
  std::set<std::tuple<std::string, uint32_t, uint16_t>> seen;
  for (size_t i = 0; i < table.count; ++i) {
    const Resource& r = table.entries[i];
    SCOPED_TRACE(std::string(r.type) + " " + std::to_string(r.id) + " " + std::to_string(r.language));
    EXPECT_TRUE(seen.emplace(std::string(r.type), r.id, r.language).second);
    EXPECT_EQ(text_of(&r), text_of(find_resource(r.type, r.id, r.language)));
  }
}

}  // namespace
