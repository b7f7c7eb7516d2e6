// Generations 24 and 25 through the loaded libraries against the virtual armband: the boot
// packets and line settings on the wire, the record lines, progress, every retry and
// give-up path with its result and log text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "upload_harness.h"

namespace nv::utest {
namespace {

using nv::sim::BootFault;
using nv::sim::BootFaultKind;
using nv::sim::Model;

// bytes_of builds this packet from 13 given bytes, 51 zeros and 5 given bytes, which makes 69
// bytes. That is why the tests take the first 69 bytes of the host's wire as the boot packet and
// treat everything after them as record lines.
const std::vector<uint8_t> kBootModePacket =
    bytes_of({0xAB, 0x03, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x0E, 0xFF, 0xFF, 0xFF, 0xFE, 0x85}, 51,
             {0xCD, 0xBA, 0xBA, 0xBA, 0xBA});
// This packet is 20 given bytes, 44 zeros and 5 given bytes, so it is also 69 bytes. Either packet
// therefore fills the same 69-byte prefix that FlagsChooseTheBootPacket and
// RestartSendsTheEndLineAlone compare.
const std::vector<uint8_t> kMemoryWritePacket =
    bytes_of({0xAB, 0x03, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0x93, 0x0A, 0xFA, 0x1C, 0x02,
              0x00, 0x06, 0x25},
             44, {0x29, 0xBA, 0xBA, 0xBA, 0xBA});

// The lines an image's records make, written here apart from the library.
std::vector<std::string> record_lines(const std::vector<uint8_t>& image) {
  // The function skips the 16-byte header. Each record starts with a length byte n and becomes
  // "S1", or "S9" when n is 0, followed by the hex of the length byte and its n bytes, then "\r".
  // A 19-byte record gives 2 + 20×2 = 42 characters plus the carriage return, which is 43.
  std::vector<std::string> lines;
  // The loop stops only at a record whose length byte is 0, so the stream must end with one, as
  // small_image writes.
  for (size_t at = 16; at < image.size();) {
    size_t n = image[at];
    std::string line = n ? "S1" : "S9";
    char hex[3];
    // The bound i <= n covers n + 1 bytes: the length byte itself and the n bytes it counts.
    for (size_t i = 0; i <= n; ++i) {
      std::snprintf(hex, sizeof hex, "%02X", image[at + i]);
      line += hex;
    }
    lines.push_back(line + "\r");
    if (n == 0) break;
    at += 1 + n;
  }
  return lines;
}

// The total leaves out the 16-byte header, and each record adds its length byte plus n. A report
// is expected after records 0, 4, 8 and so on. For small_image with 20 records, total = 20×20 + 1
// = 401. The first report is 20×100/401 = 4 and the second is 100×100/401 = 24. The end record
// counts in the total but never in done, so no report reaches 100.
std::vector<int32_t> expected_progress(const std::vector<uint8_t>& image) {
  std::vector<int32_t> out;
  uint64_t done = 0, total = image.size() - 16, packets = 0;
  for (size_t at = 16; image[at] != 0; at += 1 + image[at], ++packets) {
    done += image[at] + 1u;
    if (packets % 4 == 0) out.push_back(static_cast<int32_t>(done * 100 / total));
  }
  return out;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character past each match, so overlapping matches count. For the single
  // "\r" this makes no difference.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A small record stream with the version marker, of 19-byte records.
std::vector<uint8_t> small_image(const std::string& version, size_t records) {
  // The header is 16 bytes: "KR" and the version, with zeros after them. The version must fit in
  // the 14 bytes after "KR".
  std::vector<uint8_t> image(16, 0);
  std::string header = "KR" + version;
  std::copy(header.begin(), header.end(), image.begin());
  // The data starts with "NVFW:", the version and a NUL, and is padded with 'x' to 16 bytes per
  // record. For "1.2.3" the marker is 11 bytes, so the first record holds it with 5 'x' after it.
  std::string data = "NVFW:" + version + std::string(1, '\0');
  data.resize(records * 16, 'x');
  for (size_t r = 0; r < records; ++r) {
    uint16_t address = static_cast<uint16_t>(0x2000 + 16 * r);
    // The length byte 19 counts two address bytes (high first), 16 data bytes and the checksum.
    // Each record therefore occupies 20 bytes of the image.
    std::vector<uint8_t> rec{19, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    for (size_t i = 0; i < 16; ++i) rec.push_back(static_cast<uint8_t>(data[16 * r + i]));
    // The checksum is the ones' complement of the 8-bit sum of the length, address and data bytes.
    // Adding all 20 bytes of a record therefore gives 0xFF.
    uint8_t sum = 0;
    for (uint8_t b : rec) sum = static_cast<uint8_t>(sum + b);
    rec.push_back(static_cast<uint8_t>(~sum));
    image.insert(image.end(), rec.begin(), rec.end());
  }
  // This zero length byte is the end record. record_lines turns it into "S900\r", and
  // expected_progress stops at it.
  image.push_back(0);
  return image;
}

// The fixture is parameterised on generation 24 or 25. SetUp empties the log file and the progress
// vector because both are shared by the whole process.
class Upload2425 : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    clear_log();
    progress_seen().clear();
  }
  int gen() const { return GetParam(); }
  Model model() const { return gen() == 24 ? Model::GL24 : Model::Midge; }
  const UploadApi& api() const { return upload_library(gen()); }
  // A null image passes a null pointer and length 0. The library then logs "using default image".
  int32_t upgrade(LiveArmband& a, const std::vector<uint8_t>* image) {
    return api().upgrade(nullptr, image ? image->data() : nullptr, image ? static_cast<uint32_t>(image->size()) : 0,
                         a.port().c_str(), record_progress);
  }
};

TEST_P(Upload2425, DefaultImageReachesTheArmbandWithTheExactWireAndLines) {
  LiveArmband a(quick(model()));
  ASSERT_EQ(upgrade(a, nullptr), 0) << upload_log();
  std::vector<uint8_t> image = firmware_file("qlupgrade" + std::to_string(gen()));
  EXPECT_EQ(a.armband().installed_image(), std::vector<uint8_t>(image.begin() + 16, image.end()));
  EXPECT_EQ(nv::sim::to_string(a.armband().firmware()), gen() == 24 ? "8.2.28" : "9.2.14");

  // On the wire: the boot-mode packet, then every record line and the end line.
  std::vector<uint8_t> wire = a.host_bytes();
  // This assertion guards the 69-byte slice taken below. The rest of the wire must be exactly the
  // record lines, with nothing between or after them.
  ASSERT_GE(wire.size(), kBootModePacket.size());
  EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 69), kBootModePacket);
  std::string lines;
  for (const auto& line : record_lines(image)) lines += line;
  EXPECT_EQ(std::string(wire.begin() + 69, wire.end()), lines);
  EXPECT_EQ(lines.substr(lines.size() - 5), "S900\r");
  // A line is 43 characters: "S1", 20 bytes as 40 hex characters, and "\r".
  EXPECT_EQ(record_lines(image)[0].size(), 43u) << "a 19-byte record makes a 43-character line";

