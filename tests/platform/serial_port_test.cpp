// The serial port against a real pseudo-terminal: the test holds the master side, the
// port under test opens the slave through a NORVALE_DEVICE_DIR entry.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <numeric>
#include <vector>

#include "norvale/platform/clock.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/serial_port.h"
#include "norvale/platform/tty_line.h"
#include "test_support.h"

namespace {

using namespace nv::platform;
using namespace std::chrono_literals;

// Each test gets a fresh pseudo-terminal whose slave is linked as com7 in a temporary device
// folder, so "COM7" opens the slave while the test drives the master directly.
class PtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128] = {};
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    slave_path_ = name;
    ASSERT_EQ(::symlink(name, (dir_ / "com7").c_str()), 0);
  }

  void TearDown() override {
    // A test that closes a descriptor itself sets it to -1 so it is not closed twice here.
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }

  std::unique_ptr<SerialPort> open_configured(const LineSettings& settings = {}) {
    auto port = open_serial_port("COM7");
    // EXPECT rather than ASSERT because ASSERT only works in functions returning void; callers
    // check the returned port for null.
    EXPECT_NE(port, nullptr) << "last_error " << last_error();
    if (port) {
      EXPECT_EQ(port->configure(settings), 0);
    }
    return port;
  }

  // What the other end received, waiting generously for it.
  std::vector<unsigned char> read_master(size_t count) {
    std::vector<unsigned char> got;
    auto give_up = std::chrono::steady_clock::now() + 10s;
    while (got.size() < count && std::chrono::steady_clock::now() < give_up) {
      pollfd p{master_, POLLIN, 0};
      // The 100 ms poll brings the loop back to check the ten-second deadline; a zero or failed
      // read ends it.
      if (::poll(&p, 1, 100) <= 0) continue;
      unsigned char buffer[512];
      ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  std::vector<unsigned char> read_port(SerialPort& port, size_t count) {
    std::vector<unsigned char> got;
    auto give_up = std::chrono::steady_clock::now() + 10s;
    while (got.size() < count && std::chrono::steady_clock::now() < give_up) {
      // A timeout (0) just loops until the deadline; only a failure stops early.
      if (port.wait_readable(1000) < 0) break;
      unsigned char buffer[512];
      long n = port.read(buffer, std::min(sizeof buffer, count - got.size()));
      if (n < 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // Declared before env_ because members are built in declaration order and env_ reads
  // dir_.path().
  nvtest::TempFolder dir_;
  nvtest::ScopedEnv env_{"NORVALE_DEVICE_DIR", dir_.path().c_str()};
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

TEST_F(PtyPort, SetsRatesExactlyInRawMode) {
  // 921200 is not a standard rate, yet the master must report it exactly; the last case adds CTS
  // flow control.
  const LineSettings cases[] = {
      {921600, 8, Parity::None, 2, false},
      {921200, 8, Parity::None, 2, false},
      {57600, 8, Parity::None, 1, false},
      {921600, 8, Parity::None, 2, true},
  };
  auto port = open_serial_port("COM7");
  ASSERT_NE(port, nullptr);
  for (const auto& want : cases) {
    ASSERT_EQ(port->configure(want), 0) << want.baud;
    // The master side reports the slave's settings: what a device on the line would see.
    LineSettings seen;
    ASSERT_EQ(query_tty_line_settings(master_, &seen), 0);
    EXPECT_EQ(seen.baud, want.baud);
    EXPECT_EQ(seen.data_bits, 8);
    EXPECT_EQ(seen.parity, Parity::None);
    EXPECT_EQ(seen.stop_bits, want.stop_bits) << want.baud;
    EXPECT_EQ(seen.cts_flow, want.cts_flow) << want.baud;

    termios t{};
    ASSERT_EQ(::tcgetattr(master_, &t), 0);
    // Raw mode: no echo, line editing or signal keys, no output processing, no input translation
    // or software flow control, receiver on and modem control lines ignored.
    EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT | PARMRK), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // VMIN and VTIME of 0 make a read return at once with whatever is queued, which is why a read
    // on a quiet line gives 0.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

TEST_F(PtyPort, CloseLeavesTheTerminalAsItWasFound) {
  // A terminal in its usual cooked state at 9600.
  termios before{};
  ASSERT_EQ(::tcgetattr(slave_, &before), 0);
  ::cfsetispeed(&before, B9600);
  ::cfsetospeed(&before, B9600);
  before.c_lflag |= ECHO | ICANON;
  ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &before), 0);
  // Read back so the comparison uses what the driver stored, not what was asked for.
  ASSERT_EQ(::tcgetattr(slave_, &before), 0);
  {
    // The inner scope destroys the port before the terminal is checked, so the restore happens on
    // close.
    auto port = open_configured({921600, 8, Parity::None, 2, false});
    ASSERT_NE(port, nullptr);
    LineSettings raw;
    ASSERT_EQ(query_tty_line_settings(master_, &raw), 0);
    ASSERT_EQ(raw.baud, 921600u);
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(slave_, &after), 0);
  EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B9600));
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST_F(PtyPort, RejectsImpossibleSettings) {
  auto port = open_serial_port("COM7");
  ASSERT_NE(port, nullptr);
  const LineSettings cases[] = {
      {0, 8, Parity::None, 2, false},
      {9600, 4, Parity::None, 1, false},
      {9600, 9, Parity::None, 1, false},
      {9600, 8, Parity::None, 0, false},
      {9600, 8, Parity::None, 3, false},
  };
  for (const auto& bad : cases) {
    EXPECT_EQ(port->configure(bad), -1);
    EXPECT_EQ(last_error(), kErrInvalidParameter);
  }
}

TEST_F(PtyPort, EveryByteValuePassesUnchangedBothWays) {
  auto port = open_configured();
  ASSERT_NE(port, nullptr);
  std::vector<unsigned char> all(256);
  std::iota(all.begin(), all.end(), 0);

  // write returns the count of bytes taken; raw mode lets all 256 values pass unchanged each way.
  EXPECT_EQ(port->write(all.data(), all.size()), 256);
  EXPECT_EQ(read_master(256), all);

  ASSERT_EQ(::write(master_, all.data(), all.size()), 256);
  EXPECT_EQ(read_port(*port, 256), all);
}

TEST_F(PtyPort, ReadAndWaitOnAQuietLine) {
  auto port = open_configured();
  ASSERT_NE(port, nullptr);
  unsigned char byte;
  // Nothing is queued, so read gives 0 at once and the 20 ms wait times out with 0.
  EXPECT_EQ(port->read(&byte, 1), 0);
  EXPECT_EQ(port->wait_readable(20), 0);

  ASSERT_EQ(::write(master_, "A", 1), 1);
  EXPECT_EQ(port->wait_readable(10000), 1);
  EXPECT_EQ(port->read(&byte, 1), 1);
  EXPECT_EQ(byte, 'A');
  EXPECT_EQ(port->read(&byte, 1), 0);
}

TEST_F(PtyPort, WaitEndsWhenDataArrives) {
  auto port = open_configured();
  ASSERT_NE(port, nullptr);
  auto waiting = std::async(std::launch::async, [&] { return port->wait_readable(60000); });
  // The pause gives the other thread time to enter its wait; the 30 s bound keeps a stuck wait
  // from hanging the test.
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(::write(master_, "B", 1), 1);
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), 1);
}

TEST_F(PtyPort, WakeEndsAWaitInAnotherThread) {
  auto port = open_configured();
  ASSERT_NE(port, nullptr);
  auto waiting = std::async(std::launch::async, [&] { return port->wait_readable(60000); });
  std::this_thread::sleep_for(20ms);
  // A wake from another thread ends the wait with 0, the same value as a timeout.
  port->wake();
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), 0);
  // The wake was used up: the next wait times out normally.
  EXPECT_EQ(port->wait_readable(10), 0);
}

