// The upload libraries loaded with dlopen, as callers load them, against a virtual armband
// behind a real pseudo-terminal; their log read back from the temporary folder.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "norvale/sim/pty_transport.h"
#include "norvale/sim/virtual_armband.h"
#include "norvale/upgrade.h"

namespace nv::utest {

struct UploadApi {
  decltype(&doUpgrade) upgrade = nullptr;
  decltype(&doUpgradeEx) upgrade_ex = nullptr;  // 25 only
  decltype(&doRestart) restart = nullptr;
  decltype(&doRestartEx) restart_ex = nullptr;  // 25 only
  decltype(&getImageVersion) image_version = nullptr;
  decltype(&getDefaultVersion) default_version = nullptr;
  void* java_native = nullptr;
};
// Loaded once per generation for the whole process, as a host program keeps it.
const UploadApi& upload_library(int generation);

// A new private folder in the temporary folder, from a mkdtemp pattern.
std::string make_temp_dir(const char* pattern);

// The folder of the com<n> links, set as NORVALE_DEVICE_DIR.
const std::string& device_dir();

// What the libraries logged since the last clear_log().
std::string upload_log();
void clear_log();

// The bytes of a generated firmware image ("qlupgrade24", "vx31", ...).
std::vector<uint8_t> firmware_file(const std::string& name);

// Progress reports of the current upload (the callback has no context of its own).
std::vector<int32_t>& progress_seen();
void record_progress(int32_t percent);

class LiveArmband {
 public:
  explicit LiveArmband(nv::sim::ArmbandOptions options, bool pace = false);
  ~LiveArmband();
  nv::sim::VirtualArmband& armband() { return *armband_; }
  const std::string& port() const { return port_; }
  // The bytes the host wrote, in order.
  std::vector<uint8_t> host_bytes() { return armband_->bytes(nv::sim::Direction::HostToArmband); }

 private:
  std::shared_ptr<nv::sim::VirtualArmband> armband_;
  std::unique_ptr<nv::sim::PtyTransport> transport_;
  std::string port_;
};

// Bytes: the head, so many zeros, the tail (packets written out in tests).
inline std::vector<uint8_t> bytes_of(std::initializer_list<int> head, size_t zeros, std::initializer_list<int> tail) {
  std::vector<uint8_t> out;
  for (int b : head) out.push_back(static_cast<uint8_t>(b));
  out.insert(out.end(), zeros, 0);
  for (int b : tail) out.push_back(static_cast<uint8_t>(b));
  return out;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Options for a fast armband of a model: short restarts and flash on the scaled clock.
nv::sim::ArmbandOptions quick(nv::sim::Model model);

}  // namespace nv::utest