  // Line settings: the boot packet went at 921600 8N1, the lines at 57600 8N1.
  auto violations = a.armband().line_violations();
  // Exactly one line violation is allowed, and it must be the stop-bit setting used for the boot
  // packet.
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_EQ(violations[0].text, "1 stop bit") << "921600 baud, 8 data bits, no parity, one stop bit";
  auto line = a.armband().last_line_state();
  ASSERT_TRUE(line);
  EXPECT_EQ(nv::sim::describe(*line), "57600 8N1 raw");

  EXPECT_EQ(progress_seen(), expected_progress(image));
  std::string log = upload_log();
  EXPECT_TRUE(contains(log, "getFirmware: using default image.\n")) << log;
  // Generation 25 adds the flags in hex to this entry, which is ", 0x0" for a plain upgrade.
  EXPECT_TRUE(contains(log, gen() == 24 ? "performUpgrade using " + a.port() + "\n"
                                        : "performUpgrade using " + a.port() + ", 0x0\n"))
      << log;
  EXPECT_TRUE(contains(log, "initComm: port = " + a.port() + "\n"));
  EXPECT_TRUE(contains(log, "rate = 921600\n"));
  EXPECT_TRUE(contains(log, "rate = 57600\n"));
  // The packet count leaves out the end line, which is why one is taken from the number of record
  // lines.
  EXPECT_TRUE(contains(log, "sendImage: image transfer completed, packets " +
                                std::to_string(record_lines(image).size() - 1) + ", timeout 0, invalid 0.\n"))
      << log;
  EXPECT_TRUE(contains(log, "performUpgrade: upgrade completed successfully.\n"));
}