TEST_F(PtyPort, HangUpIsAFailure) {
  auto port = open_configured();
  ASSERT_NE(port, nullptr);
  ::close(master_);
  // Marked closed for TearDown; the hung-up line makes wait and read fail with -1 instead of
  // returning 0.
  master_ = -1;
  unsigned char byte;
  EXPECT_EQ(port->wait_readable(10000), -1);
  EXPECT_EQ(port->read(&byte, 1), -1);
}

TEST_F(PtyPort, PurgeDropsWhatIsBuffered) {
  auto port = open_configured();
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(::write(master_, "stale", 5), 5);
  // Waiting first ensures the bytes are in the port's input queue; otherwise they could arrive
  // after the purge and be read.
  ASSERT_EQ(port->wait_readable(10000), 1);
  EXPECT_EQ(port->purge(), 0);
  unsigned char buffer[8];
  EXPECT_EQ(port->read(buffer, sizeof buffer), 0);
}

TEST_F(PtyPort, AStalledWriteFailsInsteadOfHanging) {
  auto port = open_configured();
  ASSERT_NE(port, nullptr);
  // Nobody reads the master: the queue fills and the write gives up after its
  // (here much shortened) stall time.
  set_time_scale_for_tests(1000);
  std::vector<unsigned char> lots(4 << 20, 0x55);
  long written = port->write(lots.data(), lots.size());
  // Taken straight after the write so resetting the scale cannot overwrite it.
  uint32_t error = last_error();
  set_time_scale_for_tests(0);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(error, kErrTimeout);
}

TEST_F(PtyPort, ModemLinesAreNotSupportedOnAPty) {
  auto port = open_configured();
  ASSERT_NE(port, nullptr);
  uint32_t bits = 0;
  EXPECT_EQ(port->set_rts(true), kNoModemLines);
  EXPECT_EQ(port->set_dtr(false), kNoModemLines);
  EXPECT_EQ(port->modem_status(&bits), kNoModemLines);
  EXPECT_EQ(last_error(), kErrNotSupported);
}

