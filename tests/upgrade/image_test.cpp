// Images and versions through the loaded libraries: the version queries and their buffer
// rules, and images refused before any port is opened.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "upload_harness.h"

namespace nv::utest {
namespace {

// A zero-filled image of `size` bytes starting with `text`, cut to `size`. Sixteen characters
// therefore fill the header and leave no NUL.
std::vector<uint8_t> header(const std::string& text, size_t size = 16) {
  std::vector<uint8_t> image(size, 0);
  std::memcpy(image.data(), text.data(), std::min(text.size(), size));
  return image;
}

// The parameter is the library generation: 24, 25 or 26.
class ImageRules : public ::testing::TestWithParam<int> {
 protected:
  const UploadApi& api() const { return upload_library(GetParam()); }
};

TEST_P(ImageRules, DefaultVersionAndItsBufferRules) {
  // These defaults match the headers of qlupgrade24, qlupgrade25 and qlupgrade26 in the firmware
  // image test.
  const char* expected = GetParam() == 24 ? "8.02.28" : GetParam() == 25 ? "9.02.14" : "0.00.00";
  char buffer[32];
  std::memset(buffer, '#', sizeof buffer);
  // On input, `length` is the buffer size; on success it becomes the text length without the NUL,
  // so 8 fits "8.02.28" and gives 7.
  uint32_t length = 8;
  EXPECT_EQ(api().default_version("COM1", buffer, &length), 0);
  EXPECT_STREQ(buffer, expected);
  EXPECT_EQ(length, 7u);
  length = 7;  // no room for the NUL: refused, nothing touched
  std::memset(buffer, '#', sizeof buffer);
  // A port name is not needed to report the default version.
  EXPECT_EQ(api().default_version(nullptr, buffer, &length), -3);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(buffer[0], '#');
  length = 100;
  // A null buffer only reports the length: 100 in, 7 out.
  EXPECT_EQ(api().default_version(nullptr, nullptr, &length), 0);
  EXPECT_EQ(length, 7u);
}

TEST_P(ImageRules, ImageVersionAnswers) {
  const struct {
    const char* name;
    std::vector<uint8_t> image;
    uint32_t image_length;  // 0: the vector's size
    uint32_t length;
    int32_t result;
    const char* text;
  } cases[] = {
      {"version 8.02.28, room for it", header("KR8.02.28"), 0, 8, 0, "8.02.28"},
      {"one short", header("KR8.02.28"), 0, 7, -3, nullptr},
      {"fifteen characters", header("KR0123456789ABC"), 0, 14, 0, "0123456789ABC"},
      {"no NUL in the header", header("KR0123456789ABCD"), 0, 100, -2, nullptr},
      {"not KR", header("XR8.02.28"), 0, 100, -2, nullptr},
      {"shorter than a header", header("KR1.0", 15), 0, 100, -2, nullptr},
      {"length below the bytes", header("KR1.0", 40), 15, 100, -2, nullptr},
      {"empty version", header("KR"), 0, 1, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    uint32_t length = c.length;
    uint32_t image_length = c.image_length ? c.image_length : static_cast<uint32_t>(c.image.size());
    // A copy of exactly the bytes given, so that a read past them shows under the sanitizer.
    std::vector<uint8_t> exact(c.image.begin(), c.image.begin() + std::min<size_t>(image_length, c.image.size()));
    EXPECT_EQ(api().image_version(exact.data(), image_length, buffer, &length), c.result);
    if (c.text) {
      EXPECT_STREQ(buffer, c.text);
      EXPECT_EQ(length, std::strlen(c.text));
    } else {
      EXPECT_EQ(length, c.length);
      EXPECT_EQ(buffer[0], '#');
    }
  }
  uint32_t length = 10;
  // A null image gives -1, distinct from the -2 for bad header bytes.
  EXPECT_EQ(api().image_version(nullptr, 16, nullptr, &length), -1);
}

// Images of any bytes are refused with -1 before anything reaches the armband.
TEST_P(ImageRules, BadImagesNeverOpenThePort) {
  const int gen = GetParam();
  // One model per generation: GL24 for 24, Midge for 25, VX31 otherwise.
  nv::sim::Model model = gen == 24 ? nv::sim::Model::GL24 : gen == 25 ? nv::sim::Model::Midge : nv::sim::Model::VX31;
  LiveArmband a(quick(model));
  std::vector<std::pair<const char*, std::vector<uint8_t>>> images = {
      {"ten bytes", header("KR1.0", 10)},
      {"no KR", header("XX1.0", 80)},
      {"no NUL in the header", header("KR0123456789ABCDEF", 80)},
  };
  // Puts a 16-byte "KR1.0" header in front of the given payload bytes.
  auto with_payload = [](std::vector<uint8_t> payload) {
    std::vector<uint8_t> image = header("KR1.0");
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
  };
  // Generations 24 and 25 take record payloads; 26 uses VX31, whose images in the firmware image
  // test are raw 64-byte blocks.
  if (gen != 26) {
    std::vector<uint8_t> long_record(63, 0x11);
    // A count of 62 is one above the 61 that the firmware image test's record parser accepts; the
    // zero byte pushed next ends the stream.
    long_record[0] = 62;  // a 129-character line
    long_record.push_back(0);
    images.push_back({"record too long for a line", with_payload(long_record)});
    // One record and then nothing, so no zero-count record ends the stream.
    images.push_back({"no end record", with_payload({4, 0x10, 0x00, 0xAA, 0x45})});
    // A count of 9 follows with only two bytes after it.
    images.push_back({"record past the end", with_payload({4, 0x10, 0x00, 0xAA, 0x45, 9, 1, 2})});
    images.push_back({"header alone", header("KR1.0")});
  } else {
    // 100 bytes and 129 bytes (two blocks plus one byte) are not whole 64-byte blocks.
    images.push_back({"not whole blocks", with_payload(std::vector<uint8_t>(100, 0x5A))});
    images.push_back({"one byte over", with_payload(std::vector<uint8_t>(129, 0x5A))});
  }
  // Generation 24 logs the refusal under a different function name.
  const char* refused = gen == 24 ? "doUpgrade2: invalid or missing firmware image.\n"
                                  : "doUpgrade: invalid or missing firmware image.\n";
  for (const auto& [name, image] : images) {
    SCOPED_TRACE(name);
    clear_log();
    EXPECT_EQ(upload_library(gen).upgrade(nullptr, image.data(), static_cast<uint32_t>(image.size()),
                                          a.port().c_str(), record_progress),
              -1);
    std::string log = upload_log();
    EXPECT_NE(log.find(refused), std::string::npos) << log;
    // No "initComm" in the log shows communication never started.
    EXPECT_EQ(log.find("initComm"), std::string::npos) << log;
  }
  // The armband received no byte and still runs its firmware.
  EXPECT_EQ(a.armband().counters().bytes_received, 0u);
  EXPECT_EQ(a.armband().state(), nv::sim::ArmbandState::Firmware);
}

INSTANTIATE_TEST_SUITE_P(Generation, ImageRules, ::testing::Values(24, 25, 26));

}  // namespace
}  // namespace nv::utest
