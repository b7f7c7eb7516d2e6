// The virtual armband's life: what it is, its restarts (the port vanishing with a
// generation-26 armband), and its bootloader taking an upload and starting the new
// firmware. The wire to the host is in virtual_armband_wire.cpp, the records and the
// firmware state that tests and tools read in virtual_armband_records.cpp.

#include "norvale/sim/virtual_armband.h"

#include <algorithm>
#include "norvale/platform/clock.h"

namespace nv::sim {

using nv::platform::tick_ms;

VirtualArmband::VirtualArmband(const ArmbandOptions& options)
    : model_(options.model),
      address_(options.address),
      reboot_ms_(options.reboot_ms),
      vanish_(options.vanish_on_reboot.value_or(generation_traits(options.model).vanishes_on_reboot)),
      bootloader_start_ms_(options.bootloader_start_ms),
      bootloader_idle_ms_(options.bootloader_idle_ms),
      bootloader_abandon_ms_(options.bootloader_abandon_ms),
      pace_line_(options.pace_line),
      fw_(options.model, options.firmware.value_or(model_traits(options.model).default_firmware),
          options.serial.value_or(model_traits(options.model).default_serial),
          options.board.value_or(model_traits(options.model).default_board), options.address),
      transcript_(options.transcript_limit),
      bootloader_(model_traits(options.model).generation, options.flash_ms),
      boot_tick_(tick_ms()) {}


int VirtualArmband::generation() const { return model_traits(model_).generation; }

int VirtualArmband::port_type() const { return model_traits(model_).port_type; }

std::string VirtualArmband::description() const {
  return std::string(model_traits(model_).name) + " (generation " + std::to_string(generation()) + ")";
}

FirmwareVersion VirtualArmband::firmware() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fw_.firmware;
}

void VirtualArmband::advance(uint64_t now) {
  if (state_ == ArmbandState::Rebooting && now >= state_until_ && !never_back_) {
    state_ = after_restart_;
    present_ = true;
    decoder_.reset();  // a half-received packet does not survive the restart
    if (state_ == ArmbandState::Firmware) {
      boot_tick_ = state_until_;
      log_event(now, "firmware running again");
    } else {
      bootloader_.enter();
      state_until_ = now + bootloader_idle_ms_;
      log_event(now, "bootloader running");
    }
    changed();
  }
  if (state_ == ArmbandState::Bootloader && now >= state_until_) {
    if (bootloader_.firmware_erased()) {
      state_until_ = UINT64_MAX;  // until the host speaks again
      log_event(now, "bootloader idle: no firmware to start, it keeps waiting");
      return;
    }
    log_event(now, restart_on_close_ ? "bootloader done" : "bootloader idle: firmware starts");
    begin_restart(now, ArmbandState::Firmware);
  }
}

void VirtualArmband::log_event(uint64_t now, std::string note) {
  PacketRecord record;
  record.time_ms = now;
  record.kind = PacketRecord::Kind::Event;
  record.note = std::move(note);
  transcript_.add_record(std::move(record));
}

void VirtualArmband::begin_restart(uint64_t now, ArmbandState into) {
  // A transfer cut off part way left no firmware: whatever restarts the armband ("JMPLC",
  // an end line alone, a power cycle) finds only the bootloader.
  if (into == ArmbandState::Firmware && bootloader_.firmware_erased()) {
    into = ArmbandState::Bootloader;
    log_event(now, "no firmware to start: the bootloader runs again");
  }
  // An FTDI armband's bootloader listens soon; a USB one re-enumerates first.
  uint32_t duration = into == ArmbandState::Bootloader && !vanish_ ? bootloader_start_ms_ : reboot_ms_;
  state_ = ArmbandState::Rebooting;
  after_restart_ = into;
  state_until_ = now + duration;
  boot_flag_ = false;
  restart_on_close_ = false;
  if (vanish_) {
    present_ = false;
    ++presence_epoch_;
    output_.clear();  // the USB device and whatever it still held are gone
    never_back_ = bootloader_.take_never_back();
  }
  log_event(now, std::string(into == ArmbandState::Bootloader ? "to the bootloader" : "restart") + " in " +
                     std::to_string(duration) + " ms" + (vanish_ ? ", port gone" : "") +
                     (never_back_ ? " for good" : ""));
  changed();
}

ArmbandState VirtualArmband::state() {
  std::lock_guard<std::mutex> lock(mutex_);
  advance(tick_ms());
  return state_;
}

bool VirtualArmband::port_present() {
  std::lock_guard<std::mutex> lock(mutex_);
  advance(tick_ms());
  return present_;
}

