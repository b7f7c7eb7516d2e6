// The emulated registry store under large files: reading and changing a 1 MB store that is
// one long hex value, one whose keys nest 512 deep, and one with 5 000 armbands, whose port
// list (GetArmbandCount, GetArmbandPorts, GetPortType through the loaded qlusb5) is also
// timed. Every figure comes from a fresh process of its own, so that its peak resident
// memory (ru_maxrss) is that operation's alone; an operation that runs past the limit is
// stopped and reported as such.
//   bench_registry                 all of them (limit 300 s each)
//   bench_registry --limit 60      another limit, in seconds
//   bench_registry --devices 10000 another number of armbands
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "norvale/platform/dynlib.h"
#include "norvale/platform/registry.h"
#include "norvale/usb.h"

namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00\n\n";
constexpr size_t kTarget = 1 << 20;  // bytes of each store
int g_devices = 5000;

// One key holding one binary value written over many continuation lines.
std::string long_hex_store() {
  std::string text = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bench]\n\"Blob\"=hex:";
  for (size_t i = 0; text.size() < kTarget; ++i) {
    char item[4];
    std::snprintf(item, sizeof item, "%02x", static_cast<unsigned>(i * 7 & 0xFF));
    if (i) text += (i % 25 == 0) ? ",\\\n  " : ",";
    text += item;
  }
  return text + "\n";
}

// Branches of keys nested 512 deep (the root key counts), long names, a value at the bottom:
// each branch is written as its deepest section alone, as a hand-made file may be.
std::string deep_store() {
  std::string text = kHeader;
  for (int branch = 0; text.size() < kTarget; ++branch) {
    std::string path = "HKEY_LOCAL_MACHINE\\Branch" + std::to_string(branch);
    for (int level = 2; level < 512; ++level) path += "\\" + std::string(240, static_cast<char>('a' + level % 26));
    text += "[" + path + "]\n\"Depth\"=dword:00000200\n\n";
  }
  return text;
}

std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// Armbands of the four kinds (g_devices of them), each with its port, listed under its service.
std::string devices_store() {
  const std::string cs = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet";
  std::string text = kHeader, usbser, ftdibus, ftser;
  int nusbser = 0, nftdi = 0;
  for (int i = 0; i < g_devices; ++i) {
    const int port = 100 + i;
    char id[96];
    if (i % 2 == 0) {
      std::snprintf(id, sizeof id, "USB\\Vid_f3d1&Pid_%04x\\S%d", i % 4 == 0 ? 0x11 : 0x10, i);
      text += cs + "\\Enum\\" + id + "]\n; access: system\n\"Service\"=\"usbser\"\n\"Class\"=\"Ports\"\n\n";
      text += cs + "\\Enum\\" + id + "\\Device Parameters]\n\"PortName\"=\"COM" + std::to_string(port) + "\"\n\n";
      usbser += "\"" + std::to_string(nusbser++) + "\"=\"" + escaped(id) + "\"\n";
    } else {
      char usb[96], bus[96];
      const int pid = i % 4 == 1 ? 5 : 7;
      std::snprintf(usb, sizeof usb, "USB\\Vid_f3d1&Pid_%04x\\F%d", pid, i);
      std::snprintf(bus, sizeof bus, "FTDIBUS\\VID_F3D1+PID_%04X+F%dA\\0000", pid, i);
      text += cs + "\\Enum\\" + usb + "]\n; access: system\n\"Service\"=\"FTDIBUS\"\n\"Class\"=\"USB\"\n\n";
      text += cs + "\\Enum\\" + bus + "]\n; access: system\n\"Service\"=\"FTSER2K\"\n\"Class\"=\"Ports\"\n\n";
      text += cs + "\\Enum\\" + bus + "\\Device Parameters]\n\"PortName\"=\"COM" + std::to_string(port) + "\"\n\n";
      ftdibus += "\"" + std::to_string(nftdi) + "\"=\"" + escaped(usb) + "\"\n";
      ftser += "\"" + std::to_string(nftdi++) + "\"=\"" + escaped(bus) + "\"\n";
    }
  }
  text += cs + "\\Services\\usbser\\Enum]\n" + usbser + "\"Count\"=dword:" + std::to_string(nusbser) + "\n\n";
  text += cs + "\\Services\\FTDIBUS\\Enum]\n" + ftdibus + "\"Count\"=dword:" + std::to_string(nftdi) + "\n\n";
  text += cs + "\\Services\\FTSER2K\\Enum]\n" + ftser + "\"Count\"=dword:" + std::to_string(nftdi) + "\n\n";
  return text;
}

// Wall-clock seconds since `start`, and the processor seconds of this process beside them
// (steadier than the wall clock on a busy machine).
struct Clock {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = cpu_seconds();
  static double cpu_seconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  std::string since() const {
    char text[64];
    std::snprintf(text, sizeof text, "%7.3f s (cpu %.3f s)",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(), cpu_seconds() - cpu);
    return text;
  }
};

