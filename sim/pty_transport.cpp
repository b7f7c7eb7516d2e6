#include "norvale/sim/pty_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "norvale/platform/clock.h"
#include "pty_line.h"

namespace nv::sim {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kPaceChunk = 16;        // bytes written at a time when pacing
constexpr uint32_t kOverrunWaitMs = 250;  // scaled: how long a host may leave the line full
constexpr uint32_t kIdlePollMs = 500;     // scaled: upper bound of one poll

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

timespec to_timespec(std::chrono::nanoseconds ns) {
  if (ns.count() < 0) ns = std::chrono::nanoseconds(0);
  return {static_cast<time_t>(ns.count() / 1000000000), static_cast<long>(ns.count() % 1000000000)};
}

// Replaces whatever entry is there with a link to target, atomically.
bool make_link(const std::string& target, const std::string& link, std::string* error) {
  std::string temp = link + ".new";
  ::unlink(temp.c_str());
  if (::symlink(target.c_str(), temp.c_str()) != 0) {
    *error = errno_text("cannot create " + temp);
    return false;
  }
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    ::unlink(temp.c_str());
    *error = link + " exists and is not a symbolic link";
    return false;
  }
  if (::rename(temp.c_str(), link.c_str()) != 0) {
    *error = errno_text("cannot create " + link);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Removes the link only while it still names our slave (another armband may own it now).
void remove_link(const std::string& link, const std::string& target) {
  char buffer[4096];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return;
  buffer[n] = '\0';
  if (target == buffer) ::unlink(link.c_str());
}

}  // namespace

struct PtyTransport::Kick {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ~Kick() {
    if (fd >= 0) ::close(fd);
  }
  void signal() const {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
  void drain() const {
    uint64_t count;
    (void)!::read(fd, &count, sizeof count);
  }
};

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
  struct stat st {};
  if (::stat(options_.device_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "device folder " + options_.device_dir + " does not exist";
    return false;
  }
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  kick_ = std::make_shared<Kick>();
  if (stop_fd_ < 0 || inotify_ < 0 || kick_->fd < 0) {
    *error = errno_text("cannot create the relay's descriptors");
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
    uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  running_ = false;
  keys_.unplug();
  close_pty();
  for (int* fd : {&stop_fd_, &inotify_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool PtyTransport::open_pty(std::string* error) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  char name[128] = {};
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    *error = errno_text("cannot create a pseudo-terminal");
    if (master >= 0) ::close(master);
    return false;
  }
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slave < 0 || !set_pty_line(slave, 9600, 8, 1)) {
    *error = errno_text(std::string("cannot set up ") + name);
    if (slave >= 0) ::close(slave);
    ::close(master);
    return false;
  }
  // Watched after our own open, so every open and close seen is a host's.
  (void)::inotify_add_watch(inotify_, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  if (!make_link(name, link_, error)) {
    ::close(slave);
    ::close(master);
    return false;
  }
  LineState idle;
  (void)read_pty_line(slave, &idle);
  std::lock_guard<std::mutex> lock(mutex_);
  master_ = master;
  slave_ = slave;
  slave_path_ = name;
  idle_line_ = idle;
  host_line_.reset();
  hosts_open_ = 0;
  ++generation_;
  return true;
}

void PtyTransport::close_pty() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (master_ < 0) return;
  remove_link(link_, slave_path_);
  ::close(slave_);
  ::close(master_);  // a host still holding the slave sees a hang-up
  master_ = slave_ = -1;
  slave_path_.clear();
  // The watch went with the device; drop its leftover events.
  char buffer[4096];
  while (inotify_ >= 0 && ::read(inotify_, buffer, sizeof buffer) > 0) {
  }
}

bool PtyTransport::reset_line_settings() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (slave_ < 0 || !set_pty_line(slave_, 9600, 8, 1)) return false;
  (void)read_pty_line(slave_, &idle_line_);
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
    if (!present && master_ >= 0) close_pty();
    if (present && master_ < 0) {
      std::string error;
      if (!open_pty(&error)) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = error;
      }
    }
    uint32_t wait_ms = std::min(armband_->ms_until_next_event().value_or(kIdlePollMs), kIdlePollMs);
    if (present && master_ < 0) wait_ms = 50;  // retry a failed pseudo-terminal soon
    pollfd fds[4] = {{stop_fd_, POLLIN, 0}, {kick_->fd, POLLIN, 0}, {inotify_, POLLIN, 0}, {master_, POLLIN, 0}};
    timespec limit = to_timespec(nv::platform::real_duration(wait_ms));
    int ready = ::ppoll(fds, master_ >= 0 ? 4 : 3, &limit, nullptr);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) break;
    if (fds[1].revents & POLLIN) kick_->drain();
    if (master_ < 0) {
      char leftover[1024];  // events of a pseudo-terminal already gone
      if (fds[2].revents & POLLIN) (void)!::read(inotify_, leftover, sizeof leftover);
      continue;
    }
    LineState line;
    if (read_pty_line(slave_, &line)) (void)note_line(line);
    if (fds[3].revents & POLLIN) {
      relay_input();
    } else if (fds[2].revents & POLLIN) {
      handle_host_events();
    }
    relay_output();
  }
}

