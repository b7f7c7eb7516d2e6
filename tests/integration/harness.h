// Integration harness: the built protocol libraries loaded with dlopen, as callers load
// them, talking to a virtual armband behind a real pseudo-terminal.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "norvale/armband.h"
#include "norvale/platform/dynlib.h"
#include "norvale/sim/pty_transport.h"
#include "norvale/sim/virtual_armband.h"

namespace nv::itest {

// The folder that holds the com<n> links of every armband in this test process.
const std::string& device_dir();

// One protocol library, loaded once per process and generation (its state lives as long
// as it stays loaded, as in a host program).
struct ProtocolApi {
  decltype(&SendCommand) send = nullptr;
  decltype(&SendCommands) send_list = nullptr;
  decltype(&DebugArmband) debug_armband = nullptr;
  decltype(&DebugStream) debug_stream = nullptr;
};
const ProtocolApi& protocol_library(int generation);

// A virtual armband served on COM<port> through a pseudo-terminal.
class LiveArmband {
 public:
  explicit LiveArmband(nv::sim::Model model, nv::sim::ArmbandOptions options = {});
  ~LiveArmband();
  nv::sim::VirtualArmband& armband() { return *armband_; }
  const std::string& port() const { return port_; }
  int generation() const { return armband_->generation(); }

  // SendCommand through the library of the armband's generation; the reply, or
  // "<result>" on failure.
  std::string send(const std::string& line, int32_t* result = nullptr, uint32_t medium = 0);
  // What the host wrote so far, once at least `count` bytes have arrived (the armband
  // reads on its own thread, so the host's last packet may still be on its way when a
  // call returns) or after ten seconds, whichever comes first.
  std::vector<uint8_t> host_bytes(size_t count);
  // Host data packets the armband decoded since creation.
  std::vector<nv::sim::PacketRecord> host_data_packets();

 private:
  std::shared_ptr<nv::sim::VirtualArmband> armband_;
  std::unique_ptr<nv::sim::PtyTransport> transport_;
  std::string port_;
};

// Captures what is written to a standard stream (by file descriptor, so text written by
// the loaded libraries is caught too) while it lives.
class StreamCapture {
 public:
  explicit StreamCapture(int fd);
  ~StreamCapture();
  std::string text();

 private:
  int fd_;
  int saved_;
  std::FILE* file_;
};

// What fn writes to the stream fd while it runs.
template <class Fn>
std::string captured(int fd, Fn fn) {
  StreamCapture capture(fd);
  fn();
  return capture.text();
}

// Threads of this process (to show that no reader thread is left running).
int thread_count();

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace nv::itest
