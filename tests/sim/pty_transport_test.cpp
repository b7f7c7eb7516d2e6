/*
 * Tests PtyTransport, which serves a VirtualArmband on a pseudo-terminal and publishes a symlink
 * named com7, after the port number 7 in PtyOptions, in a fresh temporary folder. Each test starts
 * the transport through the fixture. It then plays the host with HostTty, which uses plain
 * termios, or with the platform's SerialPort, and checks the replies, the line state the armband
 * recorded, and the transport's host_closes and pty_generation counters. The armband handles bytes
 * on its own schedule, so its counters are checked through eventually rather than at once.
 * TearDown destroys the transport before it removes the folder that holds its link.
 */
#include "norvale/sim/pty_transport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "armband_util.h"
#include "host_tty.h"
#include "norvale/platform/serial_port.h"

namespace nv::sim {
namespace {

using namespace testing;

// lstat looks at the link itself, so exists tracks whether the transport's symlink is there and
// not whether its target opens.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

class PtyTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the array holds the new folder's name afterwards.
    // On failure SetUp stops with dir_ left empty.
    char pattern[] = "/tmp/nv-sim-pty.XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override {
    transport_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Each call replaces both the armband and the transport, which lets one test start again for
  // each round of a loop.
  void start(const ArmbandOptions& options, bool pace = false) {
    armband_ = std::make_shared<VirtualArmband>(options);
    transport_ = std::make_unique<PtyTransport>(armband_, PtyOptions{7, dir_, pace});
    std::string error;
    ASSERT_TRUE(transport_->start(&error)) << error;
  }
  std::string link() const { return dir_ + "/com7"; }

  std::string dir_;
  std::shared_ptr<VirtualArmband> armband_;
  std::unique_ptr<PtyTransport> transport_;
};

TEST_F(PtyTransportTest, LinkNamesTheSlaveAndAConfiguredHostIsServed) {
  start({.model = Model::VX35});
  EXPECT_EQ(transport_->link_path(), link());
  // The link must point at the slave side of the pty that the transport reports.
  EXPECT_EQ(std::filesystem::read_symlink(link()).string(), transport_->slave_path());
  HostTty host(link());
  ASSERT_TRUE(host.ok());
  auto reply = host.exchange(param_get(14, 3));
  ASSERT_TRUE(reply);
  // The VX35 answers 10 here, where a VX31 gives 11.
  EXPECT_EQ(get_u32(*reply, 2), 10u);
  EXPECT_TRUE(armband_->line_violations().empty());
  auto line = armband_->last_line_state();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->baud, 921600u);
  // HostTty configures B921600 with CSTOPB by default, so the armband should have seen 921600 baud
  // and 2 stop bits.
  EXPECT_EQ(line->stop_bits, 2);
}

TEST_F(PtyTransportTest, HostsThatDoNotConfigureTheLineAreCaught) {
  start({.model = Model::GL24});
  {
    HostTty host(link(), /*configure=*/false);  // left at the 9600 8N1 the port starts with
    ASSERT_TRUE(host.exchange(command(0x80)));
  }
  {
    // Here the rate is right but the second stop bit is cleared, which gives the second violation.
    HostTty host(link(), true, B921600, /*two_stop=*/false);
    ASSERT_TRUE(host.exchange(command(0x80)));
  }
  auto violations = armband_->line_violations();
  ASSERT_EQ(violations.size(), 2u);
  EXPECT_NE(violations[0].text.find("9600 baud"), std::string::npos) << violations[0].text;
  EXPECT_EQ(violations[1].text, "1 stop bit");
}

