// The firmware images made at build time: sizes, headers and payload formats exactly as
// the upload libraries and the bootloaders need them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Reads the whole file as raw bytes into a vector.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies header bytes up to the first zero or 16 characters; callers check the image size first
// because the loop indexes without bounds checks.
std::string header_text(const std::vector<uint8_t>& image) {
  std::string text;
  for (size_t i = 0; i < 16 && image[i]; ++i) text += static_cast<char>(image[i]);
  return text;
}

// The program data inside the payload: record data without count, address and check byte.
std::string program_of_records(const std::vector<uint8_t>& image, std::string* problem) {
  // Records start after the 16-byte header.
  std::string program;
  size_t at = 16;
  uint32_t next_address = 0;
  for (;;) {
    if (at >= image.size()) {
      *problem = "stream ends without a zero-count record";
      return program;
    }
    // Each record is a count byte n, two address bytes, n − 3 program bytes and a check byte, so
    // it spans n + 1 bytes.
    size_t n = image[at];
    if (n == 0) break;
    // Counts below 3 leave no room for the address, counts above 61 are refused, and the check
    // byte must lie inside the image.
    if (n < 3 || n > 61 || at + 1 + n > image.size()) {
      *problem = "record at " + std::to_string(at) + " has count " + std::to_string(n);
      return program;
    }
    uint8_t sum = 0;
    // The check byte is the complement of the 8-bit sum of the first n bytes of the record, count
    // byte included.
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + image[at + i]);
    if (static_cast<uint8_t>(~sum) != image[at + n]) {
      *problem = "bad check byte in the record at " + std::to_string(at);
      return program;
    }
    // Big-endian address; for example, 0x10 0x00 is 0x1000.
    uint32_t address = image[at + 1] << 8 | image[at + 2];
    // A gap is recorded as a problem but parsing goes on, so later records still add to the
    // program.
    if (next_address && address != next_address) *problem = "addresses not consecutive at " + std::to_string(at);
    next_address = address + static_cast<uint32_t>(n - 3);
    program.append(reinterpret_cast<const char*>(&image[at + 3]), n - 3);
    at += 1 + n;
  }
  // The single zero-count byte must be the image's last byte.
  if (at + 1 != image.size()) *problem = "bytes after the zero-count record";
  return program;
}

TEST(FirmwareImages, ExactlyTheVersionsAndSizesCarried) {
  const struct {
    const char* file;
    const char* header;
    size_t size;
    // true: the payload is count-prefixed records; false: raw 64-byte blocks.
    bool records;
  } images[] = {
      {"qlupgrade24.img", "KR8.02.28", 64447, true}, {"qlupgrade25.img", "KR9.02.14", 62805, true},
      {"qlupgrade26.img", "KR0.00.00", 16, false},   {"gl24.img", "KR08.04.17", 61612, true},
      {"midge.img", "KR09.02.23", 62411, true},      {"vx35.img", "KR10.03.19", 131088, false},
      {"vx31.img", "KR11.00.07", 131088, false},
  };
  for (const auto& c : images) {
    SCOPED_TRACE(c.file);
    auto image = read_file(std::string(NVTEST_FIRMWARE_DIR) + "/" + c.file);
    ASSERT_EQ(image.size(), c.size);
    EXPECT_EQ(header_text(image), c.header);
    // Header bytes after the text must be zero, so the header always holds a NUL.
    for (size_t i = std::string(c.header).size(); i < 16; ++i) EXPECT_EQ(image[i], 0) << "header byte " << i;
    // Drops the "KR" prefix, so the payload's marker names, for example, 8.02.28.
    std::string version = std::string(c.header).substr(2);
    std::string program;
    if (c.records) {
      std::string problem;
      program = program_of_records(image, &problem);
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_EQ((image.size() - 16) % 64, 0u);
      program.assign(image.begin() + 16, image.end());
    }
    // Skipped for the header-only image, which has no payload to search.
    if (c.size > 16) {
      // The program must begin with "NVFW:", the version and a NUL.
      EXPECT_EQ(program.find("NVFW:" + version + '\0'), 0u) << "version text in the payload";
    }
  }
}

TEST(FirmwareImages, SameInputSameBytesAndBadRequestsRefused) {
  std::string dir = ::testing::TempDir();
  // Runs the build-time image tool with the output path, mode, version and size. Its stderr is
  // discarded, and the result is std::system's status, where zero means success.
  auto make = [&](const std::string& name, const std::string& args) {
    std::string cmd = std::string(NVTEST_MAKE_FIRMWARE) + " " + dir + "/" + name + " " + args + " 2>/dev/null";
    return std::system(cmd.c_str());
  };
  ASSERT_EQ(make("a.img", "records 1.2.3 5000"), 0);
  ASSERT_EQ(make("b.img", "records 1.2.3 5000"), 0);
  // Equal arguments must give byte-identical images.
  EXPECT_EQ(read_file(dir + "/a.img"), read_file(dir + "/b.img"));
  ASSERT_EQ(make("c.img", "records 1.2.4 5000"), 0);
  // Changing only the version must change the bytes.
  EXPECT_NE(read_file(dir + "/a.img"), read_file(dir + "/c.img"));
  // Small record streams still end in whole records.
  for (int size : {40, 41, 77, 78, 79, 80, 81, 100}) {
    ASSERT_EQ(make("s.img", "records 1.0.0 " + std::to_string(size)), 0) << size;
    std::string problem;
    auto image = read_file(dir + "/s.img");
    // Each requested size is met exactly while the records still parse whole.
    EXPECT_EQ(image.size(), static_cast<size_t>(size));
    program_of_records(image, &problem);
    EXPECT_EQ(problem, "") << size;
  }
  for (const char* args : {"blocks 1.0.0 100", "records 1.0.0 20", "records 1.0.0 15", "tiles 1.0.0 80",
                           "blocks 12345678901234 80", "records 1.0.0 90000"}) {
    EXPECT_NE(make("bad.img", args), 0) << args;
  }
}

}  // namespace
