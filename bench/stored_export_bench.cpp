// Decode and export of a 3 MB stored recording: throughput, and the peak memory beside
// the stream and its text (which the caller owns).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <vector>

#include "norvale/sim/storage_generator.h"
#include "norvale/stored/stored_export.h"

namespace {

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ExportThreeMegabytes(benchmark::State& state) {
  const std::vector<uint8_t> storage = nv::sim::generate_storage({.size = size_t{3} << 20, .seed = 11});
  std::vector<char> out(size_t{29360128});
  size_t text = 0;
  long before = peak_kib();
  for (auto _ : state) {
    size_t used = 0;
    auto outcome = nv::stored::export_stored(storage.data(), storage.size(), out.data(), out.size(), &used, {});
    benchmark::DoNotOptimize(outcome);
    text = used;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * storage.size()));
  state.counters["text_MB"] = static_cast<double>(text) / 1e6;
  state.counters["stream_MB"] = static_cast<double>(storage.size()) / 1e6;
  // The reply buffer is touched only as far as the text reaches; the rest of the growth
  // is the exporter's own.
  state.counters["peak_growth_MB"] = static_cast<double>(peak_kib() - before) / 1024.0;
}
BENCHMARK(BM_ExportThreeMegabytes)->Unit(benchmark::kMillisecond);

}  // namespace
