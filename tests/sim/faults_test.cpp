/*
 * Tests fault injection in the simulator. parse_fault reads the command-line text of a fault and
 * to_string writes it back. arm_fault gives a VirtualArmband faults that change what the host
 * receives for a command. Each Fault has a kind, a count of replies it hits, with 0 meaning until
 * cleared, and a value. send, ask and split deliver a host packet and parse the reply bytes into a
 * Stream of packets and noise. The tests cover each fault's form on the wire, endless hostile
 * streams, counts, delays that keep reply order, and arming from another thread while commands
 * flow.
 */
#include <gtest/gtest.h>

#include <thread>

#include "armband_util.h"
#include "norvale/sim/faults.h"

namespace nv::sim {
namespace {

using namespace testing;

// Defaults of count 1 and value 0 match the bare text form such as "drop".
Fault fault(FaultKind kind, uint32_t count = 1, int64_t value = 0) { return Fault{kind, count, value}; }

TEST(FaultText, ParsesTheCommandLineForms) {
  struct Case {
    const char* text;
    FaultKind kind;
    uint32_t count;
    int64_t value;
  };
  // ":N" sets the count, ":all" sets count 0, and "=V" sets the value. Some kinds default to count
  // 0 with no suffix.
  const Case good[] = {
      {"drop", FaultKind::Drop, 1, 0},
      {"drop:3", FaultKind::Drop, 3, 0},
      {"corrupt-checksum:all", FaultKind::CorruptChecksum, 0, 0},
      {"noise=16:2", FaultKind::Noise, 2, 16},
      {"delay=250", FaultKind::Delay, 0, 250},
      {"delay=250:1", FaultKind::Delay, 1, 250},
      {"refuse=-3", FaultKind::Refuse, 1, -3},
      {"other-host=0x20", FaultKind::OtherHost, 1, 0x20},
      {"silence", FaultKind::Silence, 0, 0},
      {"flood", FaultKind::Flood, 0, 0},
      {"garbage", FaultKind::Garbage, 0, 0},
      {"bogus-header:2", FaultKind::BogusHeader, 2, 0},
      {"half-packet", FaultKind::HalfPacket, 1, 0},
      {"nack:2", FaultKind::Nack, 2, 0},
  };
  for (const auto& c : good) {
    std::string error;
    auto parsed = parse_fault(c.text, &error);
    ASSERT_TRUE(parsed) << c.text << ": " << error;
    EXPECT_EQ(parsed->kind, c.kind) << c.text;
    EXPECT_EQ(parsed->count, c.count) << c.text;
    EXPECT_EQ(parsed->value, c.value) << c.text;
    // Whatever to_string writes must parse again, here with a null error pointer.
    EXPECT_TRUE(parse_fault(to_string(*parsed), nullptr)) << to_string(*parsed);
  }
  // Rejected forms include an empty name, an unknown name, a count of 0, a count that is not a
  // number, and a value on kinds without one. Also rejected are a delay with no time, a negative
  // delay, a refusal status that is positive or -200, and a count on kinds that last until
  // cleared.
  for (const char* bad : {"", "explode", "drop:0", "drop:x", "drop=5", "delay", "delay=-5", "refuse=3",
                          "refuse=-200", "noise=", "silence:2", "stale:", "flood:3", "garbage=1"}) {
    std::string error;
    EXPECT_FALSE(parse_fault(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// The hostile devices: what the host gets for one NOOP.
TEST(ArmbandFaults, HostileDevices) {
  // Sends one command 0x80 over a protocol_line() state and takes at most 4096 bytes in one call,
  // so an endless stream is cut at the buffer size.
  auto bytes_for = [](VirtualArmband& armband, uint8_t id) {
    auto packet = host_packet(command(0x80, id), kHost, kAnyArmband);
    LineState line = protocol_line();
    armband.receive(packet.data(), packet.size(), &line);
    std::vector<uint8_t> out(4096);
    out.resize(armband.take_output(out.data(), out.size()));
    return out;
  };
  VirtualArmband clean({.model = Model::VX31});
  const std::vector<uint8_t> reply = bytes_for(clean, 5);
  // The clean 66-byte reply is the yardstick for the faulted replies below.
  ASSERT_EQ(reply.size(), 66u);

  VirtualArmband bogus({.model = Model::VX31});
  bogus.arm_fault(fault(FaultKind::BogusHeader));
  // The bogus header adds three bytes before an otherwise unchanged reply.
  std::vector<uint8_t> expected{0xAB, 0x04, 0x3C};
  expected.insert(expected.end(), reply.begin(), reply.end());
  EXPECT_EQ(bytes_for(bogus, 5), expected);

  VirtualArmband half({.model = Model::VX31});
  half.arm_fault(fault(FaultKind::HalfPacket));
  // Half a packet is the first 33 of the 66 bytes.
  EXPECT_EQ(bytes_for(half, 5), std::vector<uint8_t>(reply.begin(), reply.begin() + 33));
  EXPECT_EQ(bytes_for(half, 6).size(), 66u) << "then the next reply whole";

  for (FaultKind kind : {FaultKind::Flood, FaultKind::Garbage}) {
    SCOPED_TRACE(fault_name(kind));
    VirtualArmband hostile({.model = Model::VX31});
    // Count 0 keeps flood and garbage going until clear_faults().
    hostile.arm_fault(fault(kind, 0));
    std::vector<uint8_t> first = bytes_for(hostile, 5);
    EXPECT_EQ(first.size(), 4096u) << "as much as the buffer holds, at once";
    EXPECT_TRUE(hostile.output_ready()) << "and it never runs dry";
    // 0 ms to the next event means more output is due at once.
    EXPECT_EQ(hostile.ms_until_next_event(), 0u);
    Stream stream = split(first);
    if (kind == FaultKind::Flood) {
      // 4096 bytes hold 62 whole 66-byte packets, so at least 60 are expected.
      ASSERT_GE(stream.packets.size(), 60u);
      for (const auto& p : stream.packets) {
        EXPECT_TRUE(p.valid());
        EXPECT_EQ(p.block[0], 0);
        // Flooded packets never carry the id of the command, 5, so they cannot pass for its reply.
        EXPECT_NE(p.block[1], 5);
        EXPECT_EQ(p.destination, kHost);
      }
    } else {
      size_t valid = 0;
      for (const auto& p : stream.packets) valid += p.valid() ? 1 : 0;
      EXPECT_EQ(valid, 0u);
    }
    hostile.clear_faults();
    // Clearing also drops any stream output still pending, so the next read holds only the reply.
    EXPECT_FALSE(hostile.output_ready());
    EXPECT_EQ(bytes_for(hostile, 7).size(), 66u);
    // The bytes already taken, 4096, count as streamed.
    EXPECT_GE(hostile.counters().streamed_bytes, 4096u);
  }
}

// What the host sees of one NOOP exchange with each fault armed.
TEST(ArmbandFaults, EachFaultShowsOnTheWire) {
  struct Case {
    const char* what;
    Fault armed;
    // Runs on the Stream the host saw for the faulted exchange with id 5.
    std::function<void(const Stream&)> check;
  };
  const Case cases[] = {
      {"drop", fault(FaultKind::Drop), [](const Stream& s) { EXPECT_TRUE(s.packets.empty()); }},
      {"silence", fault(FaultKind::Silence, 0), [](const Stream& s) { EXPECT_TRUE(s.packets.empty()); }},
      {"corrupt checksum", fault(FaultKind::CorruptChecksum),
       [](const Stream& s) {
         ASSERT_EQ(s.packets.size(), 1u);
         EXPECT_FALSE(s.packets[0].checksum_ok);
         EXPECT_TRUE(s.packets[0].end_ok);
       }},
      {"corrupt end", fault(FaultKind::CorruptEnd),
       [](const Stream& s) {
         ASSERT_EQ(s.packets.size(), 1u);
         EXPECT_TRUE(s.packets[0].checksum_ok);
         EXPECT_FALSE(s.packets[0].end_ok);
       }},
      {"corrupt length", fault(FaultKind::CorruptLength),
       [](const Stream& s) {
         ASSERT_EQ(s.packets.size(), 1u);
         EXPECT_EQ(s.packets[0].length, 52);
         EXPECT_TRUE(s.packets[0].checksum_ok);  // passes the checksum, fails the length
         EXPECT_TRUE(s.packets[0].end_ok);
       }},
      {"noise", fault(FaultKind::Noise, 1, 20),
       [](const Stream& s) {
         // The fault's value, 20, is the number of noise bytes placed before a valid reply.
         EXPECT_EQ(s.noise, 20u);
         ASSERT_EQ(s.packets.size(), 1u);
         EXPECT_TRUE(s.packets[0].valid());
       }},
      {"stale", fault(FaultKind::Stale),
       [](const Stream& s) {
         ASSERT_EQ(s.packets.size(), 2u);
         EXPECT_EQ(s.packets[0].block[0], 0);
         EXPECT_EQ(s.packets[0].block[1], 4);  // the previous id
         EXPECT_EQ(s.packets[1].block[1], 5);
         EXPECT_TRUE(s.packets[0].valid() && s.packets[1].valid());
       }},
      {"refuse", fault(FaultKind::Refuse),
       [](const Stream& s) {
         ASSERT_EQ(s.packets.size(), 1u);
         // With value 0, a refusal uses status -1.
         EXPECT_EQ(status_at(s.packets[0].block, 4), -1);
       }},
      {"refuse with a status", fault(FaultKind::Refuse, 1, -7),
       [](const Stream& s) { EXPECT_EQ(status_at(s.packets.at(0).block, 4), -7); }},
      {"other host", fault(FaultKind::OtherHost),
       [](const Stream& s) { EXPECT_EQ(s.packets.at(0).destination, kHost + 1); }},
      {"other host given", fault(FaultKind::OtherHost, 1, 99),
       [](const Stream& s) { EXPECT_EQ(s.packets.at(0).destination, 99u); }},
      {"broadcast", fault(FaultKind::Broadcast),
       [](const Stream& s) { EXPECT_EQ(s.packets.at(0).destination, 0xFFFFFFFFu); }},
      {"duplicate", fault(FaultKind::Duplicate),
       [](const Stream& s) {
         ASSERT_EQ(s.packets.size(), 2u);
         EXPECT_EQ(s.packets[0].raw, s.packets[1].raw);
       }},
      {"ack", fault(FaultKind::Ack),
       [](const Stream& s) {
         ASSERT_EQ(s.packets.size(), 2u);
         EXPECT_EQ(s.packets[0].type, 5);
         EXPECT_TRUE(s.packets[1].valid());
       }},
      {"nack", fault(FaultKind::Nack),
       [](const Stream& s) {
         ASSERT_EQ(s.packets.size(), 2u);
         EXPECT_EQ(s.packets[0].type, 6);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualArmband armband({.model = Model::VX31});
    armband.arm_fault(c.armed);
    // A fresh armband per case, so no fault from an earlier row remains.
    c.check(send(armband, command(0x80, 5)));
    // One-shot faults are used up; silence lasts until cleared.
    Stream next = send(armband, command(0x80, 6));
    // Silence hides the second reply too, so it is cleared and a third command checks recovery.
    if (c.armed.kind == FaultKind::Silence) {
      EXPECT_TRUE(next.packets.empty());
      armband.clear_faults();
      next = send(armband, command(0x80, 7));
    }
    ASSERT_EQ(next.packets.size(), 1u);
    EXPECT_TRUE(next.packets[0].valid());
    EXPECT_EQ(next.packets[0].destination, kHost);
    // The reply after a used-up fault is clean: one valid packet, to kHost, with no noise.
    EXPECT_EQ(next.noise, 0u);
  }
}

TEST(ArmbandFaults, CountsLimitHowManyRepliesAreHit) {
  VirtualArmband armband({.model = Model::Midge});
  // Both faults wait for replies. The drop takes the first reply, and the refusal's count of 2
  // starts only after that.
  armband.arm_fault(fault(FaultKind::Refuse, 2, -3));
  armband.arm_fault(fault(FaultKind::Drop, 1));
  EXPECT_TRUE(send(armband, param_get(14)).packets.empty());  // dropped, refusal kept for later
  EXPECT_EQ(status_at(ask(armband, param_get(14)).value(), 48), -3);
  EXPECT_EQ(status_at(ask(armband, param_get(14)).value(), 48), -3);
  EXPECT_EQ(status_at(ask(armband, param_get(14)).value(), 48), 0);
  // All counts are used up, so nothing stays armed.
  EXPECT_TRUE(armband.armed_faults().empty());

  auto counters = armband.counters();
  // The dropped reply counts as suppressed, and the three answered asks as sent.
  EXPECT_EQ(counters.replies_suppressed, 1u);
  EXPECT_EQ(counters.replies_sent, 3u);
  auto log = armband.packet_log();
  int refused = 0;
  for (const auto& record : log) {
    // Both refused replies are logged with their status, -3.
    if (record.kind == PacketRecord::Kind::Reply && record.status == -3) ++refused;
  }
  EXPECT_EQ(refused, 2);
}

TEST(ArmbandFaults, DelayedRepliesWaitTheirTurn) {
  VirtualArmband armband({.model = Model::VX35});
  // Only the first reply is delayed by 1000 ms, but the second is queued after it.
  armband.arm_fault(fault(FaultKind::Delay, 1, 1000));
  auto packet = host_packet(command(0x80, 1));
  auto second = host_packet(command(0x80, 2));
  armband.receive(packet.data(), packet.size());
  armband.receive(second.data(), second.size());
  EXPECT_FALSE(armband.output_ready());  // a second's margin for this thread to get here
  auto next = armband.ms_until_next_event();
  ASSERT_TRUE(next);
  // The next event is due within the delay's 1000 ms.
  EXPECT_LE(*next, 1000u);
  // A generous 30 s bound, so a slow machine does not fail the wait.
  ASSERT_EQ(armband.wait_output(30000), WaitResult::Ready);
  auto stream = split(armband.take_output());
  ASSERT_EQ(stream.packets.size(), 2u);  // the undelayed reply does not overtake
  EXPECT_EQ(stream.packets[0].block[1], 1);
  EXPECT_EQ(stream.packets[1].block[1], 2);
}

TEST(ArmbandFaults, ArmingWhileTrafficFlowsKeepsTheBooks) {
  VirtualArmband armband({.model = Model::VX31});
  // The armer thread races arm_fault and clear_faults against the 500 commands.
  std::atomic<bool> done{false};
  std::thread armer([&] {
    for (int i = 0; !done.load(); ++i) {
      armband.arm_fault(fault(i % 2 ? FaultKind::Drop : FaultKind::Duplicate));
      // Every seventh turn clears, so both armed and clear states are seen while traffic flows.
      if (i % 7 == 0) armband.clear_faults();
      std::this_thread::yield();
    }
  });
  size_t packets = 0;
  for (int i = 0; i < 500; ++i) packets += send(armband, command(0x80, static_cast<uint8_t>(i))).packets.size();
  done = true;
  armer.join();
  auto counters = armband.counters();
  // Every command is counted whatever fault hit it. Every packet the host saw, duplicates
  // included, must be a counted reply.
  EXPECT_EQ(counters.commands, 500u);
  EXPECT_EQ(counters.replies_sent, packets);
  // At most one reply per command can be suppressed.
  EXPECT_LE(counters.replies_suppressed, 500u);
}

}  // namespace
}  // namespace nv::sim
