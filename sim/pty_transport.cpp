#include "norvale/sim/pty_transport.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "norvale/platform/clock.h"
#include "norvale/platform/files.h"

namespace nv::sim {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kPaceChunk = 16;        // bytes written at a time when pacing
constexpr uint32_t kOverrunWaitMs = 250;  // scaled: how long a host may leave the line full
constexpr uint32_t kIdlePollMs = 500;     // scaled: upper bound of one poll

// What a freshly attached port has, and what a host that forgets to configure finds:
// raw 8N1 at 9600 baud, which is not the protocol's setting.
const nv::platform::LineSettings kIdleLine{9600, 8, nv::platform::Parity::None, 1, false};

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

// The settings the host applied to the slave side (read on the armband's own slave end).
bool read_pty_line(const nv::platform::PseudoTerminal& pty, LineState* line) {
  nv::platform::LineSettings settings;
  nv::platform::TtyModes modes;
  if (pty.query_line(&settings, &modes) != 0) return false;
  *line = line_state_of(settings, modes);
  return true;
}

}  // namespace

PtyTransport::PtyTransport(std::shared_ptr<VirtualArmband> armband, PtyOptions options)
    : armband_(std::move(armband)), options_(std::move(options)) {
  if (options_.device_dir.empty()) {
    if (const char* dir = std::getenv("NORVALE_DEVICE_DIR")) options_.device_dir = dir;
  }
  while (options_.device_dir.size() > 1 && options_.device_dir.back() == '/') options_.device_dir.pop_back();
  link_ = options_.device_dir + "/com" + std::to_string(options_.port);
}

PtyTransport::~PtyTransport() { stop(); }

std::string PtyTransport::port_name() const { return "COM" + std::to_string(options_.port); }
std::string PtyTransport::device_dir() const { return options_.device_dir; }
std::string PtyTransport::link_path() const { return link_; }

std::string PtyTransport::slave_path() {
  std::lock_guard<std::mutex> lock(mutex_);
  return slave_path_;
}

std::string PtyTransport::last_error() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

bool PtyTransport::start(std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (running_) return true;
  if (options_.port < 1) {
    *error = "no port number given";
    return false;
  }
  if (options_.device_dir.empty()) {
    *error = "no device folder: give one or set NORVALE_DEVICE_DIR";
    return false;
  }
  if (!nv::platform::is_folder(options_.device_dir)) {
    *error = "device folder " + options_.device_dir + " does not exist";
    return false;
  }
  stop_ = std::make_unique<nv::platform::WakeEvent>();
  kick_ = std::make_shared<nv::platform::WakeEvent>();
  if (!stop_->valid() || !kick_->valid()) {
    *error = "cannot create the relay's wake-up events";
    stop();
    return false;
  }
  if (armband_->port_present() && !open_pty(error)) {
    stop();
    return false;
  }
  if (!keys_.plug(armband_->model(), armband_->serial(), options_.port, error)) {
    stop();
    return false;
  }
  running_ = true;
  armband_->set_wakeup([kick = kick_] { kick->signal(); });
  thread_ = std::thread([this] { run(); });
  return true;
}

void PtyTransport::stop() {
  if (running_) armband_->set_wakeup({});
  if (thread_.joinable()) {
    stop_->signal();
    thread_.join();
  }
  running_ = false;
  keys_.unplug();
  close_pty();
  stop_.reset();
}

bool PtyTransport::open_pty(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pty_.open(kIdleLine, error)) return false;
  (void)read_pty_line(pty_, &idle_line_);
  slave_path_ = pty_.host_path();
  host_line_.reset();
  hosts_open_ = 0;
  ++generation_;
  // The link goes up last: a host that finds it finds this pseudo-terminal's state in place.
  if (!nv::platform::replace_with_link(pty_.host_path(), link_, error)) {
    --generation_;
    slave_path_.clear();
    pty_.close();
    return false;
  }
  return true;
}

void PtyTransport::close_pty() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pty_.is_open()) return;
  nv::platform::remove_link_to(link_, slave_path_);
  pty_.close();  // a host still holding the slave sees a hang-up
  slave_path_.clear();
}

bool PtyTransport::reset_line_settings() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pty_.reset_line(kIdleLine)) return false;
  (void)read_pty_line(pty_, &idle_line_);
  host_line_.reset();
  return true;
}

LineState PtyTransport::note_line(const LineState& now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Back at the settings found at open while the host held the port: the host has put them
  // back on its way out, after bytes the relay may not have read yet.
  if (now == idle_line_) return host_line_.value_or(now);
  host_line_ = now;
  return now;
}

