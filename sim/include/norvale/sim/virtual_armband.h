// The virtual armband: the device end of the armband wire protocol, with its parameter
// store, storage, restarts, fault injection and a record of everything on the wire.
//
// It is transport-free: a transport (pseudo-terminal, in-process port) feeds it the
// host's bytes with receive() and writes what take_output() hands out. Every method is
// thread-safe. Time comes from the platform clock, so NORVALE_TIME_SCALE speeds up
// restarts and delays exactly as it speeds up the host's waits.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "norvale/sim/bootloader.h"
#include "norvale/sim/device_codec.h"
#include "norvale/sim/fault_injector.h"
#include "norvale/sim/faults.h"
#include "norvale/sim/firmware.h"
#include "norvale/sim/line_check.h"
#include "norvale/sim/models.h"
#include "norvale/sim/transcript.h"

namespace nv::sim {

struct ArmbandOptions {
  Model model = Model::VX31;
  std::optional<FirmwareVersion> firmware{};  // default: the model's
  std::optional<uint32_t> serial{};         // default: the model's
  std::optional<uint32_t> board{};          // default: the model's
  uint32_t address = 1;                     // the armband's own packet address
  uint32_t reboot_ms = 3000;                // scaled ms of silence after REBOOT/BOOTMODE
  uint32_t bootloader_start_ms = 200;       // scaled ms until a 24/25 bootloader listens
  uint32_t bootloader_idle_ms = 60000;      // scaled ms without input until it starts the firmware
  uint32_t bootloader_abandon_ms = 3000;    // scaled ms of silence that drop a transfer cut off
  uint32_t flash_ms = 8000;                 // scaled ms a 26 bootloader writes its flash after END
  bool pace_line = false;                   // the bootloader takes bytes no faster than the line rate
  std::optional<bool> vanish_on_reboot{};   // default: yes for generation 26
  size_t transcript_limit = 100000;         // newest entries kept
};

enum class ArmbandState { Firmware, Rebooting, Bootloader };

enum class WaitResult { Ready, Timeout, Interrupted, Gone };

class VirtualArmband {
 public:
  explicit VirtualArmband(const ArmbandOptions& options = {});
  VirtualArmband(const VirtualArmband&) = delete;
  VirtualArmband& operator=(const VirtualArmband&) = delete;

  // Identity (fixed at creation; serial and board as the options gave them).
  Model model() const { return model_; }
  int generation() const;
  int port_type() const;
  // The firmware running now (a completed upload replaces it).
  FirmwareVersion firmware();
  uint32_t address() const { return address_; }
  uint32_t reboot_ms() const { return reboot_ms_; }
  bool vanishes_on_reboot() const { return vanish_; }
  std::string description() const;  // "VX31 (generation 26)"

  // Bytes from the host. `line`: the settings the host's end of the wire had, checked
  // for every data packet; null when the transport cannot tell.
  void receive(const uint8_t* data, size_t size, const LineState* line = nullptr);

  // Bytes for the host that are due now (delayed replies wait their turn); the count.
  size_t take_output(uint8_t* buffer, size_t capacity);
  std::vector<uint8_t> take_output();
  bool output_ready();
  void discard_output();

  // Blocks until output is due, the port vanished, `*interrupt` became true (with
  // notify_waiters()), or ms scaled ms passed.
  WaitResult wait_output(uint32_t ms, const std::atomic<bool>* interrupt = nullptr);
  void notify_waiters();

  // Scaled ms until something happens on its own (a delayed reply falls due, a restart
  // ends); nothing when nothing is pending.
  std::optional<uint32_t> ms_until_next_event();

  ArmbandState state();
  // False while a generation-26 armband restarts (its USB port is gone).
  bool port_present();
  // Counts the times the port vanished: a port opened before a vanish stays dead.
  uint64_t presence_epoch();
  // Restarts as if REBOOT (or BOOTMODE) had arrived.
  void restart(bool into_bootloader = false);
  // A transport tells that the host closed the port (a 26 bootloader that answered "END"
  // restarts then).
  void host_closed();

  // The bootloader (see bootloader.h): its faults, and the image the armband now holds,
  // as the last completed upload delivered it (the payload after an image's header).
  void arm_boot_fault(const BootFault& fault);
  void clear_boot_faults();
  std::vector<uint8_t> installed_image();
  uint64_t uploads_completed();
  uint64_t boot_lines_refused();
  // Lines (24/25) or blocks (26) the bootloader has taken, over every transfer.
  uint64_t boot_lines_accepted();

