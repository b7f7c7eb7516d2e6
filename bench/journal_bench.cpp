// What keeping the upgrade journal costs a run: the text written and read back, and one
// whole replacement of the file (new file, sync, rename), which a run does once before
// "file init" and again at each later step.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "journal_samples.h"
#include "norvale/wizard/journal.h"

namespace {

using nv::wizard::Journal;

// A journal as a VX31 leaves it: 19 transient lines, full messages and reminders.
Journal typical() {
  Journal j = nv::wizard::test::plain_journal();
  j.settings.transient.clear();
  for (int i = 0; i < 19; ++i) j.settings.transient.push_back("transient set " + std::to_string(i) + " 1000 600");
  j.settings.messages[2] = "Burn more";
  j.settings.reminders[3] = "Water";
  return j;
}

void JournalFormatAndParse(benchmark::State& state) {
  const Journal j = typical();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = nv::wizard::format_journal(j);
    Journal back;
    std::string reason;
    benchmark::DoNotOptimize(nv::wizard::parse_journal(text, back, reason));
    bytes += text.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(JournalFormatAndParse);

void JournalWriteWhole(benchmark::State& state) {
  char folder[] = "/var/tmp/nv-journal-bench.XXXXXX";  // a disk, not memory, where there is one
  if (!::mkdtemp(folder)) {
    state.SkipWithError("cannot create a folder");
    return;
  }
  nv::wizard::JournalStore store(std::string(folder) + "/norvale");
  Journal j = typical();
  std::string reason;
  for (auto _ : state) {
    if (!store.write(j, reason)) state.SkipWithError(reason.c_str());
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(JournalWriteWhole)->Unit(benchmark::kMillisecond);

}  // namespace