TEST_F(PtyTransportTest, BytesAreCheckedAgainstTheSettingsTheHostHadWhenItSentThem) {
  // A host that puts back the settings it found and closes right after its last write: the
  // armband may read those bytes after the settings went back to 9600.
  for (bool configure : {true, false}) {
    SCOPED_TRACE(configure);
    start({.model = Model::VX35});
    {
      HostTty host(link(), configure);
      // The first packet waits for its answer. The second is written without reading, and put_back
      // returns the port to its found settings just before the close, so the armband may read that
      // packet after the line went back.
      ASSERT_TRUE(host.exchange(command(0x80, 1)));
      ASSERT_TRUE(host.write_all(host_packet(command(0x80, 2))));
      ASSERT_TRUE(host.put_back());
    }
    // Two replies prove the armband handled the second packet too, whatever the line showed when
    // it read it.
    ASSERT_TRUE(eventually([&] { return armband_->counters().replies_sent == 2; }));
    auto line = armband_->last_line_state();
    ASSERT_TRUE(line);
    // The recorded state must be the host's settings at the time of sending. A configured host
    // gives 921600 8N2 and no violations, even after put_back. An unconfigured host gives 9600 8N1
    // and one violation for each of its two packets.
    EXPECT_EQ(describe(*line), configure ? "921600 8N2 raw" : "9600 8N1 raw");
    EXPECT_EQ(armband_->line_violations().size(), configure ? 0u : 2u);
    // The old transport is destroyed before the next round starts another on the same com7 path.
    transport_.reset();
  }
}

TEST_F(PtyTransportTest, SurvivesHostsOpeningAndClosingForEveryCommand) {
  start({.model = Model::Midge});
  for (int i = 1; i <= 25; ++i) {
    HostTty host(link());
    ASSERT_TRUE(host.ok()) << i;
    auto reply = host.exchange(command(0x80, static_cast<uint8_t>(i)));
    ASSERT_TRUE(reply) << i;
    // Byte 1 of the reply echoes the id sent, which ties each answer to its own round.
    EXPECT_EQ((*reply)[1], i);
  }
  EXPECT_TRUE(eventually([&] { return transport_->host_closes() >= 25; }));
  // Still generation 1: 25 host closes never made the transport create a new pty.
  EXPECT_EQ(transport_->pty_generation(), 1u);
}

TEST_F(PtyTransportTest, WhatAClosedHostLeftUnreadIsDropped) {
  start({.model = Model::GL24});
  {
    HostTty host(link());
    // The reply is left unread when this host closes. If it survived, the next host's 66-byte read
    // would get it first and see id 1 instead of 2.
    ASSERT_TRUE(host.write_all(host_packet(command(0x80, 1))));
    ASSERT_TRUE(eventually([&] { return armband_->counters().replies_sent == 1; }));
  }
  ASSERT_TRUE(eventually([&] { return transport_->host_closes() == 1; }));
  HostTty host(link());
  auto reply = host.exchange(command(0x80, 2));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)[1], 2);
}

TEST_F(PtyTransportTest, ResetPutsTheLineBackForTheNextHost) {
  start({.model = Model::VX31});
  {
    HostTty host(link());
    ASSERT_TRUE(host.exchange(command(0x80)));
  }
  // The first host left the line at 921600 8N2. Resetting sends the next host back to the starting
  // settings, so the unconfigured host gives exactly one violation.
  ASSERT_TRUE(transport_->reset_line_settings());
  HostTty lazy(link(), /*configure=*/false);
  ASSERT_TRUE(lazy.exchange(command(0x80)));
  ASSERT_EQ(armband_->line_violations().size(), 1u);
}

TEST_F(PtyTransportTest, LinkVanishesDuringAGeneration26RestartAndComesBack) {
  start({.model = Model::VX31, .reboot_ms = 1500});
  {
    HostTty host(link());
    // Command 0x84 restarts the armband. While it is down the link is gone and slave_path is
    // empty, and afterwards a new pty raises the generation to 2.
    ASSERT_TRUE(host.write_all(host_packet(command(0x84))));
  }
  ASSERT_TRUE(eventually([&] { return !exists(link()); }));
  EXPECT_EQ(transport_->slave_path(), "");
  ASSERT_TRUE(eventually([&] { return exists(link()); }));
  EXPECT_EQ(transport_->pty_generation(), 2u);
  HostTty host(link());
  EXPECT_TRUE(host.exchange(command(0x80)));
}

TEST_F(PtyTransportTest, OutputOfTheArmbandsOwnAccordReachesAnOpenHost) {
  start({.model = Model::VX35, .reboot_ms = 1000});
  HostTty host(link());
  ASSERT_TRUE(host.ok());
  // The acknowledgement is sent without any host request and arrives as a packet of type 5.
  armband_->send_acknowledgement();
  auto stream = split(host.read_some(66));
  ASSERT_EQ(stream.packets.size(), 1u);
  EXPECT_EQ(stream.packets[0].type, 5);

  armband_->restart();  // from outside: the port goes as well
  ASSERT_TRUE(eventually([&] { return !exists(link()); }));
  ASSERT_TRUE(eventually([&] { return exists(link()); }));
}

