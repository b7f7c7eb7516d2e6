// The raw serial port that a Java host drives through the SerialPort natives
// (java_port.cpp), over one protocol library. Unlike SendCommand, the port stays open from
// open to close, and a command line's reply waits in the library's reply area until the
// host fetches it in two steps (count_reply, then take_reply). The host's settings (rate,
// addresses, medium) are kept here from load to unload.
//
// Every operation that touches the library holds it (ProtocolLibrary::Call) as the
// exported functions do, so a Java caller and a C caller take turns on one library. An
// operation made from inside a call on the same thread (by the host's progress method) is
// not granted and fails as the natives fail: false, 0 or nothing.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "norvale/serial/library.h"

namespace nv::serial {

class JavaHostPort {
 public:
  static constexpr size_t kMaxLine = 512;
  static constexpr int kListenTries = 5;
  static constexpr uint32_t kListenPauseMs = 5;

  explicit JavaHostPort(ProtocolLibrary& lib) : lib_(lib) {}

  // Opens the port with the stored rate, addresses and medium; true when it is open
  // afterwards.
  bool open(const char* port);
  // Closes the port when it is open.
  void close();

  int32_t baud() const { return baud_; }
  void set_baud(int32_t rate) { baud_ = rate; }
  // Stored for the next open and passed to the packet layer now (0 keeps an address).
  bool set_addresses(uint32_t host, uint32_t armband);
  // 0 cradle, 1 radio, stored for the next open; false for anything else.
  bool set_medium(int32_t medium);
  // The packet layer's promiscuous mode: false when no port was ever opened.
  bool set_promiscuous(bool on);
  // The last exchange found no matching reply.
  bool timed_out();

  // Runs one command line of the host when the port is open: at most kMaxLine of its
  // first `length` bytes, without a line end (CR, LF or both). `progress`, when given, is
  // told the percentage while the line runs. True unless the line failed or did not run.
  bool write_line(std::span<const uint8_t> bytes, int32_t length, std::function<void(int32_t percent)> progress = {});
  // Counts the reply text and keeps the count for take_reply.
  size_t count_reply();
  size_t counted_reply() const { return counted_; }
  // Hands the counted reply to `deliver` (only while the port is open), then clears the
  // start of the reply area.
  void take_reply(const std::function<void(std::span<const uint8_t> reply)>& deliver);
  // Waits for one block that the armband sends on its own and gives its trace text (also
  // left in the reply area), or an empty text after kListenTries receives without one.
  std::string listen();

 private:
  ProtocolLibrary& lib_;
  std::atomic<int32_t> baud_{static_cast<int32_t>(ProtocolLibrary::kBaud)};
  std::atomic<uint32_t> my_address_{0};   // 0 keeps what the packet layer holds
  std::atomic<uint32_t> his_address_{0};
  std::atomic<int32_t> medium_{0};        // cradle
  std::atomic<size_t> counted_{0};        // by the last count_reply
};

}  // namespace nv::serial
