// The exchange of blocks over the radio/cradle medium, against a scripted armband.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "norvale/link/bytes.h"
#include "console_capture.h"
#include "norvale/serial/library.h"
#include "scripted_armband.h"

using namespace nv::link;
using namespace nv::serial;
using nv::test::Block;
using nv::test::Bytes;

namespace {

// Members are built in declaration order, so the scripted armband and the captured console exist
// before the library's constructor takes the console, and the library is destroyed first. The port
// is opened with medium 0, which the Medium tests below treat as cradle mode.
struct Session {
  explicit Session(int generation) : lib(traits_for(generation), console.console()) {
    EXPECT_TRUE(lib.open_port("COM5", 14, 0xFFFFFFFF, 0, 921600));
  }
  ~Session() { lib.close_port(); }
  // Builds a CRB_NOOP block with the little-endian 16-bit value 1 at offset 2 and runs one
  // exchange. It returns 0 once a matching reply is copied into reply, and -1 on failure or
  // time-out.
  int noop(uint8_t* reply) {
    uint8_t command[kBlockSize];
    start_block(command, CRB_NOOP);
    put_le16(command, 2, 1);
    return lib.exchange(command, reply, 0);
  }
  nv::test::ScriptedArmband armband;
  nv::test::CapturedConsole console;
  ProtocolLibrary lib;
};

}  // namespace

// With a silent armband, generations 24 and 25 send the block three times and generation 26 sends
// it once, before giving up.
TEST(Exchange, AttemptsAndIdsPerGeneration) {
  struct Case {
    int generation;
    size_t sends;  // data packets when the armband stays silent
  };
  for (const Case c : {Case{24, 3}, Case{25, 3}, Case{26, 1}}) {
    Session s(c.generation);
    uint8_t reply[kBlockSize];
    // A result of -1 together with the time-out flag is what marks a time-out; a send failure
    // gives -1 without the flag (see SendFailureEndsTheExchangeWithoutATimeout).
    EXPECT_EQ(s.noop(reply), -1);
    EXPECT_TRUE(s.lib.timeout_flag());
    auto commands = s.armband.commands();
    ASSERT_EQ(commands.size(), c.sends) << c.generation;
    for (size_t i = 0; i < commands.size(); ++i) {
      // The command kind goes out with its high bit set; a noop goes out as 0x80, and its reply
      // comes back as kind 0x00.
      EXPECT_EQ(commands[i][0], 0x80);
      // Ids start at 1 in a fresh library, so attempts 1, 2 and 3 carry ids 1, 2 and 3.
      EXPECT_EQ(commands[i][1], i + 1) << "each attempt carries a new id";
    }
  }
}

TEST(Exchange, MatchingReplyEndsTheExchangeAndClearsTheTimeout) {
  Session s(26);
  // The answer starts from the default reply to the command, which repeats its kind and id; byte 2
  // is set only so the test can tell that this reply was the one copied out.
  s.armband.answer([](const Block&, Block& r) { r[2] = 2; });
  uint8_t reply[kBlockSize];
  ASSERT_EQ(s.noop(reply), 0);
  EXPECT_FALSE(s.lib.timeout_flag());
  EXPECT_EQ(reply[0], 0x00);
  EXPECT_EQ(reply[1], 1);
  EXPECT_EQ(reply[2], 2);
}

// The stale reply carries id 0, one less than the command's id 1. It is written to the error
// console and skipped, and the following reply is taken within the same attempt.
TEST(Exchange, StaleReplyIsTracedSkippedAndNotCountedAsAFailedReceive) {
  Session s(26);
  s.armband.respond([](const Block& cmd) {
    Block stale = nv::test::reply_to(cmd);
    stale[1] = static_cast<uint8_t>(cmd[1] - 1);
    Block right = nv::test::reply_to(cmd);
    right[2] = 2;
    return std::vector<Bytes>{nv::test::armband_packet(stale), nv::test::armband_packet(right)};
  });
  uint8_t reply[kBlockSize];
  ASSERT_EQ(s.noop(reply), 0);
  EXPECT_EQ(reply[1], 1);
  // The trace has one line for the command and one for the stale reply only; the accepted reply
  // adds no line.
  EXPECT_EQ(s.console.err.text(), "cmd: cd/id 0x80/1\r\nrep: cd/id 0x0/0\r\n");
}

