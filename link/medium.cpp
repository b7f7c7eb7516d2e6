/*
 * Carries protocol blocks over a serial port: RadioMedium owns the port and a reader thread, and
 * PacketLayer passes the link's calls to whichever medium is selected. open() sets up the port,
 * then starts reader_loop. That loop drains the port, feeds the bytes to decoder_, unpacks each
 * complete packet with depacketize and queues its block under queue_lock_. receive() takes blocks
 * off that queue, waiting on queue_ready_. send() frames a block into a host packet on the
 * caller's thread. close() must stop and join the reader before the port is released, because the
 * thread reads through port_.
 */
#include "norvale/link/medium.h"

#include <cstring>
#include <system_error>

#include "norvale/platform/last_error.h"

namespace nv::link {

using nv::platform::sleep_ms;
using nv::platform::tick_ms;

namespace {
// Rate and byte of the wake-up sent to a sleeping radio receiver before the real line settings are
// applied.
constexpr uint32_t kWakeBaud = 57600;
constexpr uint8_t kWakeByte = 0x55;
constexpr int kOpenTries = 5;
constexpr uint32_t kReaderWaitMs = 1000;  // close() wakes the wait; the bound is a safety net
// Pauses around a data packet, for the radio receiver to switch and the armband to wake.
constexpr uint32_t kRadioSwitchMs = 10;
constexpr uint32_t kWakePulseMs = 32;      // RTS held high in cradle mode
constexpr uint32_t kAfterReceiveOnMs = 1;
// The reader's pauses: while a device that went away may come back, and after a pass
// that found nothing to read.
constexpr uint32_t kDeviceGonePauseMs = 10;
constexpr uint32_t kIdlePassMs = 1;
}  // namespace

RadioMedium::RadioMedium(const LinkTraits& traits, const Console& console)
    : traits_(traits), console_(console) {}

RadioMedium::~RadioMedium() { close(); }

// Locked because the reader thread pushes while callers pop; the count can change as soon as the
// lock is released.
size_t RadioMedium::queued() const {
  std::lock_guard<std::mutex> lock(queue_lock_);
  return queue_.size();
}

// Opens the port raw so CTS can be read before any setting changes. When a step fails, the local
// handle goes out of scope and closes the port, so the next try in open() starts afresh. CTS flow
// is added last, in radio mode only, and a refusal there is only printed: the port still counts as
// set up.
int RadioMedium::set_up_port(const std::string& port, uint32_t baud) {
  auto handle = Port::open_raw(port, &open_error_);
  if (!handle) return kPortNotOpened;

  LineSettings line;
  line.baud = baud;
  line.data_bits = 8;
  line.parity = Parity::None;
  line.stop_bits = 2;

  // The radio receiver sleeps until it sees a "U" at 57600 unless CTS says it is awake.
  if (mode_ == kModeRadio && !handle->cts()) {
    if (handle->configure(line_8n1(kWakeBaud)) != 0) {
      std::fprintf(console_.out, "Got an error 2\n");
      open_error_ = LinkError::Settings;
      return kLineSettingsRefused;
    }
    handle->write(&kWakeByte, 1);
  }
  // Applied in both modes; in radio mode this also moves the line back from the wake rate.
  if (handle->configure(line) != 0) {
    std::fprintf(console_.out, "Got an error 2\n");
    open_error_ = LinkError::Settings;
    return kLineSettingsRefused;
  }
  if (mode_ == kModeRadio) {
    line.cts_flow = true;
    if (handle->configure(line) != 0) std::fprintf(console_.out, "Got an error 2\n");
  }
  port_ = std::move(handle);
  return 0;
}

int RadioMedium::open(const std::string& port, uint32_t baud) {
  if (port_) close();
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    queue_.clear();
  }
  promiscuous_ = false;
  overflow_traced_ = false;
  // A new connection cannot continue a packet of the previous one.
  decoder_.reset();

  // Which step of the set-up failed is not passed on: every failure is kMediumFailed.
  int result = kMediumFailed;
  for (int attempt = 0; attempt < kOpenTries && result != 0; ++attempt) {
    if (attempt) sleep_ms(0);  // a yield between tries
    result = set_up_port(port, baud);
  }
  if (result != 0) return kMediumFailed;

  // run_ is set before the thread starts so reader_loop does not stop at its first check. If the
  // thread cannot start, run_ is cleared and the port released, leaving the medium closed.
  run_ = true;
  try {
    reader_ = std::thread([this] { reader_loop(); });
  } catch (const std::system_error& e) {
    run_ = false;
    std::fprintf(traits_.thread_failure_to_stdout ? console_.out : console_.err,
                 "CreateThread(ThreadFunc) failed, 0x%x\n", static_cast<unsigned>(e.code().value()));
    port_.reset();
    open_error_ = LinkError::Resources;
    return kMediumFailed;
  }
  return 0;
}