// With 20 records an undisturbed upload sends 21 lines, the end line included. Each single fault
// costs one resent line, giving 22. In the give-up cases six lines go out while the packet count
// stays 0.
TEST_P(Upload2425, EveryRetryAndGiveUp) {
  std::vector<uint8_t> image = small_image("1.2.3", 20);
  // These numbers differ by generation and are expected inside the readBuffer error entry, one for
  // a missing answer and one for a wrong answer.
  const int place_no_byte = gen() == 24 ? 255 : 330;
  const int place_wrong = gen() == 24 ? 265 : 340;
  // Generation 24 logs the give-up from performUpgrade and generation 25 logs it from sendImage.
  const std::string retry_text = gen() == 24 ? "performUpgrade: retrycount exceeded (packets = "
                                             : "sendImage: retrycount exceeded (packets = ";
  struct Case {
    const char* name;
    BootFault fault;
    int32_t result;
    std::vector<std::string> log;
    size_t lines_sent;  // lines on the wire
  };
  const Case cases[] = {
      {"wrong answer once", {BootFaultKind::WrongAck, 1, 'N'}, 0,
       {"sendImage: readBuffer error " + std::to_string(place_wrong) + ", 1, ",
        "           packets 0, timeouts 0, invalid 0\n", "invalid 1.\n"},
       22},
      {"lost answer once", {BootFaultKind::LostAck, 1, 0}, 0,
       {"sendImage: readBuffer error " + std::to_string(place_no_byte) + ", 0, ", "timeout 1, invalid 0.\n"}, 22},
      {"damaged line once", {BootFaultKind::BadCheck, 1, 0}, 0, {"invalid 1.\n"}, 22},
      {"silent bootloader", {BootFaultKind::Silent, 0, 0}, -4,
       {retry_text + "0).\n", "           packets 0, timeouts 5, invalid 0\n",
        "performUpgrade: error while communicating with armband.\n"},
       6},
      {"refuses every line", {BootFaultKind::WrongAck, 0, 'Z'}, -4, {", Z\n", retry_text + "0).\n"}, 6},
  };
  // Each case gets a fresh armband and an empty log, so the line count and the log text belong to
  // that case alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_log();
    LiveArmband a(quick(model()));
    a.armband().arm_boot_fault(c.fault);
    EXPECT_EQ(upgrade(a, &image), c.result);
    std::string log = upload_log();
    for (const auto& text : c.log) EXPECT_TRUE(contains(log, text)) << text << "\n" << log;
    std::vector<uint8_t> wire = a.host_bytes();
    // Skipping the 69-byte boot packet leaves the lines, and each carriage return counts one line.
    std::string sent(wire.begin() + 69, wire.end());
    EXPECT_EQ(count_of(sent, "\r"), c.lines_sent);
    // The installed image and version are checked only when the upload succeeded. "1.2.3" is the
    // version small_image wrote into the marker.
    if (c.result == 0) {
      EXPECT_EQ(a.armband().installed_image(), std::vector<uint8_t>(image.begin() + 16, image.end()));
      EXPECT_EQ(nv::sim::to_string(a.armband().firmware()), "1.2.3");
    }
  }
}