TEST_F(PtyTransportTest, ThePlatformsSerialPortReachesItByName) {
  start({.model = Model::VX31});
  // The old value is kept so it can be put back. With the variable set to dir_, the test expects
  // open_serial_port to reach the com7 link from a COM7 name.
  const char* saved = std::getenv("NORVALE_DEVICE_DIR");
  std::string restore = saved ? saved : "";
  ::setenv("NORVALE_DEVICE_DIR", dir_.c_str(), 1);
  for (int round = 0; round < 3; ++round) {  // exclusive opens that leave nothing behind
    auto port = nv::platform::open_serial_port("\\\\.\\COM7");
    ASSERT_TRUE(port) << round;
    ASSERT_EQ(port->configure(nv::platform::LineSettings{}), 0);
    // The id round + 1 lets each reply be matched to its round.
    auto packet = host_packet(param_get(14, static_cast<uint8_t>(round + 1)));
    ASSERT_EQ(port->write(packet.data(), packet.size()), static_cast<long>(packet.size()));
    std::vector<uint8_t> got;
    while (got.size() < 66 && port->wait_readable(5000) == 1) {
      uint8_t buffer[128];
      long n = port->read(buffer, sizeof buffer);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    auto stream = split(got);
    ASSERT_EQ(stream.packets.size(), 1u) << round;
    EXPECT_EQ(stream.packets[0].block[1], round + 1);
    EXPECT_EQ(get_u32(stream.packets[0].block, 2), 11u);
  }
  if (saved) ::setenv("NORVALE_DEVICE_DIR", restore.c_str(), 1);
  else ::unsetenv("NORVALE_DEVICE_DIR");
  EXPECT_TRUE(armband_->line_violations().empty());
}

TEST_F(PtyTransportTest, AHostKilledWhileHoldingThePortDoesNotLockItForGood) {
  start({.model = Model::VX31});
  // A host that takes the port exclusively and dies without letting go.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(link().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) ::_exit(1);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child's death counts as a host close, and the check below waits for the port to lose its
  // exclusive flag after that.
  ASSERT_TRUE(eventually([&] { return transport_->host_closes() >= 1; }));
  // As a USB port on its last close, the armband's port is free again: the exclusive flag
  // is gone, so a non-root host can open it.
  int flag = 1;
  ASSERT_TRUE(eventually([&] {
    // The open can itself fail while the flag is still set, so a refused open simply counts as not
    // yet.
    int fd = ::open(link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    bool got = ::ioctl(fd, TIOCGEXCL, &flag) == 0;
    ::close(fd);
    return got && flag == 0;
  }, 5));
  EXPECT_EQ(flag, 0);
}

TEST_F(PtyTransportTest, PacedRepliesArriveWhole) {
  start({.model = Model::Midge}, /*pace=*/true);
  // The Duplicate fault makes the armband send its reply twice. Its other two fields are passed as
  // they stand.
  armband_->arm_fault({FaultKind::Duplicate, 1, 0});
  HostTty host(link());
  ASSERT_TRUE(host.write_all(host_packet(command(0x80, 3))));
  // 132 bytes is two 66-byte packets. With pacing on, both must arrive whole and valid.
  auto stream = split(host.read_some(132));
  ASSERT_EQ(stream.packets.size(), 2u);
  EXPECT_TRUE(stream.packets[0].valid() && stream.packets[1].valid());
}

TEST_F(PtyTransportTest, StopRemovesTheLinkAndStartRefusesAMissingFolder) {
  start({.model = Model::GL24});
  ASSERT_TRUE(exists(link()));
  transport_->stop();
  EXPECT_FALSE(exists(link()));

  // Port number 3 under a folder that does not exist: start must fail and say so in its error
  // text.
  PtyTransport nowhere(armband_, PtyOptions{3, dir_ + "/missing", false});
  std::string error;
  EXPECT_FALSE(nowhere.start(&error));
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
}

}  // namespace
}  // namespace nv::sim