// run_ is cleared before the wake, so the reader, woken from wait_readable, leaves at its next
// check. port_ is reset only after the join, because the thread reads through it. A second close
// finds port_ empty and returns at once.
int RadioMedium::close() {
  if (!port_) return 0;
  run_ = false;
  port_->device().wake();
  if (reader_.joinable()) reader_.join();
  port_.reset();
  // Blocks still queued belong to this connection only.
  std::lock_guard<std::mutex> lock(queue_lock_);
  queue_.clear();
  return 0;
}

int RadioMedium::set_promiscuous(bool on) {
  promiscuous_ = on;
  return 0;
}

// Any value other than 0 or 1 leaves the mode unchanged and fails.
int RadioMedium::set_mode(int mode) {
  if (mode == 0) mode_ = kModeCradle;
  else if (mode == 1) mode_ = kModeRadio;
  else return kMediumFailed;
  return 0;
}

// A zero address keeps the current one, so either side can be changed alone; send() follows the
// same rule.
int RadioMedium::set_address(uint32_t source, uint32_t destination) {
  if (source) my_address_ = source;
  if (destination) his_address_ = destination;
  return 0;
}

int RadioMedium::get_address(uint32_t* source, uint32_t* destination) {
  if (source) *source = my_address_;
  if (destination) *destination = his_address_;
  return 0;
}

int RadioMedium::write_control(uint8_t type) {
  uint8_t packet[kHostPacketSize];
  packet_frame(type, nullptr, 0, packet);
  return port_->write(packet, sizeof packet) == static_cast<long>(sizeof packet) ? 0 : kMediumFailed;
}

// The block is padded with zeros or cut to kBlockSize, so a 10-byte block goes out as 10 bytes and
// 42 zeros. Returns the count written for the data packet (69 for a full write), or kMediumFailed.
int RadioMedium::send(const uint8_t* block, size_t length, uint32_t source, uint32_t destination) {
  if (!port_) return kMediumFailed;
  if (source) my_address_ = source;
  if (destination) his_address_ = destination;

  uint8_t padded[kBlockSize] = {};
  std::memcpy(padded, block, length < kBlockSize ? length : kBlockSize);
  uint8_t area[kDataAreaSize];
  build_data_area(my_address_, his_address_, padded, area);

  const bool radio = mode_ == kModeRadio;
  if (radio) {
    write_control(kPacketRxDisable);
    sleep_ms(kRadioSwitchMs);
  }
  if (traits_.wake_before_packet) {
    // An armband that has been quiet may be asleep; the first packet always wakes it.
    uint64_t now = tick_ms();
    // Both times are cut to 32 bits, so the difference stays right across a wrap. For example,
    // last accepted at 1000 ms and now 1500 ms gives 500, which triggers a wake when wake_after_ms
    // is 400.
    uint32_t quiet = static_cast<uint32_t>(now) - static_cast<uint32_t>(last_accepted_ms_.load());
    if (!accepted_once_ || quiet > traits_.wake_after_ms) {
      if (radio) {
        write_control(kPacketCalibrate);
        sleep_ms(kRadioSwitchMs);
      } else if (mode_ == kModeCradle) {
        port_->set_rts(true);
        sleep_ms(kWakePulseMs);
        port_->set_rts(false);
      }
    }
  }
  uint8_t packet[kHostPacketSize];
  packet_frame(kPacketData, area, sizeof area, packet);
  long written = port_->write(packet, sizeof packet);
  // The receiver is switched back on even after a failed data write.
  if (radio) {
    write_control(kPacketRxEnable);
    sleep_ms(kAfterReceiveOnMs);
  }
  return written < 0 ? kMediumFailed : static_cast<int>(written);
}

// Waits at most kReceiveWaitMs for a block; a timeout gives kMediumFailed, which exchange counts
// as a failed receive. The oldest block is copied, cut to length when that is shorter, and
// removed, so each block is delivered once.
int RadioMedium::receive(uint8_t* buffer, size_t length, uint32_t* source, uint32_t* destination) {
  std::unique_lock<std::mutex> lock(queue_lock_);
  if (!nv::platform::wait_for(queue_ready_, lock, kReceiveWaitMs, [this] { return !queue_.empty(); }))
    return kMediumFailed;
  const QueuedBlock& head = queue_.front();
  if (source) *source = head.source;
  if (destination) *destination = head.destination;
  std::memcpy(buffer, head.block, length < kBlockSize ? length : kBlockSize);
  queue_.pop_front();
  return 0;
}

