// What crosses the wire between the built libraries and the virtual armband.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

using nv::itest::LiveArmband;
using nv::sim::Fault;
using nv::sim::FaultKind;
using nv::sim::Model;

// Cradle mode: the host sends one 69-byte frame, a 64-byte packet starting 0xAB with its type at
// byte 1, then a checksum byte and four 0xBA end bytes.
TEST(Wire, DataPacketBytesInCradleMode) {
  LiveArmband a(Model::VX31);
  EXPECT_NE(a.send("get battery").find("Charged to"), std::string::npos);
  auto bytes = a.host_bytes(69);
  ASSERT_EQ(bytes.size(), 69u) << "one data packet, nothing else";
  const std::vector<uint8_t> head{0xAB, 0x03, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0x87};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  EXPECT_EQ(bytes[14], 29) << "parameter code of battery";
  uint8_t sum = 0;
  // The checksum is the 8-bit sum of bytes 1 to 63, the start byte excluded.
  for (int i = 1; i < 64; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  EXPECT_EQ(bytes[64], sum);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 65, bytes.end()), (std::vector<uint8_t>{0xBA, 0xBA, 0xBA, 0xBA}));
  // The armband's view of the line settings: 921600 baud, two stop bits, no recorded violations.
  EXPECT_TRUE(a.armband().line_violations().empty()) << "921600 8N2 raw";
  auto line = a.armband().last_line_state();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->baud, 921600u);
  EXPECT_EQ(line->stop_bits, 2);
}

TEST(Wire, RadioModeSendsReceiverControlPacketsAroundTheData) {
  LiveArmband a(Model::VX35);
  int32_t r = 0;
  a.send("noop", &r, 1);
  // 17 is the length of "Glimmer2 found.\r\n".
  EXPECT_EQ(r, 17);
  // A "U" to wake the receiver (no CTS on a pseudo-terminal), then three packets.
  auto bytes = a.host_bytes(1 + 3 * 69);
  ASSERT_EQ(bytes.size(), 1u + 3 * 69);
  EXPECT_EQ(bytes[0], 0x55);
  // The receiver-disable control packet is type 5 with every other byte zero, so its checksum is 5
  // as well.
  std::vector<uint8_t> rx_disable{0xAB, 0x05};
  rx_disable.resize(64, 0);
  rx_disable.insert(rx_disable.end(), {0x05, 0xBA, 0xBA, 0xBA, 0xBA});
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1, bytes.begin() + 70), rx_disable);
  // The three packets follow the 0x55 at offsets 1, 70 and 139; their type bytes are 5, 3 (the
  // same type as the cradle-mode data packet) and 4.
  EXPECT_EQ(bytes[70 + 1], 0x03);
  EXPECT_EQ(bytes[139 + 1], 0x04);
  EXPECT_EQ(bytes[139 + 64], 0x04) << "control checksum is the type";
}

// A silent armband shows how many attempts each generation makes: three on GL24 and Midge, one on
// VX31, each attempt using the next id.
TEST(Wire, AttemptsAndIdsPerGenerationWhenTheArmbandIsSilent) {
  struct Case {
    Model model;
    size_t attempts;
  };
  for (const Case c : {Case{Model::GL24, 3}, Case{Model::Midge, 3}, Case{Model::VX31, 1}}) {
    LiveArmband a(c.model);
    a.armband().arm_fault(Fault{FaultKind::Silence, 0, 0});
    int32_t r = 0;
    a.send("get serialnum", &r);
    EXPECT_EQ(r, -1);
    auto packets = a.host_data_packets();
    ASSERT_EQ(packets.size(), c.attempts) << a.generation();
    for (size_t i = 1; i < packets.size(); ++i)
      EXPECT_EQ(static_cast<uint8_t>(packets[i].id), static_cast<uint8_t>(packets[i - 1].id + 1));
  }
}

