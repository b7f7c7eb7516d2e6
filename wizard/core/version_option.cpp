/*
 * Looks through the command-line arguments for a version switch, in any letter case and with one
 * optional leading slash or dash, and takes the trimmed text after its first colon as the output
 * path.
 */
#include "norvale/wizard/version_option.h"

#include <cctype>

namespace nv::wizard {

VersionOption parse_version_option(const std::vector<std::string>& args) {
  VersionOption option;
  for (std::string arg : args) {
    if (!arg.empty() && (arg[0] == '/' || arg[0] == '-')) arg.erase(0, 1);
    if (arg.size() < 7) continue;
    bool match = true;
    // This only checks the first seven characters, so "-VERSIONX:out.txt" also counts.
    for (size_t i = 0; i < 7; ++i)
      if (std::tolower(static_cast<unsigned char>(arg[i])) != "version"[i]) match = false;
    if (!match) continue;
    option.present = true;
    size_t colon = arg.find(':');
    if (colon != std::string::npos && colon + 1 < arg.size()) {
      std::string path = arg.substr(colon + 1);
      size_t b = path.find_first_not_of(" \t\r\n");
      size_t e = path.find_last_not_of(" \t\r\n");
      // Text that is all blanks gives an empty path. A later switch with no text after its colon
      // keeps the earlier path.
      option.output_path = b == std::string::npos ? std::string() : path.substr(b, e - b + 1);
    }
  }
  return option;
}

}  // namespace nv::wizard
