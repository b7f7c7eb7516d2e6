// The three armband generations are one source. Everything that differs between them
// stands in this one table, in the order 24, 25, 26, so that a reader can hold the
// generations side by side; code asks the traits, never the generation number.
#pragma once
#include <cstdint>

namespace nv::serial {

struct GenerationTraits {
  int generation;                  // 24, 25 or 26
  const char* module_name;         // the library's base name
  // exchange: attempts (each with a new id) and failed receives allowed per attempt
  int exchange_attempts;
  int exchange_receives;
  // before a data packet, wake the armband (RTS pulse in cradle mode, calibrate packet in
  // radio mode) when it has been quiet for wake_after_ms
  bool wake_before_packet;
  uint32_t wake_after_ms;
  // parameter table: rows in use and the highest code with a text form
  int param_rows;
  uint16_t max_param_code;
  const char* deepsleep_format;    // "get deepsleeptimeout" reply
  // command table differences
  bool has_spew;                   // "spew", right after "remind"
  bool has_memory_commands;        // "byte", "word", "long"
  // "file": the scan function, and failure texts for init and clear
  bool file_scan;
  bool file_failure_texts;
  // trace of armband reports (SPEW, ECGSPEW); without them they trace as unknown codes
  bool traces_reports;
  // where "CreateThread(ThreadFunc) failed" is written
  bool thread_failure_to_stdout;
};

inline constexpr GenerationTraits kGenerations[] = {
    // gen  module        att rcv  wake  ms    rows code  deepsleep text
    {24, "qlserial24", 3, 3, true, 2100, 69, 115, "Deep Sleep Timeout: %d\r\n",
     /*spew*/ true, /*memory*/ false, /*scan*/ false, /*file texts*/ false, /*reports*/ false,
     /*thread err stdout*/ true},
    {25, "qlserial25", 3, 3, true, 2100, 70, 116, "Deepsleeptimeout: %d\r\n",
     false, true, false, true, true, false},
    {26, "qlserial26", 1, 15, false, 0, 79, 121, "Deep Sleep Timeout: %d\r\n",
     false, true, true, true, true, false},
};

constexpr const GenerationTraits& traits_for(int generation) {
  for (const auto& t : kGenerations)
    if (t.generation == generation) return t;
  return kGenerations[2];
}

}  // namespace nv::serial