// Every process starts its ids at 1, so a late reply to another program's command can
// carry this command's kind and id; where the reply repeats what was asked, a reply that
// repeats something else is traced and passed over like any other stray block.
TEST(Exchange, ReplyThatRepeatsAnotherRequestIsPassedOver) {
  // asked_at is where the request's two-byte code sits in the command; echoed_at is where the
  // reply repeats it. asked holds the requested code and other holds the code the late reply
  // repeats instead.
  struct Case {
    const char* what;
    uint8_t kind;
    size_t asked_at, echoed_at;
    uint8_t asked[2], other[2];
  };
  const Case cases[] = {
      {"PARAMGET version, late battery", CRB_PARAMGET, kParamGetCodeOffset, kParamGetReplyCode,
       {kParamVersion, 0}, {kParamBattery, 0}},
      {"PARAMGET code differs in its high byte", CRB_PARAMGET, kParamGetCodeOffset, kParamGetReplyCode,
       {kParamVersion, 0}, {kParamVersion, 1}},
      {"PARAMSET led, late weight", CRB_PARAMSET, kParamSetCodeOffset, kParamSetReplyCode,
       {kParamLed, 0}, {kParamWeight, 0}},
      {"REMIND gettext of another slot", CRB_REMIND, kRemindFunctionAt, kRemindFunctionReply,
       {REMIND_GETTEXT, 2}, {REMIND_GETTEXT, 3}},
      {"REMIND another function, same slot", CRB_REMIND, kRemindFunctionAt, kRemindFunctionReply,
       {REMIND_GETTEXT, 2}, {REMIND_QUERY, 2}},
  };
  // Generation 24 retries and generation 26 does not; the late reply must be passed over in both.
  for (int generation : {24, 26}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", generation " + std::to_string(generation));
      Session s(generation);
      // Both packets have the command's kind and id, so only the repeated code tells them apart.
      // Byte 20 marks which one was copied: 0x11 for the late reply and 0x22 for the right one.
      s.armband.respond([&c](const Block& cmd) {
        Block late = nv::test::reply_to(cmd);
        late[c.echoed_at] = c.other[0];
        late[c.echoed_at + 1] = c.other[1];
        late[20] = 0x11;
        Block right = nv::test::reply_to(cmd);
        right[c.echoed_at] = cmd[c.asked_at];
        right[c.echoed_at + 1] = cmd[c.asked_at + 1];
        right[20] = 0x22;
        return std::vector<Bytes>{nv::test::armband_packet(late), nv::test::armband_packet(right)};
      });
      uint8_t command[kBlockSize];
      uint8_t reply[kBlockSize];
      start_block(command, c.kind);
      command[c.asked_at] = c.asked[0];
      command[c.asked_at + 1] = c.asked[1];
      ASSERT_EQ(s.lib.exchange(command, reply, 0), 0);
      EXPECT_EQ(reply[20], 0x22) << "the reply to this request, not the late one";
      // One command on the wire shows that the late reply neither ended the attempt nor caused a
      // resend.
      EXPECT_EQ(s.armband.commands().size(), 1u) << "the late reply costs no attempt";
      char trace[64];
      // The trace expects the command as kind|0x80 with id 1 and a single reply line, the late
      // one, as the plain kind with id 1; for CRB_PARAMGET both kinds are printed in hex.
      std::snprintf(trace, sizeof trace, "cmd: cd/id 0x%x/1\r\nrep: cd/id 0x%x/1\r\n", c.kind | 0x80, c.kind);
      EXPECT_EQ(s.console.err.text(), trace);
    }
  }
}

// Generation 25 retries. The first two replies carry the command's id plus 100 (101 and 102), so
// they never match. The third attempt gets a matching reply, and reply[1] == 3 shows it is the
// third attempt's id.
TEST(Exchange, GenerationsWithRetriesResendWhenOnlyStaleRepliesCome) {
  Session s(25);
  int calls = 0;
  s.armband.respond([&calls](const Block& cmd) {
    Block r = nv::test::reply_to(cmd);
    if (++calls < 3) r[1] = static_cast<uint8_t>(cmd[1] + 100);  // never matches
    return std::vector<Bytes>{nv::test::armband_packet(r)};
  });
  uint8_t reply[kBlockSize];
  ASSERT_EQ(s.noop(reply), 0);
  EXPECT_EQ(s.armband.commands().size(), 3u);
  EXPECT_EQ(reply[1], 3);
}