void PtyTransport::run() {
  for (;;) {
    bool present = armband_->port_present();
    if (!present && pty_.is_open()) close_pty();
    if (present && !pty_.is_open()) {
      std::string error;
      if (!open_pty(&error)) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = error;
      }
    }
    uint32_t wait_ms = std::min(armband_->ms_until_next_event().value_or(kIdlePollMs), kIdlePollMs);
    if (present && !pty_.is_open()) wait_ms = 50;  // retry a failed pseudo-terminal soon
    const auto ready = pty_.wait(*stop_, *kick_, nv::platform::real_duration(wait_ms));
    if (ready.failed || ready.stop) break;
    if (ready.wake) kick_->drain();
    if (!pty_.is_open()) continue;
    LineState line;
    if (read_pty_line(pty_, &line)) (void)note_line(line);
    if (ready.input) {
      relay_input();
    } else if (ready.host) {
      handle_host_events();
    }
    relay_output();
  }
}

void PtyTransport::relay_input() {
  std::vector<uint8_t> input;
  uint8_t buffer[4096];
  for (long n; (n = pty_.read(buffer, sizeof buffer)) > 0;) input.insert(input.end(), buffer, buffer + n);
  // Host opens and closes are looked at after reading, before answering: a reply is then
  // never flushed for a close that came before the command it answers.
  LineState line;
  bool known = read_pty_line(pty_, &line);
  if (known) line = note_line(line);
  handle_host_events();
  if (input.empty()) return;
  armband_->receive(input.data(), input.size(), known ? &line : nullptr);
}

void PtyTransport::handle_host_events() {
  int opens = 0;
  int closes = 0;
  bool idle_after_close = false;  // the last host left and nobody opened after it
  // In order: a close and the next host's open may come in one read.
  for (bool opened : pty_.take_host_events()) {
    if (opened) {
      ++opens;
      ++hosts_open_;
      idle_after_close = false;
      continue;
    }
    ++closes;
    hosts_open_ = std::max(0, hosts_open_ - 1);
    if (hosts_open_ == 0) {
      // The host session is over (its last bytes were read before these events): what it
      // set no longer counts.
      std::lock_guard<std::mutex> lock(mutex_);
      host_line_.reset();
      idle_after_close = true;
    }
  }
  // What a closed port left unread is lost, as on a real line; the next host starts clean.
  if (opens || closes) pty_.drop_unread_output();
  // A USB port forgets the exclusive flag on its last close; a pseudo-terminal keeps it
  // while the armband holds its own end, so a host killed while holding the port would
  // lock out every later non-root host. The armband lets go for it.
  if (closes) pty_.release_exclusive();
  if (idle_after_close) {
    // What the port has now is what the next host finds.
    LineState idle;
    if (read_pty_line(pty_, &idle)) {
      std::lock_guard<std::mutex> lock(mutex_);
      idle_line_ = idle;
    }
  }
  host_closes_ += static_cast<uint64_t>(closes);
  if (closes) armband_->host_closed();
}

void PtyTransport::relay_output() {
  uint8_t buffer[1024];
  // A hostile stream never runs dry: after 64 KB the host's input gets its turn.
  for (int chunks = 0; chunks < 64; ++chunks) {
    size_t n = armband_->take_output(buffer, sizeof buffer);
    if (n == 0) break;
    write_out(buffer, n, chunks > 0);
  }
}

void PtyTransport::write_out(const uint8_t* data, size_t size, bool continuing) {
  int64_t ns_per_byte = 0;
  if (options_.pace) {
    LineState line;
    if (read_pty_line(pty_, &line)) {
      line = note_line(line);
    } else {
      line.baud = 0;
    }
    if (line.baud == 0) line.baud = 921600;
    ns_per_byte = bits_per_byte(line) * nv::platform::real_duration(1000).count() / line.baud;
  }
  size_t chunk = options_.pace ? kPaceChunk : size;
  bool flushed = false;
  for (size_t done = 0; done < size;) {
    size_t n = std::min(chunk, size - done);
    if (options_.pace) {
      // A chunk reaches the host when its last bit has crossed the line. Bytes that were
      // already waiting follow the previous chunk on the line's own schedule: starting
      // them from "now" would add every oversleep to the line time.
      const bool back_to_back = continuing || done > 0;
      int64_t start = back_to_back ? line_free_at_ns_ : std::max(now_ns(), line_free_at_ns_);
      int64_t finish = start + static_cast<int64_t>(n) * ns_per_byte;
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<int64_t>(0, finish - now_ns())));
      line_free_at_ns_ = finish;
    }
    long written = pty_.write(data + done, n);
    if (written > 0) {
      done += static_cast<size_t>(written);
      flushed = false;
      continue;
    }
    if (written < 0) return;
    if (pty_.wait_writable(nv::platform::real_duration(kOverrunWaitMs))) continue;
    if (flushed) return;
    // Nobody reads the port: drop what waits there, as a real line overruns.
    ++overruns_;
    pty_.drop_unread_output();
    flushed = true;
  }
}

}  // namespace nv::sim
