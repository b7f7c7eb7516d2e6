// The serial media that carry packets, and the packet layer above them.
//
// A medium owns a port: open configures it and starts a reader thread that decodes
// armband packets and queues their blocks; receive takes the oldest queued block, waiting
// about 300 ms; send frames one block into a data packet (with the control packets that
// radio mode needs around it). The packet layer keeps the addresses and hands blocks to
// the protocol above through packet_sendto / packet_recvfrom.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "norvale/link/codec.h"
#include "norvale/link/port.h"
#include "norvale/link/traits.h"
#include "norvale/platform/clock.h"

namespace nv::link {

// What the medium operations answer besides 0 and byte counts. The packet layer passes
// on only kMediumFailed; the others say where a medium failed.
enum MediumResult : int {
  kMediumFailed = -1,
  kPortNotOpened = -4,       // port set-up: the device would not open
  kLineSettingsRefused = -5, // port set-up: the line settings were refused
  kOperationAbsent = -100,   // the medium has no such operation
};

// Operations of one medium: 0 or a count on success, a MediumResult on failure.
class Medium {
 public:
  virtual ~Medium() = default;
  virtual const char* name() const = 0;
  virtual int open(const std::string& port, uint32_t baud) = 0;
  virtual int set_promiscuous(bool) { return kOperationAbsent; }
  virtual int set_mode(int) { return kOperationAbsent; }
  virtual int send(const uint8_t* block, size_t length, uint32_t source, uint32_t destination) = 0;
  virtual int receive(uint8_t* buffer, size_t length, uint32_t* source, uint32_t* destination) = 0;
  virtual int set_address(uint32_t source, uint32_t destination) = 0;
  virtual int get_address(uint32_t* source, uint32_t* destination) = 0;
  virtual int close() = 0;
};

// A medium whose every operation fails (the table's loop-back and block entries; no
// entry point selects them).
class NullMedium final : public Medium {
 public:
  explicit NullMedium(const char* name) : name_(name) {}
  const char* name() const override { return name_; }
  int open(const std::string&, uint32_t) override { return kMediumFailed; }
  int send(const uint8_t*, size_t, uint32_t, uint32_t) override { return kMediumFailed; }
  int receive(uint8_t*, size_t, uint32_t*, uint32_t*) override { return kMediumFailed; }
  int set_address(uint32_t, uint32_t) override { return kMediumFailed; }
  int get_address(uint32_t*, uint32_t*) override { return kMediumFailed; }
  int close() override { return kMediumFailed; }

 private:
  const char* name_;
};

// The radio/cradle medium over a serial port.
class RadioMedium final : public Medium {
 public:
  enum Mode { kModeNone = 0, kModeCradle = 1, kModeRadio = 2 };
  static constexpr uint32_t kReceiveWaitMs = 300;
  static constexpr size_t kAccumulationSize = 384;
  // Blocks kept for receive(). At 921600 baud a receive wait brings fewer than 400; a
  // device that floods the line beyond this loses the excess (traced once per open)
  // instead of growing the queue without end.
  static constexpr size_t kQueueLimit = 4096;

  RadioMedium(const LinkTraits& traits, const Console& console);
  ~RadioMedium() override;

  const char* name() const override { return "WRadio/Win32"; }
  int open(const std::string& port, uint32_t baud) override;
  int set_promiscuous(bool on) override;
  int set_mode(int mode) override;
  int send(const uint8_t* block, size_t length, uint32_t source, uint32_t destination) override;
  int receive(uint8_t* buffer, size_t length, uint32_t* source, uint32_t* destination) override;
  int set_address(uint32_t source, uint32_t destination) override;
  int get_address(uint32_t* source, uint32_t* destination) override;
  int close() override;

  // The packet layer notes every accepted block, so that a quiet armband is woken first.
  void note_accepted() {
    last_accepted_ms_ = nv::platform::tick_ms();
    accepted_once_ = true;
  }
  int mode() const { return mode_; }
  bool is_open() const { return port_ != nullptr; }
  size_t queued() const;
  // Why the last open failed.
  LinkError open_error() const { return open_error_; }

 private:
  struct QueuedBlock {
    uint32_t source;
    uint32_t destination;
    uint8_t block[kBlockSize];
  };

  int set_up_port(const std::string& port, uint32_t baud);
  int write_control(uint8_t type);
  void reader_loop();
  void process_bytes(const uint8_t* data, size_t size);

  const LinkTraits& traits_;
  Console console_;
  std::unique_ptr<Port> port_;
  std::atomic<uint32_t> my_address_{0};
  std::atomic<uint32_t> his_address_{0};
  std::atomic<bool> promiscuous_{false};
  int mode_ = kModeNone;
  LinkError open_error_ = LinkError::None;
  std::atomic<uint64_t> last_accepted_ms_{0};
  std::atomic<bool> accepted_once_{false};

  mutable std::mutex queue_lock_;
  std::condition_variable queue_ready_;
  std::deque<QueuedBlock> queue_;
  bool overflow_traced_ = false;  // reader thread only

  std::atomic<bool> run_{false};
  std::thread reader_;
  PacketDecoder decoder_;  // kept across reads, reset at each open

  friend class PacketLayer;
};

// The packet layer: the selected medium, the addresses and the promiscuous bit.
class PacketLayer {
 public:
  static constexpr int kRadioIndex = 3;

  PacketLayer(const LinkTraits& traits, const Console& console);

  int select(int index);
  int open(const std::string& port, uint32_t baud);
  int close();
  int set_address(uint32_t source, uint32_t destination);
  int set_mode(int mode);
  int set_promiscuous(bool on);
  int packet_sendto(const uint8_t* block, size_t length);
  int packet_recvfrom(uint8_t* buffer, size_t length);

  uint32_t my_address() const { return my_address_; }
  uint32_t his_address() const { return his_address_; }
  RadioMedium& radio() { return radio_; }

 private:
  const LinkTraits& traits_;
  RadioMedium radio_;
  NullMedium loopback_{"Loopback/Win32"};
  NullMedium block_{"Block/Win32"};
  Medium* selected_ = nullptr;
  uint32_t my_address_ = 0;
  uint32_t his_address_ = 0;
  bool promiscuous_ = false;
};

}  // namespace nv::link
