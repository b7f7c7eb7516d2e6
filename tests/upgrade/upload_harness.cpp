/*
 * Loads each generation's upload library once per process and keeps its entry points, and serves
 * each LiveArmband's virtual armband through a pseudo-terminal transport under a shared device
 * folder. The libraries' log is read back from nvupgrade.txt in TMPDIR. Progress goes into one
 * process-wide vector because the callback carries no context. main sets the time scale, the
 * device folder and TMPDIR before any test runs, and removes both temporary folders afterwards.
 */
#include "upload_harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "norvale/platform/dynlib.h"

namespace nv::utest {

std::string make_temp_dir(const char* pattern) {
  std::string path = (std::filesystem::temp_directory_path() / pattern).string();
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the path.
  // When it fails, "/tmp" is returned.
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  const char* made = mkdtemp(buffer.data());
  return made ? made : "/tmp";
}

namespace {
std::string log_path() {
  // TMPDIR is read on every call, so the path follows the folder that main sets.
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/nvupgrade.txt";
}

int next_port() {
  // Ports are numbered from 31 upward and are not reused within the process.
  static int port = 30;
  return ++port;
}
}  // namespace

const std::string& device_dir() {
  static const std::string dir = make_temp_dir("nv-utest-XXXXXX");
  return dir;
}

const UploadApi& upload_library(int generation) {
  static std::mutex lock;
  // Each map entry owns its library handle, which keeps the library loaded while the stored
  // function pointers are in use.
  static std::map<int, std::pair<std::unique_ptr<nv::platform::DynamicLibrary>, UploadApi>> loaded;
  std::lock_guard<std::mutex> guard(lock);
  auto it = loaded.find(generation);
  if (it != loaded.end()) return it->second.second;
  auto lib = std::make_unique<nv::platform::DynamicLibrary>();
  std::string path = std::string(NV_BIN_DIR) + "/qlupgrade" + std::to_string(generation) + ".so";
  // When loading fails, a failure is recorded and a shared all-null UploadApi is returned. Nothing
  // is cached, so the next call tries to load again.
  if (!lib->load(path)) {
    ADD_FAILURE() << "cannot load " << path << ": " << lib->error_text();
    static UploadApi none;
    return none;
  }
  UploadApi api;
  api.upgrade = lib->function<decltype(&doUpgrade)>("doUpgrade");
  api.upgrade_ex = lib->function<decltype(&doUpgradeEx)>("doUpgradeEx");
  api.restart = lib->function<decltype(&doRestart)>("doRestart");
  api.restart_ex = lib->function<decltype(&doRestartEx)>("doRestartEx");
  api.image_version = lib->function<decltype(&getImageVersion)>("getImageVersion");
  api.default_version = lib->function<decltype(&getDefaultVersion)>("getDefaultVersion");
  api.java_native = lib->symbol("Java_com_norvale_common_applets_armband_FirmwareHelper_performUpgrade");
  auto& slot = loaded[generation];
  slot.first = std::move(lib);
  slot.second = api;
  return slot.second;
}

std::string upload_log() {
  std::ifstream in(log_path(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A log file that does not exist yet is not an error.
void clear_log() { std::filesystem::remove(log_path()); }

std::vector<uint8_t> firmware_file(const std::string& name) {
  std::ifstream in(std::string(NV_FIRMWARE_DIR) + "/" + name + ".img", std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // An empty result, such as from a file that could not be opened, fails the calling test.
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

std::vector<int32_t>& progress_seen() {
  static std::vector<int32_t> seen;
  return seen;
}

void record_progress(int32_t percent) { progress_seen().push_back(percent); }

LiveArmband::LiveArmband(nv::sim::ArmbandOptions options, bool pace) {
  // The armband is shared with the transport, which serves it on the next port number in the
  // device folder.
  armband_ = std::make_shared<nv::sim::VirtualArmband>(options);
  nv::sim::PtyOptions pty;
  pty.port = next_port();
  pty.device_dir = device_dir();
  pty.pace = pace;
  transport_ = std::make_unique<nv::sim::PtyTransport>(armband_, pty);
  std::string error;
  // A failed start is recorded as a test failure, and port_ is still taken from the transport.
  if (!transport_->start(&error)) ADD_FAILURE() << "cannot serve the armband: " << error;
  port_ = transport_->port_name();
}

LiveArmband::~LiveArmband() { transport_->stop(); }

nv::sim::ArmbandOptions quick(nv::sim::Model model) {
  nv::sim::ArmbandOptions options;
  options.model = model;
  options.reboot_ms = 2000;  // back within the host's first look after its 4 s
  // Flashing takes 3000 ms on the scaled clock.
  options.flash_ms = 3000;
  return options;
}

}  // namespace nv::utest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Both ends read these once, before either runs.
  setenv("NORVALE_TIME_SCALE", std::getenv("NORVALE_TIME_SCALE") ? std::getenv("NORVALE_TIME_SCALE") : "10", 1);
  // Calling device_dir here creates the shared device folder before any armband is served.
  setenv("NORVALE_DEVICE_DIR", nv::utest::device_dir().c_str(), 1);
  std::string tmp = nv::utest::make_temp_dir("nv-utest-tmp-XXXXXX");
  setenv("TMPDIR", tmp.c_str(), 1);
  int result = RUN_ALL_TESTS();
  // Both temporary folders are removed once all tests are done, whatever the result.
  std::filesystem::remove_all(nv::utest::device_dir());
  std::filesystem::remove_all(tmp);
  return result;
}