// ---------------------------------------------------------------------------------------
// One operation, in the child process: prints its seconds (and what it found).

int run_operation(const std::string& operation, const std::string& root) {
  if (const char* devices = std::getenv("NV_BENCH_DEVICES")) g_devices = std::atoi(devices);
  const std::string path = root + "/registry.reg";
  ::setenv("NORVALE_SYSTEM_ROOT", root.c_str(), 1);
  ::setenv("TMPDIR", root.c_str(), 1);
  Clock start;
  if (operation == "read") {
    auto reg = nv::platform::open_file_registry(path);
    std::shared_ptr<const nv::platform::RegKey> tree;
    uint32_t rc = reg->snapshot(tree);
    std::printf("%s rc=%u\n", start.since().c_str(), rc);
    return 0;
  }
  if (operation == "change") {
    auto reg = nv::platform::open_file_registry(path);
    uint32_t rc = nv::platform::reg_set_value(*reg, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Changed", "n",
                                              nv::platform::RegValue::dword(1));
    const std::string took = start.since();
    struct stat st {};
    ::stat(path.c_str(), &st);
    std::printf("%s rc=%u written=%lld\n", took.c_str(), rc, static_cast<long long>(st.st_size));
    return 0;
  }
  nv::platform::DynamicLibrary lib;
  if (!lib.load(NV_BIN_DIR "/qlusb5.so")) {
    std::printf("cannot load qlusb5.so: %s\n", lib.error_text().c_str());
    return 1;
  }
  auto count_fn = lib.function<decltype(&GetArmbandCount)>("GetArmbandCount");
  auto ports_fn = lib.function<decltype(&GetArmbandPorts)>("GetArmbandPorts");
  auto type_fn = lib.function<decltype(&GetPortType)>("GetPortType");
  start = Clock();
  if (operation == "GetArmbandCount") {
    int32_t count = count_fn(30);
    std::printf("%s count=%d\n", start.since().c_str(), count);
  } else if (operation == "GetArmbandPorts") {
    std::vector<uint32_t> ports(g_devices);
    uint32_t count = g_devices;
    int32_t rc = ports_fn(30, ports.data(), &count);
    std::printf("%s rc=%d ports=%u\n", start.since().c_str(), rc, count);
  } else if (operation == "GetPortType") {
    int32_t type = type_fn(100 + g_devices - 1);  // the last port listed
    std::printf("%s type=%d\n", start.since().c_str(), type);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// The parent: one child per figure.

struct Figure {
  bool finished = false;
  std::string output;
  double peak_mb = 0;
};

Figure measure(const std::string& operation, const std::string& root, unsigned limit) {
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::alarm(limit);
    ::execl("/proc/self/exe", "bench_registry", "--run", operation.c_str(), root.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  Figure figure;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) figure.output.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  figure.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  figure.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  while (!figure.output.empty() && figure.output.back() == '\n') figure.output.pop_back();
  if (WIFSIGNALED(status)) {
    figure.output = WTERMSIG(status) == SIGALRM ? "over " + std::to_string(limit) + " s"
                                                : std::string("killed by ") + ::strsignal(WTERMSIG(status));
  }
  return figure;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--run") == 0) return run_operation(argv[2], argv[3]);
  unsigned limit = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--limit") == 0) limit = static_cast<unsigned>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--devices") == 0) g_devices = std::atoi(argv[i + 1]);
  }
  ::setenv("NV_BENCH_DEVICES", std::to_string(g_devices).c_str(), 1);  // for the children
  const std::string armbands = std::to_string(g_devices) + " armbands";

  struct Store {
    const char* name;
    std::string (*make)();
    std::vector<const char*> operations;
  } stores[] = {
      {"long hex value", long_hex_store, {"read", "change"}},
      {"nested 512 deep", deep_store, {"read", "change"}},
      {armbands.c_str(), devices_store, {"read", "change", "GetArmbandCount", "GetArmbandPorts", "GetPortType"}},
  };
  std::printf("%-16s %-16s %8s  %s\n", "store", "operation", "peak MB", "time and result");
  for (const Store& store : stores) {
    std::string pattern = (std::filesystem::temp_directory_path() / "nvbench-registry-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const std::string root = pattern;
    const std::string text = store.make();
    for (const char* operation : store.operations) {
      // Each operation starts from the same file.
      std::ofstream(root + "/registry.reg", std::ios::binary | std::ios::trunc) << text;
      Figure f = measure(operation, root, limit);
      std::printf("%-16s %-16s %8.1f  %s  (file %zu bytes)\n", store.name, operation, f.peak_mb, f.output.c_str(),
                  text.size());
      std::fflush(stdout);
    }
    std::filesystem::remove_all(root);
  }
  return 0;
}
