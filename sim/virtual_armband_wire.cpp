// The virtual armband's wire to the host: the host's bytes decoded into packets and served
// by the command interpreter (firmware.h), replies shaped by the armed faults and queued
// to fall due in order, streams, and the waits of the transports.
#include "norvale/sim/virtual_armband.h"

#include <algorithm>
#include <cstring>

#include "norvale/platform/clock.h"

namespace nv::sim {
namespace {

using nv::platform::tick_ms;

// Gives the transcript note for a non-data packet. Any type not listed is labelled "control".
const char* control_name(uint8_t type) {
  switch (type) {
    case kRxEnable: return "RX enable";
    case kRxDisable: return "RX disable";
    case kCalibrate: return "calibrate";
    default: return "control";
  }
}

// A packet is served if it names this armband's address or either broadcast address.
bool addressed_to(uint32_t destination, uint32_t address) {
  return destination == address || destination == kBroadcast || destination == kBroadcastBoot;
}

}  // namespace

// Raw bytes are logged before decoding, so even undecodable input appears in the transcript. In
// the bootloader, the bytes bypass the packet decoder entirely. Waiters are notified after the
// lock scope ends, so they do not wake only to block on mutex_.
void VirtualArmband::receive(const uint8_t* data, size_t size, const LineState* line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t now = tick_ms();
    advance(now);
    transcript_.add_bytes(now, Direction::HostToArmband, data, size);
    counters_.bytes_received += size;
    if (state_ == ArmbandState::Bootloader) {
      serve_bootloader(data, size, line, now);
    } else {
      decoder_.feed(data, size, [&](const DecodeResult& result) { on_packet(result, line, now); });
      // Assigned, not added: the decoder keeps the running total.
      counters_.noise_bytes = decoder_.noise_bytes();
    }
  }
  cv_.notify_all();
}

// The record is filled step by step, and each early return files it with a note saying why the
// packet went no further. The order of these checks decides which reason a packet is given.
void VirtualArmband::on_packet(const DecodeResult& result, const LineState* line, uint64_t now) {
  PacketRecord record;
  record.time_ms = now;
  if (!result.ok) {
    ++counters_.malformed;
    record.kind = PacketRecord::Kind::Malformed;
    // A malformed packet's type is taken from its second raw byte when there are at least two,
    // otherwise 0.
    record.packet_type = result.raw.size() > 1 ? result.raw[1] : 0;
    record.note = result.error;
    transcript_.add_record(std::move(record));
    return;
  }
  const HostPacket& packet = result.packet;
  ++counters_.packets_decoded;
  record.kind = PacketRecord::Kind::HostPacket;
  record.packet_type = packet.type;
  record.source = packet.source;
  record.destination = packet.destination;
  record.code = packet.block[0];
  record.id = packet.block[1];
  // Control packets are logged and stop here. They are not counted in data_packets_ and not
  // checked against the line state.
  if (packet.type != kHostData) {
    record.note = control_name(packet.type);
    transcript_.add_record(std::move(record));
    return;
  }
  ++data_packets_;
  // The line is checked for every data packet, including ones later ignored or not addressed here.
  // Each violation carries the ordinal of its data packet, and the note gets a "line: ...; "
  // prefix that the reason below is appended to.
  if (line) {
    last_line_ = *line;
    std::string problem = check_protocol_line(*line, generation_traits(model_));
    if (!problem.empty()) {
      ++counters_.line_violations;
      violations_.push_back({now, data_packets_, problem});
      record.note = "line: " + problem + "; ";
    }
  }
  if (state_ != ArmbandState::Firmware) {
    record.note += state_ == ArmbandState::Rebooting ? "ignored while restarting" : "ignored by the bootloader";
    transcript_.add_record(std::move(record));
    return;
  }
  if (!addressed_to(packet.destination, address_)) {
    record.note += "not addressed to this armband";
    transcript_.add_record(std::move(record));
    return;
  }
  serve(packet, record, now);
}

