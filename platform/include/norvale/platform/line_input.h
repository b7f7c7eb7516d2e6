// Command lines typed by a person, or read from a pipe or file. On a terminal each line
// can be edited and earlier lines recalled (up and down arrows), and the history is kept
// in a file between runs; from anything else lines are read as they are.
#pragma once
#include <optional>
#include <string>

namespace nv::platform {

class LineInput {
 public:
  // `history_file`: where the history lives between runs (mode 0600), empty for none.
  LineInput(std::string prompt, std::string history_file);
  ~LineInput();  // saves the history
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  // True when a person types the lines (the input is a terminal).
  bool interactive() const { return interactive_; }
  // The next line without its end; nothing at the end of the input (Ctrl-D).
  std::optional<std::string> read();

 private:
  std::string prompt_;
  std::string history_file_;
  bool interactive_;
  bool editing_ = false;
};

}  // namespace nv::platform