// An unopenable port gives -2. The name is tried once as given and once with the "\\.\" prefix,
// and nothing is sent.
TEST_P(Upload2425, PortThatCannotBeOpened) {
  EXPECT_EQ(api().upgrade(nullptr, nullptr, 0, "COM99", record_progress), -2);
  std::string log = upload_log();
  EXPECT_TRUE(contains(log, "initComm: could not open COM99, error = 2 (0x2)\n")) << log;
  EXPECT_TRUE(contains(log, "initComm: retry with \\\\.\\COM99\n")) << log;
  EXPECT_TRUE(contains(log, "initComm: could not open \\\\.\\COM99, error = 2 (0x2)\n")) << log;
  EXPECT_TRUE(contains(log, "performUpgrade: cannot communicate with armband.\n")) << log;
  // A name of 20 characters, or one in device form, is not tried again.
  for (const char* name : {"COM99xxxxxxxxxxxxxxx", "\\\\.\\COM98"}) {
    clear_log();
    EXPECT_EQ(api().upgrade(nullptr, nullptr, 0, name, nullptr), -2);
    EXPECT_FALSE(contains(upload_log(), "retry with")) << name;
  }
  // No upload started, so nothing was reported. The loop above passes no callback.
  EXPECT_TRUE(progress_seen().empty());
}

INSTANTIATE_TEST_SUITE_P(Generation, Upload2425, ::testing::Values(24, 25));

// Flags 0 and 2 give the boot-mode packet, while 1 and 3 give the memory-write packet. Only the
// lowest bit changes the packet, and the log shows the flags in hex.
TEST(Upload25, FlagsChooseTheBootPacket) {
  const UploadApi& api = upload_library(25);
  std::vector<uint8_t> image = small_image("9.9.9", 3);
  const struct {
    uint32_t flags;
    const std::vector<uint8_t>& packet;
  } cases[] = {{0, kBootModePacket}, {1, kMemoryWritePacket}, {2, kBootModePacket}, {3, kMemoryWritePacket}};
  for (const auto& c : cases) {
    clear_log();
    LiveArmband a(quick(Model::Midge));
    EXPECT_EQ(api.upgrade_ex(c.flags, nullptr, image.data(), static_cast<uint32_t>(image.size()), a.port().c_str(),
                             nullptr),
              0)
        << c.flags;
    std::vector<uint8_t> wire = a.host_bytes();
    EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 69), c.packet) << c.flags;
    char text[64];
    std::snprintf(text, sizeof text, ", 0x%X\n", c.flags);
    EXPECT_TRUE(contains(upload_log(), "performUpgrade using " + a.port() + text)) << upload_log();
  }
}

// Flags 0 go through restart and flags 1 through restart_ex. In both cases the wire holds the
// chosen packet and then only "S900\r", and nothing is installed.
TEST(Upload25, RestartSendsTheEndLineAlone) {
  const UploadApi& api = upload_library(25);
  for (uint32_t flags : {0u, 1u}) {
    LiveArmband a(quick(Model::Midge));
    int32_t r = flags ? api.restart_ex(flags, a.port().c_str()) : api.restart(a.port().c_str());
    EXPECT_EQ(r, 0) << upload_log();
    std::vector<uint8_t> wire = a.host_bytes();
    EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 69), flags ? kMemoryWritePacket : kBootModePacket);
    EXPECT_EQ(std::string(wire.begin() + 69, wire.end()), "S900\r");
    EXPECT_TRUE(a.armband().installed_image().empty());
  }
  clear_log();
  LiveArmband silent(quick(Model::Midge));
  silent.armband().arm_boot_fault({BootFaultKind::Silent, 0, 0});
  // A bootloader that never answers gives -2 here. A port that cannot be opened gives -1, unlike
  // upgrade's -2 for the same cause.
  EXPECT_EQ(api.restart(silent.port().c_str()), -2);
  EXPECT_TRUE(contains(upload_log(), "restartArmband: readBuffer did not get ACK 219, ")) << upload_log();
  EXPECT_EQ(api.restart("COM97"), -1);
}

TEST(Upload24, RestartIsNotOffered) {
  clear_log();
  LiveArmband a(quick(Model::GL24));
  EXPECT_EQ(upload_library(24).restart(a.port().c_str()), -101);
  // The first 21 characters of the entry are skipped before comparing the text.
  EXPECT_EQ(upload_log().substr(21), "doRestart: unsupported method.\n");
  EXPECT_TRUE(a.host_bytes().empty());
  // Generation 24 has no extended entry points, so both pointers stay null.
  EXPECT_EQ(upload_library(24).upgrade_ex, nullptr);
  EXPECT_EQ(upload_library(24).restart_ex, nullptr);
}

}  // namespace
}  // namespace nv::utest
