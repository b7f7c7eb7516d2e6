// A protocol library under test with its console captured and a scripted armband on
// COM5.
#pragma once
#include <string>

#include "console_capture.h"
#include "norvale/serial/library.h"
#include "scripted_armband.h"

namespace nv::test {

struct LibraryBench {
  explicit LibraryBench(int generation = 26) : lib(nv::serial::traits_for(generation), console.console()) {
    lib.set_exit_process([this](int code) { exit_code = code; });
  }
  // Runs a line through SendCommand; the reply text, or "<result>" for a failure.
  std::string send(const std::string& line, int32_t* result = nullptr) {
    std::string out(4096, '\0');
    int32_t r = result_code(lib.send_command("COM5", 14, 0xFFFFFFFF, 0, nullptr, line.c_str(), out.data(), 4000));
    if (result) *result = r;
    return r >= 0 ? std::string(out.c_str()) : "<" + std::to_string(r) + ">";
  }

  ScriptedArmband armband;
  CapturedConsole console;
  nv::serial::ProtocolLibrary lib;
  int exit_code = -1000;  // what "onerror"/"ontimeout" asked for
};

}  // namespace nv::test