// 256 noops take ids 1 through 255 and then 0: the 8-bit id wraps, so command index 254 carries
// 255 and index 255 carries 0.
TEST(Exchange, IdWrapsFrom255To0) {
  Session s(26);
  s.armband.answer([](const Block&, Block&) {});
  uint8_t reply[kBlockSize];
  for (int i = 0; i < 256; ++i) ASSERT_EQ(s.noop(reply), 0) << i;
  auto commands = s.armband.commands();
  EXPECT_EQ(commands[254][1], 255);
  EXPECT_EQ(commands[255][1], 0);
  EXPECT_EQ(s.lib.last_id(), 0);
}

// The second argument to answer addresses the reply. A reply to host 15 is not for this library
// and the exchange times out, while one sent to 0xFFFFFFFF is accepted.
TEST(Exchange, RepliesToOtherHostsAreIgnoredBroadcastIsTaken) {
  for (uint32_t destination : {15u, 0xFFFFFFFFu}) {
    Session s(26);
    s.armband.answer([](const Block&, Block&) {}, destination);
    uint8_t reply[kBlockSize];
    EXPECT_EQ(s.noop(reply), destination == 15u ? -1 : 0) << destination;
  }
}

// A single read delivers four noise bytes, then a copy of the reply with one bit flipped at offset
// 64, then an intact copy. The receiver has to get past both the noise and the damaged packet to
// find the good reply.
TEST(Exchange, NoiseAndBrokenPacketsBeforeTheReplyDoNotHideIt) {
  Session s(26);
  s.armband.respond([](const Block& cmd) {
    Block r = nv::test::reply_to(cmd);
    Bytes broken = nv::test::armband_packet(r);
    broken[64] ^= 0x01;
    Bytes stream{0x00, 0xAB, 0x17, 0xFF};
    stream.insert(stream.end(), broken.begin(), broken.end());
    Bytes good = nv::test::armband_packet(r);
    stream.insert(stream.end(), good.begin(), good.end());
    return std::vector<Bytes>{stream};
  });
  uint8_t reply[kBlockSize];
  EXPECT_EQ(s.noop(reply), 0);
}

// 2000 packets of kind 13 never match the noop. The exchange still ends with -1 and a time-out, so
// incoming traffic does not keep extending the wait.
TEST(Exchange, ArmbandThatOnlyChattersDoesNotHoldTheCallerForever) {
  Session s(26);
  s.armband.respond([](const Block& cmd) {
    std::vector<Bytes> flood;
    Block other = nv::test::reply_to(cmd);
    other[0] = 13;  // reports the armband sends on its own
    for (int i = 0; i < 2000; ++i) flood.push_back(nv::test::armband_packet(other));
    return flood;
  });
  uint8_t reply[kBlockSize];
  EXPECT_EQ(s.noop(reply), -1);
  EXPECT_TRUE(s.lib.timeout_flag());
}

// Without open_port there is no medium. The exchange returns -1 and leaves the time-out flag
// clear.
TEST(Medium, SendFailureEndsTheExchangeWithoutATimeout) {
  nv::test::CapturedConsole console;
  ProtocolLibrary lib(traits_for(26), console.console());
  uint8_t command[kBlockSize];
  uint8_t reply[kBlockSize];
  start_block(command, CRB_NOOP);
  // No medium is open: the send fails at once.
  EXPECT_EQ(lib.exchange(command, reply, 0), -1);
  EXPECT_FALSE(lib.timeout_flag());
}

namespace {
// The packets one block makes on the wire in the given generation and mode.
struct OneSend {
  // The packets the scripted armband parsed from the host, in order.
  std::vector<Bytes> packets;
  // Each line setting applied to the port, in the order applied.
  std::vector<nv::platform::LineSettings> settings;
  // Every raw byte written to the port, including any wake-up byte.
  Bytes written;
};
// Sends one CRB_REBOOT block straight through the packet layer, so no reply is awaited, and closes
// the port before collecting what the armband saw.
OneSend send_one_block(int generation, int medium) {
  nv::test::ScriptedArmband armband;
  nv::test::CapturedConsole console;
  ProtocolLibrary lib(traits_for(generation), console.console());
  EXPECT_TRUE(lib.open_port("COM5", 14, 0xFFFFFFFF, medium, 921600));
  uint8_t command[kBlockSize];
  start_block(command, CRB_REBOOT);
  // 69 is the value returned in every mode tested; the cradle-mode test shows that exactly 69
  // bytes reach the wire there.
  EXPECT_EQ(lib.packets().packet_sendto(command, kBlockSize), 69);
  lib.close_port();
  return {armband.host_packets(), armband.settings(), armband.written()};
}
}  // namespace

