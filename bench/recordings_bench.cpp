// Decode and export of an 8 MB stored recording into each form:
//   bench_recordings [text|edf|sqlite|csv|all]
// prints, per form, the MB/s of stream (best of three runs, by the clock and by the
// process's processor time) and the peak memory of the process over what it had before
// the stream was made, as a multiple of the stream.
// Each form runs in a process of its own (all re-runs this program once per form), so
// that one form's peak does not hide another's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "norvale/recordings/conversion.h"
#include "norvale/recordings/csv_export.h"
#include "norvale/recordings/edf_export.h"
#include "norvale/recordings/sqlite_archive.h"
#include "norvale/sim/storage_generator.h"
#include "norvale/stored/stored_export.h"

namespace {

namespace fs = std::filesystem;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int run(const std::string& form) {
  const long before = peak_kib();
  const size_t size = size_t{8} << 20;
  // Sessions of about an hour, as a day's recording would hold them.
  const auto stream = nv::sim::generate_storage({.size = size, .seed = 5, .serial = 3100788, .session_bytes = 200000});
  const fs::path folder = fs::temp_directory_path() / ("nv-bench-recordings-" + std::to_string(getpid()));
  double best = 1e9, best_cpu = 1e9;
  size_t sessions = 0;
  for (int i = 0; i < 3; ++i) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    if (form == "text") {
      std::string text;
      sessions = nv::stored::export_text(stream.data(), stream.size(), text, {}).sessions;
    } else {
      nv::recordings::EdfExporter edf(folder / "edf");
      nv::recordings::CsvExporter csv(folder / "csv");
      nv::recordings::SqliteArchive archive((folder / "archive.db").string());
      nv::recordings::Exporter* e = form == "edf" ? static_cast<nv::recordings::Exporter*>(&edf)
                                    : form == "csv" ? static_cast<nv::recordings::Exporter*>(&csv)
                                                    : &archive;
      nv::recordings::RecordingInfo info;
      info.image = stream.data();
      info.image_size = stream.size();
      auto outcome = nv::recordings::export_image(info, {e});
      if (!outcome.ok) {
        std::fprintf(stderr, "%s failed: %s\n", form.c_str(), e->error().c_str());
        return 1;
      }
      sessions = outcome.decode.sessions;
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    best_cpu = std::min(best_cpu, cpu_seconds() - cpu_start);
  }
  fs::remove_all(folder);
  const double peak = static_cast<double>(peak_kib() - before) * 1024.0;
  // The machine may be shared: the rate by the process's own processor time is given too.
  std::printf("%-6s %6.1f MB/s of stream (%6.1f MB/s by processor time)  peak memory %4.2f x the stream  (%zu sessions)\n",
              form.c_str(), static_cast<double>(size) / 1e6 / best, static_cast<double>(size) / 1e6 / best_cpu,
              peak / static_cast<double>(size), sessions);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string form = argc > 1 ? argv[1] : "all";
  if (form != "all") return run(form);
  int failed = 0;
  for (const char* f : {"text", "edf", "sqlite", "csv"}) {
    pid_t child = fork();
    if (child == 0) {
      int r = run(f);
      std::fflush(stdout);
      _exit(r);
    }
    int status = 0;
    waitpid(child, &status, 0);
    failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  return failed ? 1 : 0;
}
