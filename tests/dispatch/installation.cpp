/*
 * Builds and reads the test installation folder. Installation owns a temporary folder and, while
 * it lives, points TMPDIR and NVTEST_CALL_LOG into it. add, remove and add_garbage reshape the
 * folder between calls into the libraries. log and take_calls read back what the libraries and
 * stubs wrote there. is_mapped and has_line are free helpers for checking what is loaded and what
 * was logged.
 */
#include "installation.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nvtest {
namespace fs = std::filesystem;

std::string deliverable(const std::string& file) { return std::string(NV_BIN_DIR) + "/" + file; }
std::string stub(const std::string& file) { return std::string(NVTEST_STUB_DIR) + "/" + file; }

// Initialisation follows the declaration order folder_, dir_, tmpdir_, call_log_. dir_ needs the
// folder's path, and both environment settings need dir_.
Installation::Installation()
    : dir_(folder_.path()),
      tmpdir_("TMPDIR", dir_.c_str()),
      call_log_("NVTEST_CALL_LOG", (dir_ + "/calls.txt").c_str()) {}

void Installation::add(const std::string& source, const std::string& name) {
  // Overwrites an existing file, so a library can be swapped for another between calls.
  fs::copy_file(source, path(name), fs::copy_options::overwrite_existing);
}

void Installation::remove(const std::string& name) {
  std::error_code ignored;
  // The error is ignored, so removing an absent file is harmless.
  fs::remove(path(name), ignored);
}

void Installation::add_garbage(const std::string& name) {
  std::ofstream(path(name)) << "this is no library\n";
}

std::vector<std::string> Installation::log(const std::string& name) const {
  std::ifstream in(path(name));
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Entries are "Thu Jun 09 19:23:39: message"; messages carry their own line ends.
  std::vector<std::string> messages;
  std::istringstream lines(all);
  // The time prefix is 21 characters ("Thu Jun 09 19:23:39: "). Lines no longer than that are kept
  // whole. A missing log gives an empty vector.
  for (std::string line; std::getline(lines, line);) messages.push_back(line.size() > 21 ? line.substr(21) : line);
  return messages;
}

std::vector<std::string> Installation::take_calls() {
  std::vector<std::string> calls;
  {
    std::ifstream in(path("calls.txt"));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
  }
  // Deleting the file makes the next call see only new notes. A missing file yields an empty
  // vector.
  fs::remove(path("calls.txt"));
  return calls;
}

bool is_mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) return true;
  return false;
}

bool has_line(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace nvtest