  // Output of the armband's own accord: an acknowledgement packet (type 5, or 6 when
  // negative) that hosts must drop, or any raw bytes.
  void send_acknowledgement(bool negative = false);
  void inject_output(const std::vector<uint8_t>& bytes);

  // Called, outside the armband's lock, when something a transport must act on happens
  // without a host packet (output injected, a restart begun from another thread).
  void set_wakeup(std::function<void()> wakeup);

  // Faults on the coming replies (see faults.h).
  void arm_fault(const Fault& fault);
  void clear_faults();
  std::vector<Fault> armed_faults();

  // What happened on the wire.
  std::vector<TranscriptEntry> transcript();
  std::vector<PacketRecord> packet_log();
  std::vector<uint8_t> bytes(Direction direction);
  Counters counters();
  std::vector<LineViolation> line_violations();
  std::optional<LineState> last_line_state();
  void clear_records();  // transcript, log, counters and violations
  // Every transcript and log line as it happens (called under the armband's lock: the
  // observer must not call back into the armband).
  void set_transcript_observer(Transcript::Observer observer);

  // Firmware state, for tests and tools.
  std::optional<ParamValue> param(uint16_t code);        // as a PARAMGET reads it
  bool set_param(uint16_t code, const ParamValue& value);  // also read-only codes
  uint32_t serial();
  uint32_t storage_in_use();
  void set_storage_in_use(uint32_t bytes);
  std::vector<MemoryWrite> memory_writes();
  // The recorded storage: its bytes are what UPLOAD streams; in use becomes its size.
  void set_storage(std::vector<uint8_t> bytes);
  void set_upload_faults(const UploadFaults& faults);
  // The state behind the user commands (reminders, bins, tables, ...), read or changed
  // under the armband's lock.
  UserState user_state();
  void edit_user_state(const std::function<void(UserState&)>& edit);

 private:
  struct Pending {
    uint64_t due_ms;
    std::vector<uint8_t> bytes;
    size_t offset = 0;
  };

  void advance(uint64_t now);
  void begin_restart(uint64_t now, ArmbandState into);
  void serve_bootloader(const uint8_t* data, size_t size, const LineState* line, uint64_t now);
  bool boot_switch_in(const uint8_t* data, size_t size, const LineState* line);
  void install_upload();
  void on_packet(const DecodeResult& result, const LineState* line, uint64_t now);
  void serve(const HostPacket& packet, PacketRecord& record, uint64_t now);
  void queue_output(std::vector<uint8_t> bytes, uint64_t due);
  void stream(const std::vector<Block>& blocks, uint32_t destination, uint64_t now);
  void log_event(uint64_t now, std::string note);
  void changed() { ++change_seq_; }
  void wake_transport();
  size_t fill_stream(uint8_t* buffer, size_t capacity);

  const Model model_;
  const uint32_t address_;
  const uint32_t reboot_ms_;
  const bool vanish_;
  const uint32_t bootloader_start_ms_;
  const uint32_t bootloader_idle_ms_;
  const uint32_t bootloader_abandon_ms_;
  const bool pace_line_;

  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t change_seq_ = 0;
  FirmwareState fw_;
  HostPacketDecoder decoder_;
  FaultInjector faults_;
  Transcript transcript_;
  Counters counters_;
  std::vector<LineViolation> violations_;
  std::optional<LineState> last_line_;
  std::deque<Pending> output_;
  ArmbandState state_ = ArmbandState::Firmware;
  ArmbandState after_restart_ = ArmbandState::Firmware;
  uint64_t state_until_ = 0;  // restart ends, or the bootloader gives up waiting
  Bootloader bootloader_;
  bool boot_flag_ = false;          // 26: the next reboot goes to the bootloader
  bool restart_on_close_ = false;   // 26: flash written, restart once the host lets go
  bool never_back_ = false;         // the port stays gone after this restart
  uint64_t boot_input_ms_ = 0;      // when the bootloader's last input arrived
  uint64_t installed_uploads_ = 0;
  std::vector<uint8_t> installed_;
  double line_free_ms_ = 0;         // pacing: when the line has carried what came in
  bool present_ = true;
  uint64_t presence_epoch_ = 0;
  uint64_t boot_tick_ = 0;
  uint64_t data_packets_ = 0;
  std::function<void()> wakeup_;
  // A hostile stream (flood, garbage) running since a command found it armed.
  std::optional<FaultKind> stream_;
  Block stream_reply_{};
  uint32_t stream_destination_ = 0;
  std::vector<uint8_t> stream_carry_;
  size_t stream_offset_ = 0;
  uint32_t stream_seq_ = 0;
  uint32_t stream_random_ = 0x9E3779B9u;
};

}  // namespace nv::sim