void PtyTransport::relay_input() {
  std::vector<uint8_t> input;
  uint8_t buffer[4096];
  for (;;) {
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      input.insert(input.end(), buffer, buffer + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // Host opens and closes are looked at after reading, before answering: a reply is then
  // never flushed for a close that came before the command it answers.
  LineState line;
  bool known = read_pty_line(slave_, &line);
  if (known) line = note_line(line);
  handle_host_events();
  if (input.empty()) return;
  armband_->receive(input.data(), input.size(), known ? &line : nullptr);
}

void PtyTransport::handle_host_events() {
  alignas(inotify_event) char buffer[4096];
  int opens = 0;
  int closes = 0;
  bool idle_after_close = false;  // the last host left and nobody opened after it
  for (;;) {
    ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t pos = 0; pos + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + pos);
      // In order: a close and the next host's open may come in one read.
      if (event->mask & IN_OPEN) {
        ++opens;
        ++hosts_open_;
        idle_after_close = false;
      }
      if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
        ++closes;
        hosts_open_ = std::max(0, hosts_open_ - 1);
        if (hosts_open_ == 0) {
          // The host session is over (its last bytes were read before these events): what
          // it set no longer counts.
          std::lock_guard<std::mutex> lock(mutex_);
          host_line_.reset();
          idle_after_close = true;
        }
      }
      pos += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  // What a closed port left unread is lost, as on a real line; the next host starts clean.
  if (opens || closes) ::tcflush(slave_, TCIFLUSH);
  // A USB port forgets the exclusive flag on its last close; a pseudo-terminal keeps it
  // while the armband holds its own end, so a host killed while holding the port would
  // lock out every later non-root host. The armband lets go for it.
  if (closes) (void)::ioctl(slave_, TIOCNXCL);
  if (idle_after_close) {
    // What the port has now is what the next host finds.
    LineState idle;
    if (read_pty_line(slave_, &idle)) {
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
    if (read_pty_line(slave_, &line)) {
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
      timespec until = to_timespec(std::chrono::nanoseconds(std::max<int64_t>(0, finish - now_ns())));
      while (::nanosleep(&until, &until) != 0 && errno == EINTR) {
      }
      line_free_at_ns_ = finish;
    }
    ssize_t written = ::write(master_, data + done, n);
    if (written > 0) {
      done += static_cast<size_t>(written);
      flushed = false;
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) {
      pollfd out{master_, POLLOUT, 0};
      timespec limit = to_timespec(nv::platform::real_duration(kOverrunWaitMs));
      if (::ppoll(&out, 1, &limit, nullptr) > 0) continue;
      if (flushed) return;
      // Nobody reads the port: drop what waits there, as a real line overruns.
      ++overruns_;
      ::tcflush(slave_, TCIFLUSH);
      flushed = true;
      continue;
    }
    return;
  }
}

}  // namespace nv::sim
