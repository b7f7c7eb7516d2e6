/*
 * Exercises the virtual armband directly, without a port. Each test builds a VirtualArmband for
 * one model and feeds raw host bytes to receive, sometimes with the line settings the host would
 * use. It then inspects what the armband put out and recorded: output packets, counters,
 * transcript, packet log, line violations and restart state. Helpers from armband_util build host
 * packets and command blocks, split output into packets, and wait for state changes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "armband_util.h"

namespace nv::sim {
namespace {

using namespace testing;

// Three noise bytes, a packet with its checksum byte flipped and a good packet with id 2 arrive in
// one piece. Only id 2 is answered, the broken packet counts once as malformed, and bytes_received
// covers every byte, noise included, while one 66-byte reply went out.
TEST(ArmbandWire, AnswersBehindNoiseAndCountsBrokenPackets) {
  VirtualArmband armband({.model = Model::Midge});
  auto broken = host_packet(command(0x80, 1));
  broken[64] ^= 0xFF;
  std::vector<uint8_t> input = {0x13, 0x37, 0xBA};
  input.insert(input.end(), broken.begin(), broken.end());
  auto good = host_packet(command(0x80, 2));
  input.insert(input.end(), good.begin(), good.end());
  LineState line = protocol_line();
  armband.receive(input.data(), input.size(), &line);

  auto stream = split(armband.take_output());
  ASSERT_EQ(stream.packets.size(), 1u);
  EXPECT_EQ(stream.packets[0].block[1], 2);
  auto counters = armband.counters();
  EXPECT_EQ(counters.malformed, 1u);
  EXPECT_EQ(counters.packets_decoded, 1u);
  EXPECT_EQ(counters.replies_sent, 1u);
  EXPECT_EQ(counters.bytes_received, input.size());
  EXPECT_EQ(counters.bytes_sent, 66u);
}

// The request arrives in two receives of 10 bytes and the rest, so the transcript holds three
// entries: two host pieces and the reply last, with times that never go back. The packet log holds
// one host packet (type 3, code 0x87 with the command bit, id 8) and its reply (code 0x07, same
// id, status 0). clear_records empties both the transcript and the counters.
TEST(ArmbandWire, TranscriptKeepsEveryByteInOrderWithItsDirection) {
  VirtualArmband armband({.model = Model::VX31});
  auto request = host_packet(param_get(14, 8));
  armband.receive(request.data(), 10);  // a packet may arrive in pieces
  armband.receive(request.data() + 10, request.size() - 10);
  auto reply = armband.take_output();

  EXPECT_EQ(armband.bytes(Direction::HostToArmband), request);
  EXPECT_EQ(armband.bytes(Direction::ArmbandToHost), reply);
  auto entries = armband.transcript();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].direction, Direction::ArmbandToHost);
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_GE(entries[i].time_ms, entries[i - 1].time_ms);

  auto log = armband.packet_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, PacketRecord::Kind::HostPacket);
  EXPECT_EQ(log[0].packet_type, 3);
  EXPECT_EQ(log[0].source, kHost);
  EXPECT_EQ(log[0].destination, kAnyArmband);
  EXPECT_EQ(log[0].code, 0x87);
  EXPECT_EQ(log[0].id, 8);
  EXPECT_EQ(log[1].kind, PacketRecord::Kind::Reply);
  EXPECT_EQ(log[1].code, 0x07);
  EXPECT_EQ(log[1].id, 8);
  EXPECT_EQ(log[1].destination, kHost);
  EXPECT_EQ(log[1].status, 0);

  armband.clear_records();
  EXPECT_TRUE(armband.transcript().empty());
  EXPECT_EQ(armband.counters().packets_decoded, 0u);
}

// Packet types 4, 5 and 7 with empty blocks are control packets: each is logged with its note,
// none is answered, and none counts as a command.
TEST(ArmbandWire, ControlPacketsAreLoggedButNotAnswered) {
  VirtualArmband armband({.model = Model::GL24});
  for (uint8_t type : {4, 5, 7}) {
    auto packet = host_packet(Block{}, 0, 0, type);
    armband.receive(packet.data(), packet.size());
  }
  EXPECT_TRUE(armband.take_output().empty());
  auto log = armband.packet_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].note, "RX enable");
  EXPECT_EQ(log[1].note, "RX disable");
  EXPECT_EQ(log[2].note, "calibrate");
  EXPECT_EQ(armband.counters().commands, 0u);
}

// A positive and a negative acknowledgement come out as packets of type 5 and 6, followed by the
// two raw bytes: 2 × 66 + 2 = 134 bytes, the same as the transcript's armband-to-host bytes.
TEST(ArmbandWire, SendsAcknowledgementsAndRawBytesOnRequest) {
  VirtualArmband armband({.model = Model::Midge});
  armband.send_acknowledgement();
  armband.send_acknowledgement(/*negative=*/true);
  armband.inject_output({0x01, 0x02});
  auto out = armband.take_output();
  auto stream = split(out);
  ASSERT_EQ(stream.packets.size(), 2u);
  EXPECT_EQ(stream.packets[0].type, 5);
  EXPECT_EQ(stream.packets[1].type, 6);
  EXPECT_EQ(out.size(), 134u);
  EXPECT_EQ(armband.bytes(Direction::ArmbandToHost), out);
}

