// Serves a virtual armband behind a pseudo-terminal, reachable as <device dir>/com<n>
// (NORVALE_DEVICE_DIR when no folder is given), the way the platform resolves COM<n>.
//
// The armband keeps its own descriptor of the slave side open for its whole life, so
// the master never sees a hang-up when a host closes the port after every command, and
// so that it can read the line settings the host applied (it never reads data from it).
// The slave starts raw at 9600 8N1, which is not the protocol's setting: a host that
// forgets to configure the port is caught by the line check.
//
// A relay thread reads the master, feeds the armband and writes its replies, optionally
// paced at the line rate the host set. When the armband's port vanishes (a generation-26
// restart) the link and the pseudo-terminal go away; a new pair appears when it is back.
// When a host closes the port, what it left unread is dropped, as a real port does.
//
// A host puts back the settings it found when it closes, and it may close right after its
// last write, before the relay has read those bytes. So the relay samples the settings at
// every wake while a host holds the port, and bytes are checked against the settings that
// host set (the last sample that differs from what the port had before it opened).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "norvale/platform/pseudo_terminal.h"
#include "norvale/sim/device_keys.h"
#include "norvale/sim/virtual_armband.h"

namespace nv::sim {

struct PtyOptions {
  int port = 0;            // serves COM<port> as the entry com<port>; 1 or more
  std::string device_dir{};  // empty: NORVALE_DEVICE_DIR
  bool pace = false;       // write replies at the host's line rate, not all at once
};

class PtyTransport {
 public:
  PtyTransport(std::shared_ptr<VirtualArmband> armband, PtyOptions options);
  ~PtyTransport();
  PtyTransport(const PtyTransport&) = delete;
  PtyTransport& operator=(const PtyTransport&) = delete;

  // Creates the pseudo-terminal and the link and starts relaying; false with a reason.
  bool start(std::string* error);
  // Stops relaying, removes the link and closes the pseudo-terminal.
  void stop();

  std::string port_name() const;   // "COM7"
  std::string device_dir() const;  // the folder that holds the link
  std::string link_path() const;   // <device dir>/com7
  std::string slave_path();        // "/dev/pts/5"; empty while the port is gone

  // Puts the slave back to 9600 8N1, as a freshly attached device, so that the next
  // host must configure again (the settings otherwise outlive a host's close).
  bool reset_line_settings();

  uint64_t host_closes() const { return host_closes_.load(); }
  uint64_t overruns() const { return overruns_.load(); }    // output dropped, host not reading
  uint64_t pty_generation() const { return generation_.load(); }  // pseudo-terminals made
  std::string last_error();  // a failure of the relay thread, if any

 private:
  bool open_pty(std::string* error);
  void close_pty();
  void run();
  void relay_input();
  void relay_output();
  // `continuing`: the bytes follow the previous ones with no pause (they were waiting),
  // so a paced line carries them right after, whenever the sleep before woke up.
  void write_out(const uint8_t* data, size_t size, bool continuing = false);
  void handle_host_events();
  LineState note_line(const LineState& now);

  std::shared_ptr<VirtualArmband> armband_;
  PtyOptions options_;
  std::string link_;

  std::mutex mutex_;  // guards the pseudo-terminal and the slave path against other threads
  nv::platform::PseudoTerminal pty_;
  std::unique_ptr<nv::platform::WakeEvent> stop_;
  std::shared_ptr<nv::platform::WakeEvent> kick_;  // outlives copies of the armband's wakeup
  std::string slave_path_;
  std::string error_;
  std::thread thread_;
  bool running_ = false;
  DeviceKeys keys_;  // the armband's device keys on the emulated system while it runs

  // Line settings of the host sessions (an open through the last close); under mutex_.
  LineState idle_line_{};                 // what the port had while no host held it
  std::optional<LineState> host_line_{};  // what the present host set, once seen
  int hosts_open_ = 0;                    // relay thread only

  int64_t line_free_at_ns_ = 0;  // pacing: when the line has sent what was written
  std::atomic<uint64_t> host_closes_{0};
  std::atomic<uint64_t> overruns_{0};
  std::atomic<uint64_t> generation_{0};
};

}  // namespace nv::sim
