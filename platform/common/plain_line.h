// A command line read as it comes, with nothing of ours editing it (line_input.h).
#pragma once
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace nv::platform {

// The prompt goes first where a person types; a line's "\r\n" end counts as "\n".
inline std::optional<std::string> read_plain_line(const std::string& prompt, bool interactive) {
  if (interactive) {
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout);
  }
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace nv::platform
