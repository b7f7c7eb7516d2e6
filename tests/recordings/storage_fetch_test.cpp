// The whole storage in parts, against a scripted library: the parts asked for, a storage
// above the capacity the armband reports, one that changes between parts, and replies
// that are not what they say.
#include <gtest/gtest.h>

#include <map>

#include "norvale/recordings/storage_fetch.h"

namespace nv::recordings {
namespace {

// A library over a storage of `size` bytes (byte i is i % 251) that reports `capacity`.
struct ScriptedLibrary {
  uint64_t size, capacity;
  std::function<void(std::string&)> spoil = {};
  std::vector<std::string> asked = {};

  // Every command is recorded in `asked` before it is answered. A command that does not scan as
  // "retrieve RAW <offset> <count>" gets the product code text if it is "get productcode", and the
  // version text otherwise. A retrieve reply is a header with the size, the capacity, the offset
  // and the clamped count, then two hex digits per byte, then CRLF; `spoil` edits that finished
  // text last.
  int32_t operator()(const std::string& command, std::string* reply) {
    asked.push_back(command);
    unsigned long long offset = 0, count = 0;
    if (std::sscanf(command.c_str(), "retrieve RAW %llu %llu", &offset, &count) != 2) {
      *reply = command == "get productcode" ? "Product code: 16\r\n" : "Version: 11.00.03\r\n";
      return 0;
    }
    // Clamps the count to the bytes left after the offset. For example, size 4000000 with offset
    // 3141600 and count 3141600 gives 858400; an offset at or past the end gives 0.
    count = std::min<unsigned long long>(count, offset < size ? size - offset : 0);
    char head[160];
    std::snprintf(head, sizeof head, "CRB_FILE: %llu bytes of %llu\r\nRAW %llu %llu SERIAL 77 GENERATION 25\r\n",
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(capacity), offset, count);
    *reply = head;
    for (unsigned long long i = offset; i < offset + count; ++i) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(i % 251));
      *reply += two;
    }
    *reply += "\r\n";
    if (spoil) spoil(*reply);
    return 0;
  }
};

TEST(StorageFetch, AStorageLargerThanTheLibrarysBufferComesInParts) {
  // Size and capacity are equal here. The test expects a probe of zero bytes first, then three
  // requests of 3141600 bytes. The last request is clamped to 8388608 - 6283200 = 2105408 bytes.
  ScriptedLibrary lib{8388608, 8388608, {}, {}};
  FetchedStorage storage;
  std::string error;
  std::vector<std::pair<int, int>> shares;
  ASSERT_TRUE(fetch_storage(std::ref(lib), &storage, &error, [&](int low, int high) { shares.emplace_back(low, high); }))
      << error;
  EXPECT_EQ(lib.asked, (std::vector<std::string>{"retrieve RAW 0 0", "retrieve RAW 0 3141600", "retrieve RAW 3141600 3141600",
                                                 "retrieve RAW 6283200 3141600", "get productcode", "get version"}));
  ASSERT_EQ(storage.image.size(), 8388608u);
  // A stride of 4099 samples bytes from every part, so a part placed at the wrong offset shows up.
  for (size_t i = 0; i < storage.image.size(); i += 4099) ASSERT_EQ(storage.image[i], i % 251) << i;
  EXPECT_EQ(storage.serial, 77);
  EXPECT_EQ(storage.generation, 25);
  // Only "Product code: 16" was replied, and the test expects the model to be reported as VX31.
  EXPECT_EQ(storage.model, "VX31");
  EXPECT_EQ(storage.firmware, "11.00.03");
  // One progress share is expected per part, and the three shares cover 0 to 100 without gaps.
  EXPECT_EQ(shares, (std::vector<std::pair<int, int>>{{0, 37}, {37, 74}, {74, 100}}));
}

TEST(StorageFetch, WhatCannotBeTrustedIsRefused) {
  struct Case {
    const char* what;
    ScriptedLibrary lib;
    const char* said;
  };
  // The "fewer bytes" spoiler erases the last two hex digits before the final CRLF, which removes
  // one byte. The "another reply" spoiler replaces the whole text with a header that has no RAW
  // line.
  Case cases[] = {
      {"more in use than the capacity", {9000000, 8388608, {}}, "more than its capacity of 8388608 bytes"},
      {"a storage that changes", {4000000, 8388608, [n = 0](std::string& r) mutable {
         // The third reply is the second part, since the probe is the first. Its first "4000000"
         // is the storage size in the header, so only that part reports a different total.
         if (++n == 3) r.replace(r.find("4000000"), 7, "4000100");
       }, {}}, "the storage changed while it was read"},
      {"fewer bytes than announced", {1000, 8388608, [](std::string& r) { r.erase(r.size() - 4, 2); }, {}},
       "does not hold the bytes it announces"},
      {"another reply", {1000, 8388608, [](std::string& r) { r = "CRB_FILE: 1000 bytes\r\n"; }, {}},
       "with something else"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    FetchedStorage storage;
    std::string error;
    // `std::ref` makes `fetch_storage` call this case's library, so `spoil`'s counter `n` advances
    // in `c.lib` itself.
    EXPECT_FALSE(fetch_storage(std::ref(c.lib), &storage, &error));
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace nv::recordings
