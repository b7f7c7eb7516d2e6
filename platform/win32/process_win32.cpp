// Child processes on Windows: CreateProcess with its standard output and error on pipes,
// each pipe drained by a thread of ours (the system has no poll over pipes), what they read
// handed to the caller's thread.
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "norvale/platform/process.h"
#include "wide.h"

namespace nv::platform {

struct ChildProcess::SystemParts {
  win32::Handle process;
  std::thread readers[2];
  std::mutex mutex;
  std::condition_variable arrived;
  std::string chunks[2];
  bool ended[2] = {false, false};

  ~SystemParts() {
    for (std::thread& t : readers)
      if (t.joinable()) t.join();
  }
  // Until every writer is gone, or the child ended and its output is drained: a process it
  // started in turn (the system's desktop process, say) may hold the pipe open for good.
  void read(int stream, HANDLE pipe, HANDLE child) {
    char buffer[4096];
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
      if (available == 0) {
        if (::WaitForSingleObject(child, 10) != WAIT_OBJECT_0) continue;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
      }
      DWORD got = 0;
      if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) break;
      std::lock_guard<std::mutex> lock(mutex);
      chunks[stream].append(buffer, got);
      arrived.notify_one();
    }
    ::CloseHandle(pipe);
    std::lock_guard<std::mutex> lock(mutex);
    ended[stream] = true;
    arrived.notify_one();
  }
};

namespace {

// One argument as the C runtime's parser reads it back: quoted when it holds a space, tab
// or quote, with backslashes doubled only before a quote.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Children take their ends of the pipes by inheritance: while one is being made, no other
// may inherit them.
std::mutex g_start_mutex;

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, std::string& reason) {
  if (argv.empty()) {
    reason = "no program named";
    return nullptr;
  }
  std::wstring command;
  for (const std::string& a : argv) command += (command.empty() ? L"" : L" ") + quoted(win32::wide(a));
  std::lock_guard<std::mutex> starting(g_start_mutex);
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE reads[2] = {nullptr, nullptr}, writes[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (!::CreatePipe(&reads[i], &writes[i], &inherited, 0) || !::SetHandleInformation(reads[i], HANDLE_FLAG_INHERIT, 0)) {
      reason = win32::system_message(::GetLastError());
      for (HANDLE h : {reads[0], writes[0], reads[1], writes[1]})
        if (h) ::CloseHandle(h);
      return nullptr;
    }
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writes[0];
  startup.hStdError = writes[1];
  PROCESS_INFORMATION info{};
  const std::wstring program = win32::wide(argv[0]);
  // A group of its own, so that a break can be sent to it alone.
  BOOL made = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                               nullptr, nullptr, &startup, &info);
  DWORD code = made ? 0 : ::GetLastError();
  ::CloseHandle(writes[0]);
  ::CloseHandle(writes[1]);
  if (!made) {
    reason = argv[0] + ": " + win32::system_message(code);
    ::CloseHandle(reads[0]);
    ::CloseHandle(reads[1]);
    return nullptr;
  }
  ::CloseHandle(info.hThread);
  std::unique_ptr<ChildProcess> child(new ChildProcess);
  child->system_ = std::make_unique<SystemParts>();
  SystemParts& parts = *child->system_;
  parts.process.reset(info.hProcess);
  for (int i = 0; i < 2; ++i) parts.readers[i] = std::thread(&SystemParts::read, &parts, i, reads[i], info.hProcess);
  child->pid_ = static_cast<int>(info.dwProcessId);
  child->out_ = 1;
  child->err_ = 2;
  return child;
}

ChildProcess::~ChildProcess() {
  if (system_ && status_ < 0) {
    ::TerminateProcess(system_->process.get(), 1);
    wait();
  }
}

bool ChildProcess::pump() {
  if (out_ < 0 && err_ < 0) return false;
  SystemParts& parts = *system_;
  std::unique_lock<std::mutex> lock(parts.mutex);
  parts.arrived.wait(lock, [&] {
    return !parts.chunks[0].empty() || !parts.chunks[1].empty() || (parts.ended[0] && out_ >= 0) ||
           (parts.ended[1] && err_ >= 0);
  });
  pending_ += parts.chunks[0];
  error_ += parts.chunks[1];
  parts.chunks[0].clear();
  parts.chunks[1].clear();
  if (parts.ended[0]) out_ = -1;
  if (parts.ended[1]) err_ = -1;
  return true;
}

int ChildProcess::wait() {
  while (pump()) {
  }
  if (status_ >= 0 || !system_) return status_;
  ::WaitForSingleObject(system_->process.get(), INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(system_->process.get(), &code);
  status_ = static_cast<int>(code);
  return status_;
}

void ChildProcess::interrupt() {
  if (system_ && status_ < 0) ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_));
}

}  // namespace nv::platform
