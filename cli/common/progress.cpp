/*
 * Forwards library progress to the current Progress object. Each constructor makes itself current
 * and remembers the previous one, and the destructor restores it, so Progress objects must end in
 * reverse order of creation. The object clamps and rescales each percent into its range, then
 * draws it in its style.
 */
#include "norvale/cli/progress.h"

#include <cstdio>

#include "norvale/platform/console.h"

namespace nv::cli {
namespace {
Progress* g_current = nullptr;
constexpr int kBarWidth = 40;
}  // namespace

Progress::Style Progress::style_for(const Output& out, bool lines_elsewhere) {
  if (out.json()) return Style::Objects;
  if (out.quiet()) return Style::None;
  // JSON mode is checked before quiet, so it gets progress objects even under --quiet.
  if (nv::platform::is_terminal(nv::platform::ConsoleStream::Error)) return Style::Bar;
  return lines_elsewhere ? Style::Lines : Style::None;
}

Progress::Progress(Output& out, Style style) : out_(out), style_(style), previous_(g_current) { g_current = this; }

Progress::~Progress() {
  end_line();
  g_current = previous_;
}

void Progress::set_range(int32_t low, int32_t high) {
  low_ = low;
  high_ = high;
}

void Progress::update(bool done, int32_t percent, const std::string& text) {
  percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  // The end of one part of a whole is not the end.
  done = done && high_ >= 100;
  // With low 50 and high 100, a library 40 becomes 50 + 50*40/100 = 70, and the bar fills
  // 70*40/100 = 28 of its 40 cells.
  percent = low_ + (high_ - low_) * percent / 100;
  const std::string label = text.empty() ? last_text_ : text;
  // Bar redraws on every call, while Lines and Objects print only when the percent or label
  // changed, or the end arrived.
  const bool changed = percent != last_percent_ || label != last_text_ || done;
  switch (style_) {
    case Style::None: break;
    case Style::Bar: {
      const int filled = percent * kBarWidth / 100;
      std::fprintf(stderr, "\r[%s%s] %3d%% %-24.24s", std::string(static_cast<size_t>(filled), '#').c_str(),
                   std::string(static_cast<size_t>(kBarWidth - filled), ' ').c_str(), static_cast<int>(percent),
                   label.c_str());
      drawn_ = true;
      if (done) {
        std::fputc('\n', stderr);
        drawn_ = false;
      }
      std::fflush(stderr);
      break;
    }
    case Style::Lines:
      if (changed) {
        std::fprintf(stderr, "progress: %3d%% %s%s\n", static_cast<int>(percent), label.c_str(),
                     done ? " (done)" : "");
        std::fflush(stderr);
      }
      break;
    case Style::Objects:
      if (changed) out_.emit({{"event", "progress"}, {"percent", percent}, {"text", label}, {"done", done}});
      break;
  }
  last_percent_ = percent;
  last_text_ = label;
}

void Progress::end_line() {
  if (drawn_) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  drawn_ = false;
  last_percent_ = -1;
  last_text_.clear();
  low_ = 0, high_ = 100;
}

int Progress::callback(int32_t done, int32_t percent, const char* text, int32_t) {
  // With no current Progress the report is dropped; the reserved argument is ignored and 0 is
  // always returned.
  if (g_current) g_current->update(done != 0, percent, text ? text : "");
  return 0;
}

}  // namespace nv::cli