// Each case sends one data packet and then a control packet. Only the data packet is checked, so a
// bad line gives exactly one violation, naming the data packet. 921200 baud is accepted from the
// generation 26 model but flagged on Midge, and the 9600 case, which also has one stop bit, must
// still give a single violation.
TEST(ArmbandLine, ChecksRateFrameAndRawModeOfEveryDataPacket) {
  auto raw_with = [](uint32_t baud, int stop_bits) {
    LineState line = protocol_line(baud);
    line.stop_bits = stop_bits;
    return line;
  };
  LineState cooked = protocol_line();
  cooked.canonical = cooked.echo = true;
  LineState parity = protocol_line();
  parity.parity = nv::platform::Parity::Even;
  struct Case {
    const char* what;
    Model model;
    LineState line;
    const char* problem;  // nullptr: no violation
  };
  const Case cases[] = {
      {"protocol settings", Model::GL24, protocol_line(), nullptr},
      {"upload rate on generation 26", Model::VX31, protocol_line(921200), nullptr},
      {"upload rate before generation 26", Model::Midge, protocol_line(921200), "921200 baud"},
      {"left at 9600", Model::VX35, raw_with(9600, 1), "9600 baud"},
      {"one stop bit", Model::GL24, raw_with(921600, 1), "1 stop bit"},
      {"parity", Model::GL24, parity, "parity"},
      {"line editing on", Model::VX31, cooked, "ICANON ECHO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualArmband armband({.model = c.model});
    auto packet = host_packet(command(0x80));
    armband.receive(packet.data(), packet.size(), &c.line);
    auto control = host_packet(Block{}, 0, 0, 5);  // control packets are not checked
    armband.receive(control.data(), control.size(), &c.line);
    auto violations = armband.line_violations();
    EXPECT_EQ(armband.counters().line_violations, violations.size());
    if (!c.problem) {
      // gtest streams this message only when the expectation fails, which is when violations is
      // not empty, so at(0) has an element.
      EXPECT_TRUE(violations.empty()) << violations.at(0).text;
      continue;
    }
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0].packet_index, 1u);
    EXPECT_NE(violations[0].text.find(c.problem), std::string::npos) << violations[0].text;
    // A violation is recorded but does not stop the reply.
    EXPECT_EQ(split(armband.take_output()).packets.size(), 1u);  // answered all the same
  }
}

// The GL24 keeps its port through the restart, so presence_epoch stays 0. Command 0x84 gets no
// reply and the state turns to Rebooting, and a command sent meanwhile is logged as restarting and
// not answered. Once back in Firmware, parameter 107 still holds the text set before the restart.
TEST(ArmbandRestart, RebootIsSilentThenAnswersWithItsStateKept) {
  VirtualArmband armband({.model = Model::GL24, .reboot_ms = 1500});
  ASSERT_EQ(status_at(*ask(armband, param_set(107, text("keep me"))), 4), 0);
  EXPECT_TRUE(send(armband, command(0x84)).packets.empty());
  EXPECT_EQ(armband.state(), ArmbandState::Rebooting);
  EXPECT_TRUE(armband.port_present());  // an FTDI port stays while the armband restarts
  EXPECT_TRUE(send(armband, command(0x80, 2)).packets.empty());
  EXPECT_NE(armband.packet_log().back().note.find("restarting"), std::string::npos);

  ASSERT_TRUE(eventually([&] { return armband.state() == ArmbandState::Firmware; }));
  EXPECT_EQ(text_at(*ask(armband, param_get(107)), 2), "keep me");
  EXPECT_EQ(get_u16(*ask(armband, command(0x80, 3)), 2), 2);
  EXPECT_EQ(armband.presence_epoch(), 0u);
}

// On VX31 the port vanishes at command 0x84: presence_epoch counts 1, and wait_output reports Gone
// until the port returns in Firmware. With vanish_on_reboot set to false the port stays.
TEST(ArmbandRestart, Generation26PortVanishesWhileItRestarts) {
  VirtualArmband armband({.model = Model::VX31, .reboot_ms = 1500});
  send(armband, command(0x84));
  EXPECT_FALSE(armband.port_present());
  EXPECT_EQ(armband.presence_epoch(), 1u);
  EXPECT_EQ(armband.wait_output(10), WaitResult::Gone);
  ASSERT_TRUE(eventually([&] { return armband.port_present(); }));
  EXPECT_EQ(armband.state(), ArmbandState::Firmware);
  EXPECT_TRUE(ask(armband, command(0x80)));

  VirtualArmband stays({.model = Model::VX31, .reboot_ms = 100, .vanish_on_reboot = false});
  send(stays, command(0x84));
  EXPECT_TRUE(stays.port_present());
}

// Command 0x85 leads, after reboot_ms, to the Bootloader state, where packets get no answer. The
// armband returns to Firmware after bootloader_idle_ms and answers again.
TEST(ArmbandRestart, BootmodeEntersABootloaderThatReadsNoPackets) {
  VirtualArmband armband({.model = Model::Midge, .reboot_ms = 100, .bootloader_idle_ms = 1500});
  send(armband, command(0x85));
  ASSERT_TRUE(eventually([&] { return armband.state() == ArmbandState::Bootloader; }));
  EXPECT_TRUE(send(armband, command(0x80)).packets.empty());
  ASSERT_TRUE(eventually([&] { return armband.state() == ArmbandState::Firmware; }));
  EXPECT_TRUE(ask(armband, command(0x80)));
}

}  // namespace
}  // namespace nv::sim
