// The link on its own (as the upload libraries use it), against a scripted armband.
#include "norvale/link/link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "console_capture.h"
#include "norvale/platform/clock.h"
#include "norvale/serial/generation.h"
#include "scripted_armband.h"

using namespace nv::link;
using nv::test::Block;
using nv::test::Bytes;

namespace {

// The members are built in declaration order, so the scripted armband has installed its port
// provider and the console exists before the link is constructed with it; on destruction the link
// goes first, then the console, then the armband that removes the provider.
struct LinkBench {
  explicit LinkBench(int generation = 26) : link(nv::serial::traits_for(generation).link, console.console()) {}
  LinkError open() { return link.open("COM5", {14, 0xFFFFFFFF, 0, 921600}); }
  // Builds a NOOP command block with start_block and runs one exchange on it; reply must have room
  // for kBlockSize bytes.
  LinkError noop(uint8_t* reply) {
    uint8_t command[kBlockSize];
    start_block(command, CRB_NOOP);
    return link.exchange(command, reply);
  }
  // Polls at most 500 times, 10 ms of the platform clock apart, until the host side has read every
  // byte queued for it; it returns either way, so the caller's own checks decide.
  void wait_until_read() {
    for (int i = 0; i < 500 && armband.unread() > 0; ++i) nv::platform::sleep_ms(10);
  }
  nv::test::ScriptedArmband armband;
  nv::test::CapturedConsole console;
  Link link;
};

}  // namespace

// Walks the link's states: an exchange before open is NotOpen, an open link with no responder gets
// NoReply, and one with an answering armband returns the reply byte set there. After close the
// port is released, and names are then checked: null and this long name give BadName, while COM98
// is well formed but not served by the provider, so it gives NoDevice.
TEST(Link, ExchangeOpenAndClose) {
  LinkBench b;
  uint8_t reply[kBlockSize];
  EXPECT_EQ(b.noop(reply), LinkError::NotOpen);
  ASSERT_EQ(b.open(), LinkError::None);
  EXPECT_EQ(b.noop(reply), LinkError::NoReply);
  b.armband.answer([](const Block&, Block& r) { r[2] = 2; });
  EXPECT_EQ(b.noop(reply), LinkError::None);
  EXPECT_EQ(reply[2], 2);
  b.link.close();
  EXPECT_FALSE(b.armband.is_open());
  EXPECT_EQ(b.link.open(nullptr, {}), LinkError::BadName);
  EXPECT_EQ(b.link.open("COM5678901234567", {}), LinkError::BadName);
  EXPECT_EQ(b.link.open("COM98", {}), LinkError::NoDevice);
}

// Reopening must start from a clean reader: if the 14 leftover bytes were joined to the next
// reply, the NOOP after reopening would not find a matching packet.
TEST(Link, BytesLeftByAnEarlierConnectionDoNotSpoilTheNext) {
  LinkBench b;
  b.armband.answer([](const Block&, Block& r) { r[2] = 2; });
  ASSERT_EQ(b.open(), LinkError::None);
  // The start of a reply, left on the line when the host went away.
  Bytes partial = nv::test::armband_packet(Block{});
  // Keeps 14 of the 66 bytes: the header and the start of the block, with no checksum or end byte.
  partial.resize(14);
  b.armband.inject(partial);
  // Closing only after the host has read the fragment puts the bytes inside the old connection's
  // reader.
  b.wait_until_read();
  b.link.close();
  ASSERT_EQ(b.open(), LinkError::None);
  uint8_t reply[kBlockSize];
  EXPECT_EQ(b.noop(reply), LinkError::None);
}

// Three bytes beginning with 0xAB come right before the real reply. A parser that took them as a
// header and read a packet's worth from there would swallow the reply. A single recorded command
// shows the exchange needed no resend.
TEST(Link, ABogusHeaderJustBeforeTheReplyDoesNotSwallowIt) {
  LinkBench b;
  b.armband.respond([](const Block& command) {
    Block r = nv::test::reply_to(command);
    return std::vector<Bytes>{Bytes{0xAB, 0x04, 0x3C}, nv::test::armband_packet(r)};
  });
  ASSERT_EQ(b.open(), LinkError::None);
  uint8_t reply[kBlockSize];
  EXPECT_EQ(b.noop(reply), LinkError::None);
  EXPECT_EQ(b.armband.commands().size(), 1u) << "the first reply was taken";
}

namespace {
// Counts '\n' only, so each "\r\n" line of the console counts once.
size_t count_lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }
}  // namespace

// Injects kQueueLimit + 3000 packets that no exchange waits for. The radio queue must stop at
// exactly kQueueLimit, and the overflow must be reported by a single line rather than one line per
// dropped block.
TEST(Link, AFloodOfBlocksKeepsTheQueueBoundedAndTracesOnce) {
  LinkBench b;
  ASSERT_EQ(b.open(), LinkError::None);
  Block other{};
  // Id 200 is never used by an exchange here, so every one of these blocks is unmatched and stays
  // queued.
  other[1] = 200;
  const Bytes one = nv::test::armband_packet(other);
  Bytes flood;
  const size_t blocks = RadioMedium::kQueueLimit + 3000;
  for (size_t i = 0; i < blocks; ++i) flood.insert(flood.end(), one.begin(), one.end());
  b.armband.inject(flood);
  b.wait_until_read();
  // Read off the line is not yet taken apart: the reader thread may still be at it (a
  // generous bound in real time; the protocol's clock runs faster here).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for both the full queue and the trace, since the reader thread may finish one before the
  // other; it gives up after 20 s of real time and lets the checks below fail.
  while ((b.link.packets().radio().queued() < RadioMedium::kQueueLimit || b.console.err.text().empty()) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(b.link.packets().radio().queued(), RadioMedium::kQueueLimit);
  EXPECT_EQ(b.console.err.text(), "ThreadFunc(): reply queue full (4096 blocks), dropping blocks\r\n");
}

// Each NOOP is answered by 50 replies with the wrong id, so the exchange ends in NoReply. The
// expected line count is two lines for each of the first kTracedUnmatched replies plus one summary
// line for the rest, for generations 24 and 26 alike.
TEST(Link, RepliesForOtherIdsAreTracedAFewTimesThenCounted) {
  for (int generation : {24, 26}) {
    LinkBench b(generation);
    b.armband.respond([](const Block& command) {
      std::vector<Bytes> replies;
      for (int i = 0; i < 50; ++i) {
        Block r = nv::test::reply_to(command);
        // Adds 100 to the id and wraps in eight bits, so id 1 becomes 101 and id 200 becomes 44;
        // the result never equals the command's id.
        r[1] = static_cast<uint8_t>(command[1] + 100);
        replies.push_back(nv::test::armband_packet(r));
      }
      return replies;
    });
    ASSERT_EQ(b.open(), LinkError::None);
    uint8_t reply[kBlockSize];
    EXPECT_EQ(b.noop(reply), LinkError::NoReply);
    const std::string err = b.console.err.text();
    EXPECT_EQ(count_lines(err), 2u * Link::kTracedUnmatched + 1) << err;
    EXPECT_NE(err.find(" more replies for other ids not shown\r\n"), std::string::npos) << err;
  }
}
