/*
 * Reads lines from the user. When libedit is built in and stdin is a terminal, lines get editing
 * and history; otherwise they come through read_plain_line. History is loaded from history_file_
 * on construction and saved there on destruction, capped at kHistoryLines entries.
 */
#include "norvale/platform/line_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "../common/plain_line.h"

#ifdef NORVALE_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

namespace nv::platform {
namespace {
constexpr int kHistoryLines = 500;
}

LineInput::LineInput(std::string prompt, std::string history_file)
    : prompt_(std::move(prompt)), history_file_(std::move(history_file)), interactive_(isatty(STDIN_FILENO) == 1) {
#ifdef NORVALE_HAVE_LIBEDIT
  editing_ = interactive_;
  if (editing_) {
    using_history();
    stifle_history(kHistoryLines);
    // The result is ignored, so a missing or unreadable file starts an empty history.
    if (!history_file_.empty()) read_history(history_file_.c_str());
  }
#endif
}

LineInput::~LineInput() {
#ifdef NORVALE_HAVE_LIBEDIT
  if (editing_ && !history_file_.empty()) {
    // The history may hold what was said to an armband: the user's alone.
    int fd = ::open(history_file_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      write_history(history_file_.c_str());
    }
  }
#endif
}

std::optional<std::string> LineInput::read() {
#ifdef NORVALE_HAVE_LIBEDIT
  if (editing_) {
    char* text = readline(prompt_.c_str());
    // Null means end of input, for example Ctrl-D.
    if (!text) return std::nullopt;
    std::string line = text;
    std::free(text);
    // Empty lines are returned but not kept in history.
    if (!line.empty()) add_history(line.c_str());
    return line;
  }
#endif
  return read_plain_line(prompt_, interactive_);
}

}  // namespace nv::platform