// Midge and GL24 recover from damaged or dropped replies. VX31 loses the call for a bad checksum,
// a drop or another host's reply, yet gets past noise, acks, nacks, duplicates, broadcasts and
// stale replies. In every case the next noop succeeds.
TEST(Wire, DamagedRepliesAreResentByOlderGenerationsAndLostByTheNewest) {
  struct Case {
    Model model;
    FaultKind fault;
    int32_t expected;  // result of "noop"
  };
  const Case cases[] = {
      {Model::Midge, FaultKind::CorruptChecksum, 17}, {Model::Midge, FaultKind::CorruptEnd, 17},
      {Model::GL24, FaultKind::CorruptLength, 17},    {Model::GL24, FaultKind::Drop, 17},
      {Model::VX31, FaultKind::CorruptChecksum, -1},  {Model::VX31, FaultKind::Drop, -1},
      {Model::VX31, FaultKind::Noise, 17},            {Model::VX31, FaultKind::Ack, 17},
      {Model::VX31, FaultKind::Nack, 17},             {Model::VX31, FaultKind::Duplicate, 17},
      {Model::VX31, FaultKind::Broadcast, 17},        {Model::VX31, FaultKind::OtherHost, -1},
      {Model::VX31, FaultKind::Stale, 17},            {Model::Midge, FaultKind::OtherHost, 17},
  };
  for (const auto& c : cases) {
    LiveArmband a(c.model);
    a.armband().arm_fault(Fault{c.fault, 1, 0});
    int32_t r = 0;
    std::string reply = a.send("noop", &r);
    EXPECT_EQ(r, c.expected) << nv::sim::fault_name(c.fault) << " on generation " << a.generation();
    if (r >= 0) {
      EXPECT_EQ(reply, "Glimmer2 found.\r\n");
    }
    // The stream is in step again: the next command goes through at once.
    EXPECT_EQ(a.send("noop"), "Glimmer2 found.\r\n") << nv::sim::fault_name(c.fault);
  }
}

TEST(Wire, StaleRepliesAreTracedOnStandardError) {
  LiveArmband a(Model::VX31);
  a.send("noop");
  a.armband().arm_fault(Fault{FaultKind::Stale, 1, 0});
  std::string trace = nv::itest::captured(2, [&] {
    EXPECT_EQ(a.send("noop"), "Glimmer2 found.\r\n");
  });
  // The trace names both the command and the stale reply by code and id.
  EXPECT_NE(trace.find("cmd: cd/id 0x80/"), std::string::npos) << trace;
  EXPECT_NE(trace.find("rep: cd/id 0x0/"), std::string::npos) << trace;
}

TEST(Wire, IdsWrapAfter255) {
  LiveArmband a(Model::VX35);
  std::string printed = nv::itest::captured(1, [&] {
    // The "noop 300" form prints one "+" per exchange and returns no reply text.
    EXPECT_EQ(a.send("noop 300"), "");
  });
  EXPECT_EQ(printed, std::string(300, '+') + "\r\n");
  auto packets = a.host_data_packets();
  ASSERT_EQ(packets.size(), 300u);
  // 300 packets with ids rising by one must cross from 255 to 0 at least once, since ids are eight
  // bits.
  bool wrapped = false;
  for (size_t i = 1; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].id, static_cast<uint8_t>(packets[i - 1].id + 1));
    wrapped |= packets[i - 1].id == 255 && packets[i].id == 0;
  }
  EXPECT_TRUE(wrapped);
}

TEST(Wire, PortNamesThatOpenNothing) {
  LiveArmband a(Model::VX31);
  const auto& api = nv::itest::protocol_library(26);
  char out[256];
  int before = nv::itest::thread_count();
  // Each bad name gives -2 without leaving a reader thread behind or sending a byte to the
  // armband.
  EXPECT_EQ(api.send("COM1234567890123", 14, 0xFFFFFFFF, 0, nullptr, "noop", out, 200), -2) << "16 characters";
  EXPECT_EQ(api.send("COM99", 14, 0xFFFFFFFF, 0, nullptr, "noop", out, 200), -2) << "no such entry";
  EXPECT_EQ(api.send("COM0", 14, 0xFFFFFFFF, 0, nullptr, "noop", out, 200), -2);
  EXPECT_EQ(nv::itest::thread_count(), before) << "no reader thread left running";
  EXPECT_EQ(a.armband().counters().bytes_received, 0u);
  // The "\\.\" device-path prefix before the port name is accepted.
  std::string full = "\\\\.\\" + a.port();
  EXPECT_EQ(api.send(full.c_str(), 14, 0xFFFFFFFF, 0, nullptr, "noop", out, 200), 17) << "the device-path form";
}

// Forty sends, each opening and closing the port, must leave the line free of recorded violations.
TEST(Wire, ThePortSurvivesAHostThatOpensAndClosesForEveryCommand) {
  LiveArmband a(Model::VX31);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(a.send("noop"), "Glimmer2 found.\r\n") << i;
  EXPECT_TRUE(a.armband().line_violations().empty());
}
