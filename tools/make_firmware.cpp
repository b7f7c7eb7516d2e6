// Build-time generator of the firmware images the upload libraries and the wizard carry.
// We have no armband firmware to ship, so each image is made up, deterministically, from
// its version and size:
//
//   make_firmware <output> records <version> <size>   S1 record stream (generations 24, 25)
//   make_firmware <output> blocks <version> <size>    raw 64-byte blocks (generation 26)
//
// Every image is the 16-byte header ("KR", the version text, zeros) and a payload of
// exactly <size> - 16 bytes. A record stream holds binary S1 records (count, 16-bit load
// address high byte first, data, check byte) ended by a zero-count record; no record is
// longer than an upload line can carry. A block image is whole 64-byte blocks. The data
// begins with the firmware marker "NVFW:" followed by the version text and a NUL, so that
// an armband that received the image can tell which version it now runs; the rest is
// pseudo-random, seeded by the version. The output is rewritten only when it changes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 16;
constexpr size_t kBlockSize = 64;
constexpr size_t kDataPerRecord = 16;   // the usual S1 record: 19 bytes after the count
constexpr size_t kMaxRecordBytes = 61;  // the longest record a 128-character line carries
constexpr uint16_t kLoadAddress = 0x1000;
constexpr char kMarker[] = "NVFW:";

// Small, fixed generator: the same version always gives the same bytes.
class Filler {
 public:
  explicit Filler(const std::string& seed) {
    for (unsigned char c : seed) state_ = (state_ ^ c) * 0x100000001B3ull;
    if (state_ == 0) state_ = 1;
  }
  uint8_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint8_t>(state_ >> 24);
  }

 private:
  uint64_t state_ = 0xCBF29CE484222325ull;
};

// The program data: the marker with the version, then filler.
std::vector<uint8_t> program_data(const std::string& version, size_t size) {
  std::vector<uint8_t> data;
  data.reserve(size);
  std::string marker = kMarker + version;
  data.insert(data.end(), marker.begin(), marker.end());
  data.push_back(0);
  Filler filler(version);
  while (data.size() < size) data.push_back(filler.next());
  data.resize(size);
  return data;
}

void put_record(std::vector<uint8_t>& out, uint16_t address, const uint8_t* data, size_t length) {
  uint8_t count = static_cast<uint8_t>(length + 3);
  uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + (address & 0xFF));
  out.push_back(count);
  out.push_back(static_cast<uint8_t>(address >> 8));
  out.push_back(static_cast<uint8_t>(address & 0xFF));
  for (size_t i = 0; i < length; ++i) {
    out.push_back(data[i]);
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  out.push_back(static_cast<uint8_t>(~sum));
}

// A record stream of exactly `size` bytes: 16-byte records, the last data record taking
// up what is left (up to the longest record), then the zero-count record.
bool record_payload(const std::string& version, size_t size, std::vector<uint8_t>& out, std::string* error) {
  // Every record costs 4 bytes besides its data (count, address, check byte).
  if (size < 1 + 4 + std::strlen(kMarker) + version.size() + 1) {
    *error = "too small for a record stream with the firmware marker";
    return false;
  }
  size_t left = size - 1;  // without the end record
  std::vector<size_t> lengths;
  while (left > kMaxRecordBytes + 1) {
    lengths.push_back(kDataPerRecord);
    left -= kDataPerRecord + 4;
  }
  if (left < 4) {  // cannot happen with the loop above, but never emit a short record
    *error = "cannot split the payload into records";
    return false;
  }
  lengths.push_back(left - 4);
  size_t total_data = 0;
  for (size_t n : lengths) total_data += n;
  if (kLoadAddress + total_data > 0x10000) {
    *error = "payload does not fit the 16-bit load addresses";
    return false;
  }
  std::vector<uint8_t> data = program_data(version, total_data);
  size_t offset = 0;
  for (size_t n : lengths) {
    put_record(out, static_cast<uint16_t>(kLoadAddress + offset), data.data() + offset, n);
    offset += n;
  }
  out.push_back(0);
  return true;
}

bool block_payload(const std::string& version, size_t size, std::vector<uint8_t>& out, std::string* error) {
  if (size % kBlockSize != 0) {
    *error = "payload of " + std::to_string(size) + " bytes is not whole 64-byte blocks";
    return false;
  }
  if (size == 0) return true;  // a header alone: nothing to send
  std::vector<uint8_t> data = program_data(version, size);
  out.insert(out.end(), data.begin(), data.end());
  return true;
}

bool write_if_changed(const std::string& path, const std::vector<uint8_t>& bytes) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::vector<uint8_t> old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == bytes) return true;
    }
  }
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_firmware <output> records|blocks <version> <size>\n");
    return 2;
  }
  std::string output = argv[1], kind = argv[2], version = argv[3];
  char* end = nullptr;
  unsigned long long size = std::strtoull(argv[4], &end, 10);
  std::string error;
  if (*end != '\0' || size < kHeaderSize || size > 0x7FFFFFFF) {
    error = std::string("bad size ") + argv[4];
  } else if (version.empty() || version.size() > kHeaderSize - 3) {
    error = "the version text must be 1 to 13 characters";
  }
  std::vector<uint8_t> image(kHeaderSize, 0);
  if (error.empty()) {
    image[0] = 'K';
    image[1] = 'R';
    std::memcpy(image.data() + 2, version.data(), version.size());
    size_t payload = static_cast<size_t>(size) - kHeaderSize;
    if (kind == "records") {
      record_payload(version, payload, image, &error);
    } else if (kind == "blocks") {
      block_payload(version, payload, image, &error);
    } else {
      error = "unknown kind " + kind + " (records or blocks)";
    }
  }
  if (error.empty() && image.size() != size) error = "made " + std::to_string(image.size()) + " bytes";
  if (!error.empty()) {
    std::fprintf(stderr, "make_firmware: %s: %s\n", output.c_str(), error.c_str());
    return 1;
  }
  if (!write_if_changed(output, image)) {
    std::fprintf(stderr, "make_firmware: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