// Uptime is refreshed before the handler runs, so commands read the current value. The command's
// record is added (copied) before the reply's, so the transcript shows the command first.
void VirtualArmband::serve(const HostPacket& packet, PacketRecord& record, uint64_t now) {
  ++counters_.commands;
  fw_.uptime_seconds = static_cast<uint32_t>((now - std::min(now, boot_tick_)) / 1000);
  CommandOutcome outcome = handle_command(fw_, packet.block);
  record.note += kind_name(packet.block[0]);
  if (!outcome.note.empty()) record.note += ": " + outcome.note;
  transcript_.add_record(record);

  // The shaped reply may be delayed, retargeted, streamed or dropped by the armed faults. The
  // status byte is read from the shaped block only when the outcome names an offset, and is 0
  // otherwise.
  if (outcome.reply) {
    ShapedReply shaped = faults_.shape(*outcome.reply, outcome.status_offset, address_, packet.source);
    PacketRecord reply;
    reply.time_ms = now;
    reply.kind = PacketRecord::Kind::Reply;
    reply.packet_type = kArmbandData;
    reply.source = address_;
    reply.destination = shaped.destination;
    reply.code = shaped.block[0];
    reply.id = shaped.block[1];
    reply.status = outcome.status_offset ? static_cast<int8_t>(shaped.block[*outcome.status_offset]) : 0;
    reply.note = shaped.faults;
    // A stream event is logged only when the stream kind changes. changed() wakes waiters, since
    // output_ready now holds.
    if (shaped.stream) {
      if (stream_ != shaped.stream) log_event(now, std::string(fault_name(*shaped.stream)) + " stream begins");
      stream_ = shaped.stream;
      stream_reply_ = shaped.block;
      stream_destination_ = shaped.destination;
      changed();
    }
    // Empty shaped bytes mean a fault swallowed the reply. Otherwise every data packet the shaping
    // produced is counted, and the bytes fall due after the fault's delay.
    if (shaped.bytes.empty()) {
      ++counters_.replies_suppressed;
    } else {
      counters_.replies_sent += static_cast<uint64_t>(shaped.data_packets);
      queue_output(std::move(shaped.bytes), now + shaped.delay_ms);
    }
    transcript_.add_record(std::move(reply));
  }
  // Streamed blocks are queued after the reply. queue_output keeps them behind it even when the
  // reply is delayed.
  stream(outcome.stream, packet.source, now);
  // The boot flag is set before the reboot check, so a command that both sets it and reboots
  // restarts into the bootloader. A reboot action takes precedence over a direct bootloader entry.
  BootEntry entry = boot_entry(generation(), packet.block);
  if (entry == BootEntry::SetBootFlag) boot_flag_ = true;
  if (outcome.action == CommandOutcome::Action::Reboot) {
    begin_restart(now, boot_flag_ ? ArmbandState::Bootloader : ArmbandState::Firmware);
  } else if (entry == BootEntry::Enter) {
    begin_restart(now, ArmbandState::Bootloader);
  }
}

