/*
 * Serves a virtual armband behind a pseudo-terminal port and drives it through the built protocol
 * library of the armband's generation. device_dir gives every armband's port one shared temporary
 * folder. protocol_library loads each generation's library once and keeps it, together with its
 * looked-up entry points, for the rest of the process. LiveArmband starts the transport on a fresh
 * port number, and send passes one text line through the library. StreamCapture redirects a file
 * descriptor into a temporary file for as long as it lives.
 */
#include "harness.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace nv::itest {

const std::string& device_dir() {
  // mkdtemp rewrites its template in place, so it needs a writable copy. The static lambda makes
  // one folder per process, with /tmp as the fallback if creation fails.
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "nv-itest-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

const ProtocolApi& protocol_library(int generation) {
  static std::mutex lock;
  // Each map entry keeps the library object next to its function pointers, so the library stays
  // loaded while those pointers are in use. The mutex guards concurrent first loads.
  static std::map<int, std::pair<std::unique_ptr<nv::platform::DynamicLibrary>, ProtocolApi>> loaded;
  std::lock_guard<std::mutex> guard(lock);
  auto it = loaded.find(generation);
  if (it != loaded.end()) return it->second.second;
  auto lib = std::make_unique<nv::platform::DynamicLibrary>();
  std::string path = std::string(NV_BIN_DIR) + "/qlserial" + std::to_string(generation) + ".so";
  if (!lib->load(path)) {
    ADD_FAILURE() << "cannot load " << path << ": " << lib->error_text();
    // A failed load is not cached, so every later call for that generation tries again and records
    // another failure.
    static ProtocolApi none;
    return none;
  }
  ProtocolApi api;
  api.send = lib->function<decltype(&SendCommand)>("SendCommand");
  api.send_list = lib->function<decltype(&SendCommands)>("SendCommands");
  api.debug_armband = lib->function<decltype(&DebugArmband)>("DebugArmband");
  api.debug_stream = lib->function<decltype(&DebugStream)>("DebugStream");
  // The generation is stored only after all four lookups are done.
  auto& slot = loaded[generation];
  slot.first = std::move(lib);
  slot.second = api;
  return slot.second;
}

namespace {
int next_port() {
  // Numbers start at 11 and each LiveArmband takes the next, so no two armbands share a port.
  static int port = 10;
  return ++port;
}
}  // namespace

LiveArmband::LiveArmband(nv::sim::Model model, nv::sim::ArmbandOptions options) {
  options.model = model;
  armband_ = std::make_shared<nv::sim::VirtualArmband>(options);
  nv::sim::PtyOptions pty;
  pty.port = next_port();
  pty.device_dir = device_dir();
  transport_ = std::make_unique<nv::sim::PtyTransport>(armband_, pty);
  std::string error;
  // A failed start is recorded as a test failure, but the constructor still goes on to read the
  // port name.
  if (!transport_->start(&error)) ADD_FAILURE() << "cannot serve the armband: " << error;
  port_ = transport_->port_name();
}

LiveArmband::~LiveArmband() { transport_->stop(); }

std::string LiveArmband::send(const std::string& line, int32_t* result, uint32_t medium) {
  const ProtocolApi& api = protocol_library(generation());
  if (!api.send) return "<no library>";
  // The buffer holds 64 KiB of zeros, and one byte less is passed on, so the last byte stays '\0'
  // and c_str() ends even if the reply fills the buffer.
  std::string out(1 << 16, '\0');
  int32_t r = api.send(port_.c_str(), 14, 0xFFFFFFFF, static_cast<int32_t>(medium), nullptr, line.c_str(), out.data(),
                       static_cast<uint32_t>(out.size() - 1));
  if (result) *result = r;
  // A failure becomes its number in angle brackets, so -2 gives "<-2>", which the command tests
  // compare against.
  return r >= 0 ? std::string(out.c_str()) : "<" + std::to_string(r) + ">";
}

std::vector<uint8_t> LiveArmband::host_bytes(size_t count) {
  // Polls every 5 ms for up to 10 s and returns whatever has arrived by then, even if it is fewer
  // bytes than asked for.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto bytes = armband_->bytes(nv::sim::Direction::HostToArmband);
    if (bytes.size() >= count || std::chrono::steady_clock::now() > until) return bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<nv::sim::PacketRecord> LiveArmband::host_data_packets() {
  std::vector<nv::sim::PacketRecord> data;
  for (const auto& r : armband_->packet_log())
    if (r.kind == nv::sim::PacketRecord::Kind::HostPacket && r.packet_type == 3) data.push_back(r);
  return data;
}

StreamCapture::StreamCapture(int fd) : fd_(fd) {
  // Flushing first sends output buffered earlier to the original target. dup saves that target so
  // the destructor can restore it.
  std::fflush(stdout);
  std::fflush(stderr);
  file_ = std::tmpfile();
  saved_ = dup(fd_);
  dup2(fileno(file_), fd_);
}

StreamCapture::~StreamCapture() {
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_, fd_);
  close(saved_);
  std::fclose(file_);
}

std::string StreamCapture::text() {
  // Flushing lets stdio output written since the redirect reach the file. Rewinding means each
  // call returns everything captured so far.
  std::fflush(stdout);
  std::fflush(stderr);
  std::string all;
  std::rewind(file_);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) all.append(buffer, n);
  return all;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

int thread_count() {
  int count = 0;
  // Counts the entries of /proc/self/task other than "." and ".."; if the folder cannot be opened,
  // the count is 0.
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

}  // namespace nv::itest
