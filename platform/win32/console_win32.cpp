// The console on Windows: key presses from the console's input records, terminals told
// by their console mode, the standard output set aside through the C library's handles.
#include <windows.h>
#include <io.h>

#include <cstdio>

#include "norvale/platform/console.h"

namespace nv::platform {
namespace {

HANDLE standard(ConsoleStream stream) {
  switch (stream) {
    case ConsoleStream::Input: return ::GetStdHandle(STD_INPUT_HANDLE);
    case ConsoleStream::Output: return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case ConsoleStream::Error: return ::GetStdHandle(STD_ERROR_HANDLE);
  }
  return nullptr;
}

}  // namespace

bool console_key_pressed() {
  HANDLE input = standard(ConsoleStream::Input);
  if (!is_terminal(ConsoleStream::Input)) return false;
  // Other records (mouse, focus, key releases) are taken and passed over.
  for (;;) {
    DWORD waiting = 0;
    if (!::GetNumberOfConsoleInputEvents(input, &waiting) || waiting == 0) return false;
    INPUT_RECORD record{};
    DWORD read = 0;
    if (!::ReadConsoleInputW(input, &record, 1, &read) || read == 0) return false;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return true;
  }
}

bool is_terminal(ConsoleStream stream) {
  HANDLE h = standard(stream);
  DWORD mode = 0;
  return h && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
}

StdoutToStderr::StdoutToStderr() {
  std::fflush(stdout);
  saved_ = ::_dup(1);
  if (saved_ >= 0) ::_dup2(2, 1);
}

std::FILE* StdoutToStderr::original() {
  if (saved_ < 0) return stdout;
  if (!original_) {
    int fd = ::_dup(saved_);
    if (fd >= 0) original_ = ::_fdopen(fd, "w");
    if (!original_ && fd >= 0) ::_close(fd);
  }
  return original_ ? original_ : stdout;
}

StdoutToStderr::~StdoutToStderr() {
  if (original_) std::fclose(original_);
  if (saved_ < 0) return;
  std::fflush(stdout);
  ::_dup2(saved_, 1);
  ::_close(saved_);
}

}  // namespace nv::platform