// A streamed answer (UPLOAD) goes out block after block with no acknowledgement; the
// transport paces it at the line rate when asked to. Silence swallows it too.
void VirtualArmband::stream(const std::vector<Block>& blocks, uint32_t destination, uint64_t now) {
  if (blocks.empty()) return;
  bool silent = false;
  // A single armed Silence fault suppresses the whole stream, and every block is counted as
  // suppressed.
  for (const Fault& fault : faults_.armed()) silent = silent || fault.kind == FaultKind::Silence;
  if (silent) {
    counters_.replies_suppressed += blocks.size();
    return;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(blocks.size() * kArmbandPacketSize);
  for (const Block& block : blocks) {
    ArmbandPacket packet = encode_armband_packet(kArmbandData, address_, destination, block);
    bytes.insert(bytes.end(), packet.begin(), packet.end());
  }
  counters_.replies_sent += blocks.size();
  queue_output(std::move(bytes), now);
}

// Entries leave in queue order. Example: the tail falls due at 1200 and a new reply asks for 1050,
// so it is queued at 1200.
void VirtualArmband::queue_output(std::vector<uint8_t> bytes, uint64_t due) {
  // One wire: a reply never overtakes one queued before it.
  if (!output_.empty()) due = std::max(due, output_.back().due_ms);
  output_.push_back({due, std::move(bytes), 0});
  changed();
}

// Only entries already due are copied. A head that does not fit keeps its offset, so the next call
// resumes mid-packet: a 600-byte head read into 512 bytes leaves offset 512, and the next call
// copies the remaining 88.
size_t VirtualArmband::take_output(uint8_t* buffer, size_t capacity) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t now = tick_ms();
  advance(now);
  size_t copied = 0;
  while (!output_.empty() && output_.front().due_ms <= now && copied < capacity) {
    Pending& head = output_.front();
    size_t n = std::min(capacity - copied, head.bytes.size() - head.offset);
    std::memcpy(buffer + copied, head.bytes.data() + head.offset, n);
    head.offset += n;
    copied += n;
    if (head.offset == head.bytes.size()) output_.pop_front();
  }
  // Only queued bytes reach the transcript. Streamed bytes below are counted in the counters but
  // not logged.
  transcript_.add_bytes(now, Direction::ArmbandToHost, buffer, copied);
  counters_.bytes_sent += copied;
  // The stream fills the rest of the buffer only when nothing queued is due. While a stream is
  // active, the call therefore returns exactly capacity.
  if (stream_ && copied < capacity && (output_.empty() || output_.front().due_ms > now)) {
    size_t streamed = fill_stream(buffer + copied, capacity - copied);
    counters_.streamed_bytes += streamed;
    counters_.bytes_sent += streamed;
    copied += streamed;
  }
  return copied;
}

// Drains in 512-byte chunks until a call yields nothing or the result holds at least a megabyte.
std::vector<uint8_t> VirtualArmband::take_output() {
  std::vector<uint8_t> all;
  uint8_t chunk[512];
  // A stream never runs dry: one call hands out at most a megabyte of it.
  while (all.size() < (1u << 20)) {
    size_t n = take_output(chunk, sizeof chunk);
    if (n == 0) break;
    all.insert(all.end(), chunk, chunk + n);
  }
  return all;
}

// Always fills to capacity, refilling stream_carry_ whenever it has been fully handed out. An
// empty carry at offset 0 counts as used up, so the first call after clear_faults refills at once.
size_t VirtualArmband::fill_stream(uint8_t* buffer, size_t capacity) {
  size_t filled = 0;
  while (filled < capacity) {
    if (stream_offset_ == stream_carry_.size()) {
      stream_offset_ = 0;
      if (*stream_ == FaultKind::Flood) {
        // Ids 64 to 127 ahead of the last command: never the one a host waits for.
        Block block = stream_reply_;
        // The id wraps modulo 256. With a last id of 10, sequence 0 gives 74, sequence 63 gives
        // 137, and sequence 64 gives 74 again.
        block[1] = static_cast<uint8_t>(stream_reply_[1] + 64 + stream_seq_++ % 64);
        auto packet = encode_armband_packet(kArmbandData, address_, stream_destination_, block);
        stream_carry_.assign(packet.begin(), packet.end());
      } else {
        // Other stream kinds send 256-byte chunks from a shift-and-xor generator whose state
        // carries over between chunks.
        stream_carry_.resize(256);
        for (auto& byte : stream_carry_) {
          stream_random_ ^= stream_random_ << 13;
          stream_random_ ^= stream_random_ >> 17;
          stream_random_ ^= stream_random_ << 5;
          byte = static_cast<uint8_t>(stream_random_);
        }
      }
    }
    size_t n = std::min(capacity - filled, stream_carry_.size() - stream_offset_);
    std::memcpy(buffer + filled, stream_carry_.data() + stream_offset_, n);
    stream_offset_ += n;
    filled += n;
  }
  return filled;
}

bool VirtualArmband::output_ready() {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t now = tick_ms();
  advance(now);
  // An active stream counts as ready whatever the queue holds.
  return stream_ || (!output_.empty() && output_.front().due_ms <= now);
}

