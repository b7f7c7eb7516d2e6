// nvcmd: sends text commands to an armband through a protocol library, loaded by file
// name as every host program does, and prints the replies.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "norvale/armband.h"
#include "norvale/platform/dynlib.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/serial_port.h"

namespace {

constexpr const char* kUsage =
    "usage: nvcmd [options] [command ...]\n"
    "Sends each command line to the armband and prints its reply. Without commands,\n"
    "reads command lines from standard input (one per line).\n"
    "\n"
    "options:\n"
    "  --library NAME   protocol library to load (default qlserial26.dll)\n"
    "  --port NAME      the armband's port (default COM7)\n"
    "  --host ADDR      this host's packet address (default 14)\n"
    "  --armband ADDR   the armband's packet address (default 0xFFFFFFFF)\n"
    "  --radio          use radio mode instead of the cradle\n"
    "  --list           send all commands as one list over one opening of the port\n"
    "  --help           show this text\n";

struct Options {
  std::string library = "qlserial26.dll";
  std::string port = "COM7";
  uint32_t host = 14;
  uint32_t armband = 0xFFFFFFFF;
  int32_t medium = 0;
  bool list = false;
  std::vector<std::string> commands;
};

const char* describe(int32_t result) {
  switch (result) {
    case -1: return "the command failed";
    case -2: return "the port could not be opened";
    case -4: return "the reply did not fit";
    default: return "unexpected result";
  }
}

// The result in words; for a port that would not open, also why and what to do (the
// library leaves the reason as the platform's last error, which this program shares).
std::string explain(int32_t result, const std::string& port) {
  std::string text = std::string(describe(result)) + " (" + std::to_string(result) + ")";
  if (result == -2) text += ": " + nv::platform::explain_open_failure(port);
  return text;
}

bool parse_number(const char* text, uint32_t& value) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 0);
  if (end == text || *end) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

int parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "nvcmd: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--library") {
      const char* v = value("--library");
      if (!v) return 2;
      o.library = v;
    } else if (a == "--port") {
      const char* v = value("--port");
      if (!v) return 2;
      o.port = v;
    } else if (a == "--host" || a == "--armband") {
      const char* v = value(a.c_str());
      if (!v) return 2;
      if (!parse_number(v, a == "--host" ? o.host : o.armband)) {
        std::fprintf(stderr, "nvcmd: %s takes a number, not '%s'\n", a.c_str(), v);
        return 2;
      }
    } else if (a == "--radio") {
      o.medium = 1;
    } else if (a == "--list") {
      o.list = true;
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "nvcmd: unknown option %s (see --help)\n", a.c_str());
      return 2;
    } else {
      o.commands.push_back(a);
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int r = parse(argc, argv, o); r >= 0) return r;

  nv::platform::DynamicLibrary lib;
  if (!lib.load(o.library)) {
    std::fprintf(stderr, "nvcmd: cannot load %s (error %u) %s\n", o.library.c_str(), nv::platform::last_error(),
                 lib.error_text().c_str());
    return 1;
  }
  auto send = lib.function<decltype(&SendCommand)>("SendCommand");
  auto send_list = lib.function<decltype(&SendCommands)>("SendCommands");
  if (!send || !send_list) {
    std::fprintf(stderr, "nvcmd: %s has no SendCommand/SendCommands entry point\n", o.library.c_str());
    return 1;
  }

  std::vector<char> out(1 << 20);
  auto run_one = [&](const std::string& command) {
    int32_t r = send(o.port.c_str(), o.host, o.armband, o.medium, nullptr, command.c_str(), out.data(),
                     static_cast<uint32_t>(out.size() - 1));
    std::fflush(stdout);  // the library's own console lines come first
    if (r >= 0) std::fputs(out.data(), stdout);
    else std::printf("nvcmd: %s\n", explain(r, o.port).c_str());
    std::fflush(stdout);
    return r >= 0;
  };

  if (o.commands.empty()) {
    const bool interactive = isatty(STDIN_FILENO);
    std::string line;
    while (true) {
      if (interactive) {
        std::fputs("> ", stdout);
        std::fflush(stdout);
      }
      if (!std::getline(std::cin, line)) break;
      if (line.empty()) continue;
      if (interactive) run_one(line);
      else o.commands.push_back(line);
    }
    if (interactive) return 0;
  }

  int failures = 0;
  if (o.list) {
    CommandList list{nullptr, 0, 0, nullptr, 0};
    std::vector<CommandListEntry> entries(o.commands.size());
    for (size_t i = 0; i < o.commands.size(); ++i)
      entries[i] = CommandListEntry{strdup(o.commands[i].c_str()), nullptr, 0, CL_CONTINUE_ON_ERROR, 0, 0};
    list.entries = entries.data();
    list.count = list.capacity = static_cast<int32_t>(entries.size());
    int32_t r = send_list(o.port.c_str(), o.host, o.armband, o.medium, nullptr, &list);
    // Statuses mean something only for a list that was worked through (fully or up to a
    // stopping entry); a port that did not open ran nothing.
    const bool ran = r >= 0 || r == -1;
    if (r < 0) {
      std::printf("nvcmd: the list failed: %s\n", explain(r, o.port).c_str());
      failures = 1;
    }
    for (auto& e : entries) {
      std::printf("> %s\n", e.command);
      if (!ran) {
        std::printf("nvcmd: not sent\n");
        ++failures;
      } else if (e.status == 0) {
        std::fputs(e.reply ? e.reply : "", stdout);
      } else {
        std::printf("nvcmd: %s (status %d)\n", e.status == -2 ? "skipped" : "failed", e.status);
        ++failures;
      }
      std::free(e.command);
      std::free(e.reply);
    }
    return failures ? 1 : 0;
  }

  for (const auto& command : o.commands) {
    std::printf("> %s\n", command.c_str());
    if (!run_one(command)) ++failures;
  }
  return failures ? 1 : 0;
}
