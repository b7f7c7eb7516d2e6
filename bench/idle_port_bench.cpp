// CPU time the library spends while a port is open and nothing arrives: the reader
// thread must wait on the port, not spin. Prints the figure for a 10 s idle period.
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "norvale/serial/library.h"

namespace {
// Adds user and system time for the whole process, so the library's reader thread is included.
// Microseconds are summed before dividing, so a total over one million still comes out right.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  int master = -1, slave = -1;
  char name[256];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  auto dir = std::filesystem::temp_directory_path() / ("nv-idle-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The port opened below as COM3 is reached through this link in NORVALE_DEVICE_DIR, which points
  // at the pseudo-terminal's slave side.
  std::filesystem::create_symlink(name, dir / "com3");
  setenv("NORVALE_DEVICE_DIR", dir.c_str(), 1);

  nv::serial::ProtocolLibrary lib(nv::serial::traits_for(26));
  if (!lib.open_port("COM3", 14, 0xFFFFFFFF, 0, 921600)) {
    std::fprintf(stderr, "cannot open the pseudo-terminal\n");
    return 1;
  }
  // Timing starts after open_port, so the cost of opening is left out. The main thread only
  // sleeps, so any CPU counted comes from the library.
  double before = cpu_seconds();
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double used = cpu_seconds() - before;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  lib.close_port();
  std::filesystem::remove_all(dir);
  // The master stays open until after close_port, so the port sees no data and no hang-up while it
  // is measured.
  close(master);
  close(slave);
  // For example, 0.01 s of CPU over 10 s of wall time prints as 0.100% of one core.
  std::printf("idle open port: %.1f s wall, %.4f s CPU (%.3f%% of one core)\n", wall, used, 100.0 * used / wall);
  return 0;
}