// Drops only entries already due, including a partly taken head. Later entries and any active
// stream stay. The clock is not advanced here.
void VirtualArmband::discard_output() {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t now = tick_ms();
  while (!output_.empty() && output_.front().due_ms <= now) output_.pop_front();
}

// Each loop advances the clock, then checks in a fixed order: interrupt, then armband gone, then
// output ready, then deadline. So an interrupt wins even when output is waiting.
WaitResult VirtualArmband::wait_output(uint32_t ms, const std::atomic<bool>* interrupt) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t deadline = tick_ms() + ms;
  for (;;) {
    uint64_t now = tick_ms();
    advance(now);
    if (interrupt && interrupt->load()) return WaitResult::Interrupted;
    if (!present_) return WaitResult::Gone;
    if (stream_ || (!output_.empty() && output_.front().due_ms <= now)) return WaitResult::Ready;
    if (now >= deadline) return WaitResult::Timeout;
    // The sleep ends at the earliest of the deadline, the next queued entry, or the end of a
    // reboot or bootloader state, so advance runs at that moment. The change_seq_ snapshot lets
    // any changed() call end the wait early. The wait is at least 1 ms.
    uint64_t wake = deadline;
    if (!output_.empty()) wake = std::min(wake, output_.front().due_ms);
    if (state_ != ArmbandState::Firmware) wake = std::min(wake, state_until_);
    uint64_t seen = change_seq_;
    nv::platform::wait_for(cv_, lock, static_cast<uint32_t>(std::max<uint64_t>(wake - now, 1)), [&] {
      return change_seq_ != seen || (interrupt && interrupt->load());
    });
  }
}

// Bumping the change sequence under the lock is what makes a sleeping wait_output's predicate see
// a change.
void VirtualArmband::notify_waiters() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    changed();
  }
  cv_.notify_all();
}

// Returns 0 while a stream runs. Returns nullopt when nothing is queued and the firmware is
// running. Otherwise it gives the distance to the earlier of the queue head and the state's end, 0
// if already past: now 4000, head 5000, state end 4200 gives 200.
std::optional<uint32_t> VirtualArmband::ms_until_next_event() {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t now = tick_ms();
  advance(now);
  if (stream_) return 0;
  std::optional<uint64_t> next;
  if (!output_.empty()) next = output_.front().due_ms;
  if (state_ != ArmbandState::Firmware) next = std::min(next.value_or(state_until_), state_until_);
  if (!next) return std::nullopt;
  return static_cast<uint32_t>(std::min<uint64_t>(*next > now ? *next - now : 0, UINT32_MAX));
}

// The acknowledgement skips fault shaping, but still queues behind pending output.
void VirtualArmband::send_acknowledgement(bool negative) {
  auto packet = encode_ack_packet(negative ? kNack : kAck);
  inject_output({packet.begin(), packet.end()});
}

// wake_transport takes the lock itself, so it is called only after the lock scope has ended.
void VirtualArmband::inject_output(const std::vector<uint8_t>& bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_output(bytes, tick_ms());
  }
  cv_.notify_all();
  wake_transport();
}

void VirtualArmband::set_wakeup(std::function<void()> wakeup) {
  std::lock_guard<std::mutex> lock(mutex_);
  wakeup_ = std::move(wakeup);
}

// The callback is copied under the lock and called outside it, so it may call back into the
// armband.
void VirtualArmband::wake_transport() {
  std::function<void()> wakeup;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wakeup = wakeup_;
  }
  if (wakeup) wakeup();
}

void VirtualArmband::arm_fault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.arm(fault);
}

// Any running stream ends and its carry is discarded, so a later stream starts from a fresh chunk.
// Output already queued is kept.
void VirtualArmband::clear_faults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
  stream_.reset();
  stream_carry_.clear();
  stream_offset_ = 0;
}

std::vector<Fault> VirtualArmband::armed_faults() {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_.armed();
}

}  // namespace nv::sim
