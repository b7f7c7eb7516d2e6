// The device end of a pseudo-terminal, for a program that serves a port in place of a
// device (the virtual armband): hosts open the other end by its name as they would open a
// serial port.
//
// The device end also keeps the host end open itself for the pair's whole life, so that it
// never sees a hang-up when a host closes the port after every command, and so that it can
// read the line settings a host applied (it never reads data there). Opens and closes of
// the host end by hosts are watched and told in order.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "norvale/platform/serial_port.h"
#include "norvale/platform/tty_line.h"

namespace nv::platform {

// A wake-up that one thread gives and another waits for (PseudoTerminal::wait). Signals
// given before the wait are not lost; drain() takes them.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  bool valid() const { return fd_ >= 0; }
  void signal() const;
  void drain() const;

 private:
  friend class PseudoTerminal;
  int fd_ = -1;
};

class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  ~PseudoTerminal() { close(); }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Makes a pair whose host end starts with `idle` (raw, reads waiting for one byte, as a
  // device that was just attached leaves its port). false with a reason.
  bool open(const LineSettings& idle, std::string* error);
  // Closes both ends; a host still holding its end sees a hang-up.
  void close();
  bool is_open() const { return master_ >= 0; }
  // "/dev/pts/5"; empty while no pair is open.
  const std::string& host_path() const { return host_path_; }

  // The settings in force on the host end, as a host left them. 0, or -1 with errno set.
  int query_line(LineSettings* settings, TtyModes* modes) const;
  // Puts the host end back to `idle`, as open() sets it.
  bool reset_line(const LineSettings& idle);

  // What the hosts wrote: the count, 0 when nothing waits, -1 on failure.
  long read(void* buffer, size_t size);
  // Writes for the hosts to read: the count, 0 when the host end is full (nobody reads),
  // -1 on failure.
  long write(const void* data, size_t size);
  // Until the host end takes bytes again or `limit` (real time) is over: false at the limit.
  bool wait_writable(std::chrono::nanoseconds limit);
  // Drops what was written for the hosts that no host read, as a line does when its port
  // is closed.
  void drop_unread_output();
  // A USB port forgets the exclusive flag with its last close; a pseudo-terminal whose
  // host end is held here keeps it. This lets go of it.
  void release_exclusive();

  // What hosts did with their end since the last call, in order: true an open, false a
  // close.
  std::vector<bool> take_host_events();

  // Waits (real time) until the hosts wrote something, a host opened or closed its end, an
  // event was signalled, or `limit` is over. Without an open pair, only for the events.
  struct Ready {
    bool stop = false;
    bool wake = false;
    bool host = false;   // a host opened or closed its end
    bool input = false;  // the hosts wrote something
    bool failed = false;
  };
  Ready wait(const WakeEvent& stop, const WakeEvent& wake, std::chrono::nanoseconds limit) const;

 private:
  int master_ = -1;
  int host_ = -1;     // the host end, held here
  int watch_ = -1;    // hosts' opens and closes of the host end
  std::string host_path_;
};

}  // namespace nv::platform