uint64_t VirtualArmband::presence_epoch() {
  std::lock_guard<std::mutex> lock(mutex_);
  return presence_epoch_;
}

void VirtualArmband::restart(bool into_bootloader) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    begin_restart(tick_ms(), into_bootloader ? ArmbandState::Bootloader : ArmbandState::Firmware);
  }
  cv_.notify_all();
  wake_transport();
}

void VirtualArmband::host_closed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t now = tick_ms();
    advance(now);
    if (state_ != ArmbandState::Bootloader || !restart_on_close_) return;
    // What is still to be said (an answer not yet due) goes out before the restart.
    state_until_ = output_.empty() ? now : std::max(now, output_.back().due_ms);
    advance(now);
    changed();
  }
  cv_.notify_all();
  wake_transport();
}

void VirtualArmband::serve_bootloader(const uint8_t* data, size_t size, const LineState* line, uint64_t now) {
  // With pacing, an answer cannot leave before the line has carried the input it answers.
  double arrival = static_cast<double>(now);
  if (line) {
    last_line_ = *line;
    if (pace_line_ && line->baud > 0) {
      line_free_ms_ = std::max(line_free_ms_, arrival) +
                      static_cast<double>(size) * bits_per_byte(*line) * 1000.0 / line->baud;
      arrival = line_free_ms_;
    }
  }
  auto due = static_cast<uint64_t>(arrival + 0.999);
  // A host that went quiet part way (killed, given up) will start over from the beginning.
  if (now >= boot_input_ms_ + bootloader_abandon_ms_ && bootloader_.abandon_transfer()) {
    log_event(now, "bootloader: the line was idle for " + std::to_string(now - boot_input_ms_) +
                       " ms: the transfer cut off is dropped");
  }
  if (boot_switch_in(data, size, line) && bootloader_.abandon_transfer()) {
    log_event(now, "bootloader: a new boot switch: the transfer cut off is dropped");
  }
  boot_input_ms_ = due;
  if (!restart_on_close_) state_until_ = due + bootloader_idle_ms_;
  BootStep step = bootloader_.receive(data, size, line);
  for (const auto& problem : step.line_problems) {
    ++counters_.line_violations;
    violations_.push_back({now, data_packets_, "bootloader: " + problem});
  }
  for (const auto& note : step.notes) log_event(now, "bootloader: " + note);
  for (const auto& answer : step.answers) {
    if (!answer.bytes.empty()) queue_output(answer.bytes, due + answer.delay_ms);
  }
  if (step.then == BootStep::Then::StartFirmware) {
    install_upload();
    begin_restart(now, ArmbandState::Firmware);
  } else if (step.then == BootStep::Then::StartFirmwareAfterClose) {
    install_upload();
    restart_on_close_ = true;
    uint64_t last = output_.empty() ? due : output_.back().due_ms;
    state_until_ = last + bootloader_idle_ms_;  // a host that never lets go
  }
}

// Generations 24 and 25 switch to their bootloader at the firmware's line rate, which the
// bootloader hears as noise at its own: a host sending that switch again is starting over.
// (Generation 26 switches at the upload's own settings, where those bytes are block data.)
bool VirtualArmband::boot_switch_in(const uint8_t* data, size_t size, const LineState* line) {
  if (generation() == 26 || !line || check_upload_line(*line).empty()) return false;
  bool seen = false;
  decoder_.feed(data, size, [&](const DecodeResult& result) {
    if (result.ok && boot_entry(generation(), result.packet.block) == BootEntry::Enter) seen = true;
  });
  return seen;
}

void VirtualArmband::install_upload() {
  if (bootloader_.transfers() == installed_uploads_) return;
  installed_uploads_ = bootloader_.transfers();
  installed_ = bootloader_.completed_image();
  if (auto version = bootloader_.completed_version()) fw_.firmware = *version;
}

void VirtualArmband::arm_boot_fault(const BootFault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  bootloader_.arm_fault(fault);
}

void VirtualArmband::clear_boot_faults() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bootloader_.clear_faults();
    never_back_ = false;
    changed();
  }
  cv_.notify_all();
  wake_transport();
}

std::vector<uint8_t> VirtualArmband::installed_image() {
  std::lock_guard<std::mutex> lock(mutex_);
  return installed_;
}

uint64_t VirtualArmband::uploads_completed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return installed_uploads_;
}

uint64_t VirtualArmband::boot_lines_accepted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bootloader_.accepted();
}

uint64_t VirtualArmband::boot_lines_refused() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bootloader_.refused();
}

}  // namespace nv::sim
