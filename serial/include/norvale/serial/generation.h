// The three armband generations are one source. Everything that differs between them
// stands in this one table, in the order 24, 25, 26, so that a reader can hold the
// generations side by side; code asks the traits, never the generation number.
#pragma once
#include <cstdint>
#include <stdexcept>

#include "norvale/link/traits.h"

namespace nv::serial {

struct GenerationTraits {
  int generation;                  // 24, 25 or 26
  const char* module_name;         // the library's base name
  // the link: exchange attempts and receives, waking a quiet armband, thread failure text
  nv::link::LinkTraits link;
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
  // "calibrate clear"; the export's diagnostics section
  bool calibrate_clear;
  bool export_diagnostics;
  // retrieval: first requests sent again when nothing comes, and whether the block
  // requests tell about time limits, ids and re-requests on the console
  int retrieve_initial_retries;
  bool retrieve_chatty;
};

inline constexpr GenerationTraits kGenerations[] = {
    // gen  module       link: attempts receives wake  ms   thread err to stdout
    {24, "qlserial24", {3, 3, true, 2100, true},
     // rows code deepsleep text
     69, 115, "Deep Sleep Timeout: %d\r\n",
     /*spew*/ true, /*memory*/ false, /*scan*/ false, /*file texts*/ false, /*reports*/ false,
     /*calibrate clear*/ false, /*export diagnostics*/ false, /*initial retries*/ 5, /*chatty*/ false},
    {25, "qlserial25", {3, 3, true, 2100, false},
     70, 116, "Deepsleeptimeout: %d\r\n",
     false, true, false, true, true,
     true, true, 20, true},
    {26, "qlserial26", {1, 15, false, 0, false},
     79, 121, "Deep Sleep Timeout: %d\r\n",
     false, true, true, true, true,
     true, true, 20, true},
};

// The traits of a generation. Evaluated at compile time (as the libraries do), an unknown
// generation is a build error; at run time it throws.
constexpr const GenerationTraits& traits_for(int generation) {
  for (const auto& t : kGenerations)
    if (t.generation == generation) return t;
  throw std::invalid_argument("unknown armband generation");
}

}  // namespace nv::serial
