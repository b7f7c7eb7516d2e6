// Typed command lines on Windows. The console edits a line and recalls earlier ones itself
// (arrows, F7) while it reads in its line mode, so nothing of ours edits; that history
// lasts only for the console's life, so the history file is not used.
#include "../common/plain_line.h"
#include "norvale/platform/console.h"
#include "norvale/platform/line_input.h"

namespace nv::platform {

LineInput::LineInput(std::string prompt, std::string history_file)
    : prompt_(std::move(prompt)), history_file_(std::move(history_file)),
      interactive_(is_terminal(ConsoleStream::Input)) {}

LineInput::~LineInput() = default;

std::optional<std::string> LineInput::read() { return read_plain_line(prompt_, interactive_); }

}  // namespace nv::platform
