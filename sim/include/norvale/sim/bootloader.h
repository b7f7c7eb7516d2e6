// The armband's bootloaders: what takes a new firmware image once the running firmware
// has been told to make way for it.
//
// Generations 24 and 25 read text lines at 57600 8N1: "S1" records (count, address, data,
// check byte as hexadecimal pairs, a carriage return), each answered with one byte, "A"
// when accepted; "S900" ends the transfer and starts the firmware. Generation 26 reads
// tokens and raw bytes: "START" (answered "OK"), 64-byte blocks ("OK" after every 16th),
// "END" (the flash is written, then "OK"), and "JMPLC" to leave without an image.
//
// Once a transfer has written its first line or block the old firmware is gone: until a
// transfer completes the armband has nothing to start but its bootloader. A transfer cut
// off part way is dropped when the host starts over (a new START at a block boundary here;
// the virtual armband also drops it on a boot switch or a line left idle), so that the
// next upload is taken from its start.
//
// This is protocol logic only, transport-free and clock-free: the virtual armband feeds
// bytes in with the time they arrived and acts on what comes back (bytes to send and when,
// whether to start the firmware). It is written apart from the upload libraries on purpose.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/sim/block.h"
#include "norvale/sim/line_check.h"
#include "norvale/sim/models.h"

namespace nv::sim {

// Faults of the bootloader, each for the next `count` answers (0: until cleared).
//   silent              no answers at all
//   wrong-ack[=BYTE]    an answer other than the right one ("N" for 24/25, "NO" for 26)
//   lost-ack[=SKIP]     the line or block group is taken but not answered (after SKIP
//                       answers that go through)
//   bad-check           the line arrives with its check byte damaged and is refused
//   never-back          (26) the port does not come back after the next restart
//   slow-flash=MS       (26) writing the flash after "END" takes MS scaled ms
enum class BootFaultKind { Silent, WrongAck, LostAck, BadCheck, NeverBack, SlowFlash };

struct BootFault {
  BootFaultKind kind = BootFaultKind::Silent;
  uint32_t count = 1;
  int64_t value = 0;
};

std::optional<BootFault> parse_boot_fault(std::string_view text, std::string* error);
const char* boot_fault_name(BootFaultKind kind);

// The line generations 24 and 25 upload at.
constexpr uint32_t kUploadBaud = 57600;
// Empty when the host's line carries the upload lines (57600 8N1, raw), else what differs.
std::string check_upload_line(const LineState& line);

// Whether a command block that the firmware just served sends the armband to its
// bootloader. `boot_flag_set`: generation 26 needs its boot flag written before the reboot.
enum class BootEntry { None, SetBootFlag, Enter };
BootEntry boot_entry(int generation, const Block& command);

struct BootAnswer {
  std::vector<uint8_t> bytes;  // may be empty (an answer lost on purpose)
  uint32_t delay_ms = 0;       // after the input that caused it
};

struct BootStep {
  std::vector<BootAnswer> answers;
  std::vector<std::string> notes;  // for the armband's packet log
  std::vector<std::string> line_problems;
  enum class Then { Stay, StartFirmware, StartFirmwareAfterClose } then = Then::Stay;
};

class Bootloader {
 public:
  Bootloader(int generation, uint32_t flash_ms);

  // A fresh start: nothing received, waiting for the first line or token (the firmware
  // stays gone if a transfer had erased it).
  void enter();
  // Drops a transfer that was cut off part way; false when none was under way.
  bool abandon_transfer();
  // A transfer began writing the flash and none has completed since: no firmware to start.
  bool firmware_erased() const { return erased_; }
  BootStep receive(const uint8_t* data, size_t size, const LineState* line);

  void arm_fault(const BootFault& fault);
  void clear_faults();
  std::vector<BootFault> armed_faults() const { return faults_; }
  // Takes one use of an armed "never-back" fault.
  bool take_never_back();

  // The payload that the last complete transfer delivered (records with their end record,
  // or the blocks), exactly as an image carries it after its header; empty when none.
  const std::vector<uint8_t>& completed_image() const { return completed_; }
  // The version named by the firmware marker inside a completed image.
  std::optional<FirmwareVersion> completed_version() const;
  // Counts, for tests: lines (or blocks) taken, refused, and completed transfers.
  uint64_t accepted() const { return accepted_; }
  uint64_t refused() const { return refused_; }
  uint64_t transfers() const { return transfers_; }

 private:
  BootStep receive_lines(const uint8_t* data, size_t size, const LineState* line);
  BootStep receive_tokens(const uint8_t* data, size_t size);
  void take_line(const std::string& line, BootStep& step);
  void answer(BootStep& step, std::string_view right, uint32_t delay_ms = 0);
  std::optional<BootFault> take_fault(BootFaultKind kind);
  bool fault_armed(BootFaultKind kind) const;

  const int generation_;
  const uint32_t flash_ms_;
  std::vector<BootFault> faults_;

  // Generations 24 and 25.
  std::string line_;
  std::string last_accepted_;
  std::vector<uint8_t> records_;

  // Generation 26.
  enum class Mode { Idle, Receiving, Flashing } mode_ = Mode::Idle;
  std::string tokens_;
  std::vector<uint8_t> pending_;
  std::vector<uint8_t> blocks_;

  std::vector<uint8_t> completed_;
  bool erased_ = false;
  uint64_t accepted_ = 0;
  uint64_t refused_ = 0;
  uint64_t transfers_ = 0;
};

}  // namespace nv::sim
