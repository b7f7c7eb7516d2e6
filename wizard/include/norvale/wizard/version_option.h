// bandwizard's "version" option, read the same with a window or without one.
#pragma once
#include <string>
#include <vector>

namespace nv::wizard {

// The "version" option: any parameter that, after a leading '/' or '-', begins with
// "version" in any case. Text after the first ':' (trimmed) is the output path.
struct VersionOption {
  bool present = false;
  std::string output_path;
};
VersionOption parse_version_option(const std::vector<std::string>& args);

}  // namespace nv::wizard
