/*
 * Tests the in-process endpoint that joins a SerialPort straight to a VirtualArmband. Each test
 * opens a port, either from the fixture's endpoint or by name through the platform's
 * open_serial_port, and sends host packets made by host_packet. It cuts the answer with split and
 * then checks what the armband recorded about the line. The fixture holds one shared armband for
 * both the endpoint and the assertions, so line_violations and last_line_state come from the
 * device that answered.
 */
#include "norvale/sim/in_process_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "armband_util.h"
#include "norvale/platform/last_error.h"

namespace nv::sim {
namespace {

using namespace testing;
using nv::platform::LineSettings;
using nv::platform::SerialPort;

// Writes a block and waits for the armband's answer the way a host's reader does.
std::optional<Block> round_trip(SerialPort& port, const Block& block) {
  // host_packet's defaults give source 14, destination 0xFFFFFFFF and type 3, and the answer must
  // be one 66-byte armband packet.
  auto packet = host_packet(block);
  if (port.write(packet.data(), packet.size()) != static_cast<long>(packet.size())) return std::nullopt;
  std::vector<uint8_t> got;
  // The loop stops on 66 bytes, on a 2000 ms wait that does not return 1 (0 on timeout, -1 once
  // the device is gone), or on a read of zero or less. A short answer then fails the check below.
  while (got.size() < 66 && port.wait_readable(2000) == 1) {
    uint8_t buffer[256];
    long n = port.read(buffer, sizeof buffer);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  auto stream = split(got);
  // split skips noise before a start byte, but a partial packet, a second packet or a bad checksum
  // all give nullopt here.
  if (stream.packets.size() != 1 || !stream.packets[0].valid()) return std::nullopt;
  return stream.packets[0].block;
}

class InProcessPortTest : public ::testing::Test {
 protected:
  // reboot_ms matters only to the reboot test, which waits up to 20 s for the port to come back.
  std::shared_ptr<VirtualArmband> armband_ =
      std::make_shared<VirtualArmband>(ArmbandOptions{.model = Model::VX31, .reboot_ms = 1500});
  InProcessEndpoint endpoint_{armband_};
};

TEST_F(InProcessPortTest, ConfiguredPortExchangesWithoutViolations) {
  auto port = endpoint_.open();
  ASSERT_TRUE(port);
  ASSERT_EQ(port->configure(LineSettings{}), 0);  // 921600 8N2
  auto reply = round_trip(*port, param_get(14, 4));
  ASSERT_TRUE(reply);
  // The word at offset 2 of the param_get(14) reply reads 11 from this VX31 and 8 from the GL24 in
  // the registry test, so it shows which armband answered.
  EXPECT_EQ(get_u32(*reply, 2), 11u);
  EXPECT_TRUE(armband_->line_violations().empty());
  ASSERT_TRUE(armband_->last_line_state());
  EXPECT_EQ(armband_->last_line_state()->baud, 921600u);
}

TEST_F(InProcessPortTest, UnconfiguredOrMisconfiguredPortsAreCaught) {
  {
    auto port = endpoint_.open();
    // The armband still answers a port left unconfigured: it records a violation but does not
    // refuse the packet.
    ASSERT_TRUE(round_trip(*port, command(0x80)));  // never configured: 9600 8N1
  }
  {
    auto port = endpoint_.open();
    LineSettings one_stop;
    one_stop.stop_bits = 1;
    ASSERT_EQ(port->configure(one_stop), 0);
    ASSERT_TRUE(round_trip(*port, command(0x80)));
  }
  auto violations = armband_->line_violations();
  // Each open adds one violation, in order. The unconfigured port's text names 9600 baud, and the
  // port with one stop bit reads exactly "1 stop bit".
  ASSERT_EQ(violations.size(), 2u);
  EXPECT_NE(violations[0].text.find("9600 baud"), std::string::npos);
  EXPECT_EQ(violations[1].text, "1 stop bit");
}

TEST_F(InProcessPortTest, IsExclusive) {
  auto first = endpoint_.open();
  ASSERT_TRUE(first);
  EXPECT_TRUE(endpoint_.is_open());
  // The error is cleared first, so the check below sees the value set by the refused second open,
  // not one left by an earlier call.
  nv::platform::set_last_error(0);
  EXPECT_FALSE(endpoint_.open());
  EXPECT_EQ(nv::platform::last_error(), nv::platform::kErrSharingViolation);
  first.reset();
  EXPECT_TRUE(endpoint_.open());
}

TEST_F(InProcessPortTest, ReadsReturnAtOnceAndWaitsEndOnTimeOrWake) {
  auto port = endpoint_.open();
  uint8_t buffer[8];
  // With nothing pending, read returns 0 at once instead of blocking, and a 20 ms wait times out
  // with 0.
  EXPECT_EQ(port->read(buffer, sizeof buffer), 0);
  EXPECT_EQ(port->wait_readable(20), 0);

  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port->wake();
  });
  auto start = std::chrono::steady_clock::now();
  // wake ends the wait with 0, the same result as a timeout. The 30 s bound separates the two: the
  // waker fires after 50 ms against a 60 s timeout.
  EXPECT_EQ(port->wait_readable(60000), 0);
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // woken, not timed out
}

TEST_F(InProcessPortTest, HasNoModemLines) {
  auto port = endpoint_.open();
  uint32_t bits = 0;
  // All three modem-line calls give kNoModemLines and leave kErrNotSupported as the last error.
  for (int result : {port->set_rts(true), port->set_dtr(false), port->modem_status(&bits)}) {
    EXPECT_EQ(result, nv::platform::kNoModemLines);
  }
  EXPECT_EQ(nv::platform::last_error(), nv::platform::kErrNotSupported);
  EXPECT_EQ(port->configure(LineSettings{.baud = 921600, .data_bits = 9}), -1);
}

TEST_F(InProcessPortTest, PortDiesWithTheDeviceAndReopensWhenItIsBack) {
  auto port = endpoint_.open();
  ASSERT_EQ(port->configure(LineSettings{}), 0);
  // Command 0x84 takes the armband's port away. After it, the open handle reports -1 rather than 0
  // from read and wait_readable, and new opens fail with kErrFileNotFound.
  auto reboot = host_packet(command(0x84));
  ASSERT_EQ(port->write(reboot.data(), reboot.size()), static_cast<long>(reboot.size()));
  uint8_t buffer[8];
  EXPECT_EQ(port->read(buffer, sizeof buffer), -1);
  EXPECT_EQ(port->wait_readable(10), -1);
  port.reset();
  EXPECT_FALSE(endpoint_.open());
  EXPECT_EQ(nv::platform::last_error(), nv::platform::kErrFileNotFound);

  // This polls every 10 ms, for up to 20 s, until port_present is true again after the 1500 ms
  // reboot.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!armband_->port_present() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto again = endpoint_.open();
  ASSERT_TRUE(again);
  ASSERT_EQ(again->configure(LineSettings{}), 0);
  EXPECT_TRUE(round_trip(*again, command(0x80)));
}

TEST(InProcessRegistry, ServesPortNamesThroughThePlatform) {
  auto vx31 = std::make_shared<VirtualArmband>(ArmbandOptions{.model = Model::VX31});
  auto gl24 = std::make_shared<VirtualArmband>(ArmbandOptions{.model = Model::GL24});
  auto seven = serve_in_process("COM7", vx31);
  auto eight = serve_in_process("COM8", gl24);
  // Every one of these spellings must reach the armband served as COM7: lower case, the
  // device-namespace prefix and leading zeros.
  for (const char* name : {"COM7", "com7", "\\\\.\\COM7", "COM007"}) {
    auto port = nv::platform::open_serial_port(name);
    ASSERT_TRUE(port) << name;
    ASSERT_EQ(port->configure(LineSettings{}), 0);
    auto reply = round_trip(*port, param_get(14));
    ASSERT_TRUE(reply) << name;
    EXPECT_EQ(get_u32(*reply, 2), 11u) << name;
  }
  auto port = nv::platform::open_serial_port("COM8");
  ASSERT_TRUE(port);
  // COM8 answers 8, so names are not all sent to the first armband served.
  EXPECT_EQ(get_u32(*round_trip(*port, param_get(14)), 2), 8u);
  EXPECT_TRUE(seven->endpoint()->armband() == vx31);
}

}  // namespace
}  // namespace nv::sim