// Generation 26 in radio mode (medium 1) wraps the data packet between a receiver-disable packet
// and a receiver-enable packet.
TEST(Medium, RadioModeWrapsEachPacketInReceiverControlPackets) {
  OneSend s = send_one_block(26, 1);
  ASSERT_EQ(s.packets.size(), 3u);
  EXPECT_EQ(s.packets[0][1], kPacketRxDisable);
  EXPECT_EQ(s.packets[1][1], kPacketData);
  EXPECT_EQ(s.packets[2][1], kPacketRxEnable);
  // No CTS on this port: the receiver is woken with a "U" at 57600 first.
  ASSERT_GE(s.settings.size(), 2u);
  // The first setting is the wake-up speed. The second returns to the requested 921600 baud with 2
  // stop bits for the packets.
  EXPECT_EQ(s.settings[0].baud, 57600u);
  EXPECT_EQ(s.settings[1].baud, 921600u);
  EXPECT_EQ(s.settings[1].stop_bits, 2);
  EXPECT_EQ(s.written.at(0), 0x55);
}

TEST(Medium, OlderGenerationsWakeAQuietArmbandInRadioModeWithACalibratePacket) {
  // Generation 24 in radio mode inserts a calibrate packet just before the data packet, which
  // makes four packets in all.
  OneSend s = send_one_block(24, 1);
  ASSERT_EQ(s.packets.size(), 4u);
  EXPECT_EQ(s.packets[1][1], kPacketCalibrate);
  EXPECT_EQ(s.packets[2][1], kPacketData);
}

// In cradle mode (medium 0), both generations send only the data packet, with no wake-up byte.
TEST(Medium, CradleModeSendsTheDataPacketAlone) {
  for (int generation : {24, 26}) {
    OneSend s = send_one_block(generation, 0);
    ASSERT_EQ(s.packets.size(), 1u) << generation;
    EXPECT_EQ(s.packets[0][1], kPacketData);
    EXPECT_EQ(s.written.size(), 69u) << "no wake-up byte in cradle mode";
  }
}

// A bare PacketLayer has no medium selected, so mode and promiscuous changes fail with -1.
// select(4) is out of range, while select(3) gives a medium that accepts mode 1. The refused
// set_mode(5) leaves radio mode in place, and select(0) picks the loop-back medium, whose open
// fails.
TEST(Medium, ModesAndPromiscuousNeedAMedium) {
  nv::test::CapturedConsole console;
  PacketLayer layer(traits_for(26).link, console.console());
  EXPECT_EQ(layer.set_promiscuous(true), -1);
  EXPECT_EQ(layer.set_mode(0), -1);
  EXPECT_EQ(layer.select(4), -1);
  ASSERT_EQ(layer.select(3), 0);
  EXPECT_EQ(layer.set_mode(1), 0);
  EXPECT_EQ(layer.set_mode(5), -1);
  EXPECT_EQ(layer.radio().mode(), RadioMedium::kModeRadio);
  ASSERT_EQ(layer.select(0), 0);
  EXPECT_EQ(layer.open("COM5", 921600), -1) << "the loop-back medium fails every operation";
}

// Two unsolicited packets are injected, and the test waits up to 200 × 20 ms = 4 s for the reader
// to queue both. Closing must discard them, so the next open starts with an empty queue and
// recvfrom returns -1.
TEST(Medium, ClosingDropsQueuedRepliesAndANewOpenStartsEmpty) {
  nv::test::ScriptedArmband armband;
  nv::test::CapturedConsole console;
  ProtocolLibrary lib(traits_for(26), console.console());
  ASSERT_TRUE(lib.open_port("COM5", 14, 0xFFFFFFFF, 0, 921600));
  Block unsolicited{};
  armband.inject(nv::test::armband_packet(unsolicited));
  armband.inject(nv::test::armband_packet(unsolicited));
  for (int i = 0; i < 200 && lib.packets().radio().queued() < 2; ++i) nv::platform::sleep_ms(20);
  EXPECT_EQ(lib.packets().radio().queued(), 2u) << "two packets from one read are both queued";
  lib.close_port();
  ASSERT_TRUE(lib.open_port("COM5", 0, 0, 0, 921600));
  EXPECT_EQ(lib.packets().radio().queued(), 0u);
  uint8_t buffer[kBlockSize];
  EXPECT_EQ(lib.packets().packet_recvfrom(buffer, kBlockSize), -1);
  // The port stays open between open_port and close_port and is released by close_port.
  EXPECT_TRUE(armband.is_open());
  lib.close_port();
  EXPECT_FALSE(armband.is_open());
}