TEST_F(PtyPort, OpensExclusivelyAndReleasesOnClose) {
  auto first = open_serial_port("COM7");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->device(), dir_ / "com7");
  int exclusive = 0;
  ASSERT_EQ(::ioctl(slave_, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);

  // The same device reached as COM7, as \\.\COM007 with leading zeros, or by its own path is
  // refused with a sharing violation.
  for (const std::string& name : {std::string("COM7"), std::string("\\\\.\\COM007"), slave_path_}) {
    EXPECT_EQ(open_serial_port(name), nullptr) << name;
    EXPECT_EQ(last_error(), kErrSharingViolation) << name;
  }

  first.reset();
  // The exclusive flag would otherwise outlive the close on a pseudo-terminal.
  ASSERT_EQ(::ioctl(slave_, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_NE(open_serial_port("COM7"), nullptr);
}

// The lock on the port lives on in a process that also serves the port's other end, and
// the process that took it is gone: no program can be named, and the message says so
// rather than naming the other end.
TEST_F(PtyPort, AHolderThatCannotBeToldIsSaidToBeUnknown) {
  // The locker child flocks the slave, forks a keeper inheriting that descriptor and the master,
  // pipes the keeper's pid back and exits, leaving the lock with a process holding both ends.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t locker = ::fork();
  ASSERT_GE(locker, 0);
  if (locker == 0) {
    int fd = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    pid_t keeper = ::fork();  // keeps the lock, and the master side, open
    if (keeper == 0) {
      ::pause();
      ::_exit(0);
    }
    (void)!::write(ready[1], &keeper, sizeof keeper);
    ::_exit(0);
  }
  pid_t keeper = -1;
  const bool locked = ::read(ready[0], &keeper, sizeof keeper) == sizeof keeper && keeper > 0;
  ::waitpid(locker, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  std::unique_ptr<SerialPort> port;
  uint32_t error = 0;
  std::string detail, shown;
  // The open is tried only while the keeper holds the lock; results are kept for checking after
  // cleanup.
  if (locked) {
    port = open_serial_port("COM7");
    error = last_error();
    detail = last_error_detail();
    shown = explain_open_failure("COM7");
  }
  // Killed and reaped before any assertion, since a failed ASSERT returns early and would leave
  // the keeper paused forever.
  if (keeper > 0) {
    ::kill(keeper, SIGKILL);
    ::waitpid(keeper, nullptr, 0);
  }
  ASSERT_TRUE(locked);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(error, kErrSharingViolation);
  EXPECT_EQ(detail, "which one is unknown");
  EXPECT_EQ(shown, "COM7 is in use by another program (which one is unknown): close it and try again");
}

TEST_F(PtyPort, NamesWithoutADeviceAreNotFound) {
  // com9 is a dangling link, com10 links to a regular file, COM8 has no link; LPT1, the empty name
  // and a missing path complete the cases.
  ASSERT_EQ(::symlink((dir_ / "gone").c_str(), (dir_ / "com9").c_str()), 0);
  std::ofstream(dir_ / "plain").put('x');
  ASSERT_EQ(::symlink((dir_ / "plain").c_str(), (dir_ / "com10").c_str()), 0);
  for (const std::string& name : {std::string("COM8"), std::string("COM9"), std::string("COM10"),
                                  std::string("LPT1"), std::string(""), dir_ / "none"}) {
    // Clearing the error first means each check sees what this open set, not what the previous
    // name left.
    set_last_error(kErrSuccess);
    EXPECT_EQ(open_serial_port(name), nullptr) << name;
    EXPECT_EQ(last_error(), kErrFileNotFound) << name;
  }
}

// A minimal SerialPort that a provider can hand out; its only state is the name "fake".
class FakePort : public SerialPort {
 public:
  int configure(const LineSettings&) override { return 0; }
  long read(void*, size_t) override { return 0; }
  long write(const void*, size_t size) override { return static_cast<long>(size); }
  int wait_readable(uint32_t) override { return 0; }
  void wake() override {}
  int set_rts(bool) override { return 0; }
  int set_dtr(bool) override { return 0; }
  int modem_status(uint32_t* bits) override { return *bits = 0; }
  int purge() override { return 0; }
  const std::string& device() const override { return device_; }

 private:
  std::string device_ = "fake";
};

TEST_F(PtyPort, ProviderIsAskedFirstAndMayPass) {
  std::vector<std::string> asked;
  // Each name goes to the provider before the device folder; returning nullptr passes it on to the
  // normal lookup.
  set_port_provider([&](const std::string& name) -> std::unique_ptr<SerialPort> {
    asked.push_back(name);
    if (name == "COM42") return std::make_unique<FakePort>();
    return nullptr;
  });
  auto served = open_serial_port("COM42");
  auto real = open_serial_port("COM7");
  // Removed before the checks because the lambda captures asked by reference and a failed ASSERT
  // would leave it installed after this test.
  set_port_provider(nullptr);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(served->device(), "fake");
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->device(), dir_ / "com7");
  EXPECT_EQ(asked, (std::vector<std::string>{"COM42", "COM7"}));

  EXPECT_EQ(open_serial_port("COM42"), nullptr);
  EXPECT_EQ(last_error(), kErrFileNotFound);
}

}  // namespace
