// Command line of armband-sim.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "norvale/sim/faults.h"
#include "norvale/sim/virtual_armband.h"

namespace nv::sim {

struct CliOptions {
  ArmbandOptions armband;
  int port = 0;
  std::string device_dir;
  bool pace = false;
  std::optional<uint32_t> storage_bytes;  // what the armband has recorded; default: the model's
  std::vector<Fault> faults;
  std::vector<BootFault> boot_faults;
  std::string transcript_path;
  std::optional<double> seconds;
  bool quiet = false;
  bool background = false;  // serve in the background once the port is there
  bool help = false;
};

// false with a message naming the bad option.
bool parse_cli(int argc, const char* const* argv, CliOptions* options, std::string* error);

std::string cli_usage();

}  // namespace nv::sim