// Fed byte by byte because a packet can span reads; decoder_ keeps the partial packet between
// calls. A depacketize result above kBlockSize is traced as corrupt, and zero or below is dropped
// silently. A full queue drops the block, with the overflow traced once per open.
void RadioMedium::process_bytes(const uint8_t* data, size_t size) {
  uint8_t packet[kArmbandPacketSize];
  for (size_t i = 0; i < size; ++i) {
    size_t complete = decoder_.feed(data[i], packet);
    if (!complete) continue;
    QueuedBlock node{};
    int n = depacketize(packet, complete, node.block, my_address_, promiscuous_, &node.source,
                        &node.destination, console_.err);
    if (n > static_cast<int>(kBlockSize)) {
      std::fprintf(console_.err, "ThreadFunc(): Corrupt packet, len: %d, ignored\r\n", n);
    } else if (n > 0) {
      bool queued = false;
      try {
        std::lock_guard<std::mutex> lock(queue_lock_);
        if (queue_.size() < kQueueLimit) {
          queue_.push_back(node);
          queued = true;
        }
      } catch (const std::bad_alloc&) {
        std::fprintf(console_.err, "replyfunc(): malloc(%d) failed\r\n", static_cast<int>(sizeof node));
        continue;
      }
      if (queued) {
        // Notified after the lock is released, so the woken receive can take it at once.
        queue_ready_.notify_one();
      } else if (!overflow_traced_) {
        overflow_traced_ = true;
        std::fprintf(console_.err, "ThreadFunc(): reply queue full (%d blocks), dropping blocks\r\n",
                     static_cast<int>(kQueueLimit));
      }
    }
  }
}

// The check right after the wait lets a wake from close() end the loop without another read.
void RadioMedium::reader_loop() {
  uint8_t buffer[kAccumulationSize];
  while (run_) {
    int ready = port_->device().wait_readable(kReaderWaitMs);
    if (!run_) break;
    if (ready < 0) {
      // The device went away (a USB port on reboot); keep the thread until close.
      sleep_ms(kDeviceGonePauseMs);
      continue;
    }
    if (ready == 0) continue;
    // Read until the port has nothing more or the buffer is full, then decode.
    size_t filled = 0;
    while (filled < sizeof buffer) {
      long got = port_->read_now(buffer + filled, sizeof buffer - filled);
      if (got <= 0) break;
      filled += static_cast<size_t>(got);
    }
    if (filled) process_bytes(buffer, filled);
    else sleep_ms(kIdlePassMs);
  }
}

// ---------------------------------------------------------------------------------------

PacketLayer::PacketLayer(const LinkTraits& traits, const Console& console)
    : traits_(traits), radio_(traits, console) {}

// Both 2 and 3 pick the radio medium; any other index leaves the selection unchanged and fails.
int PacketLayer::select(int index) {
  switch (index) {
    case 0: selected_ = &loopback_; return 0;
    case 1: selected_ = &block_; return 0;
    case 2:
    case 3: selected_ = &radio_; return 0;
    default: return kMediumFailed;
  }
}

// The stored addresses are handed over before opening, so addresses set before select() still
// reach the medium.
int PacketLayer::open(const std::string& port, uint32_t baud) {
  if (!selected_) return kMediumFailed;
  selected_->set_address(my_address_, his_address_);
  return selected_->open(port, baud);
}

int PacketLayer::close() { return selected_ ? selected_->close() : kMediumFailed; }

// Nonzero addresses are kept here for sending and for the receive filter, even with no medium
// selected; the medium gets the raw values.
int PacketLayer::set_address(uint32_t source, uint32_t destination) {
  if (source) my_address_ = source;
  if (destination) his_address_ = destination;
  if (!selected_) return kMediumFailed;
  return selected_->set_address(source, destination);
}

// kOperationAbsent is reported as the ordinary kMediumFailed.
int PacketLayer::set_mode(int mode) {
  if (!selected_) return kMediumFailed;
  int r = selected_->set_mode(mode);
  return r == kOperationAbsent ? kMediumFailed : r;
}

int PacketLayer::set_promiscuous(bool on) {
  promiscuous_ = on;
  if (!selected_) return kMediumFailed;
  int r = selected_->set_promiscuous(on);
  return r == kOperationAbsent ? kMediumFailed : r;
}

int PacketLayer::packet_sendto(const uint8_t* block, size_t length) {
  if (!selected_) return kMediumFailed;
  return selected_->send(block, length, my_address_, his_address_);
}

// From the radio medium, a block is accepted only when addressed to this host or to kBroadcast,
// unless promiscuous; a rejected block counts as a failed receive. When wakes are in use, an
// accepted block is reported with note_accepted.
int PacketLayer::packet_recvfrom(uint8_t* buffer, size_t length) {
  if (!selected_) return kMediumFailed;
  uint32_t source = 0, destination = 0;
  if (selected_->receive(buffer, length, &source, &destination) < 0) return kMediumFailed;
  if (selected_ == &radio_) {
    if (!promiscuous_ && destination != my_address_ && destination != kBroadcast) return kMediumFailed;
    if (traits_.wake_before_packet) radio_.note_accepted();
  }
  return 0;
}

}  // namespace nv::link
