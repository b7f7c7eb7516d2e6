// A stand-in for qlcomm5, qlfirmware5 and qlusb5 inside the test process, for the worker
// and record tests that need scripted failures the real libraries cannot be made to give
// on demand. It answers with the reply texts of the protocol library and keeps the
// armband's settings, so that a write-back can be compared with what was read.
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "norvale/wizard/bindings.h"
#include "norvale/wizard/strings.h"

namespace nv::wizard::test {

// A state folder of its own (XDG_STATE_HOME, for the journals), set for the process from
// now on. All of them lie in one temporary folder that goes when the program ends.
class FreshStateFolder {
 public:
  FreshStateFolder() {
    static const std::string parent = [] {
      char folder[] = "/tmp/nvwizard-state.XXXXXX";
      std::string made = ::mkdtemp(folder) ? folder : "/tmp";
      static std::string keep = made;
      std::atexit([] { std::filesystem::remove_all(keep); });
      return made;
    }();
    static int count = 0;
    path_ = parent + "/" + std::to_string(++count);
    ::setenv("XDG_STATE_HOME", path_.c_str(), 1);
  }
  const std::string& path() const { return path_; }
  // Where the journals go ("<folder>/norvale/").
  std::string journal_folder() const { return path_ + "/norvale/"; }

 private:
  std::string path_;
};

struct FakeArmband {
  std::mutex mutex;
  // Identity and settings.
  std::string version = "11.00.07";
  std::optional<uint32_t> capabilities = 0x2A;  // messages, zone change, Bluetooth
  uint32_t battery = 80;
  uint32_t serial = 123456;
  uint32_t epoch = 1700000000;
  int32_t zone = -300;
  uint32_t zone_change_at = 1800000000;
  int32_t zone_after_change = -240;
  std::map<std::string, std::string> params = {{"welcomemsg", "Hi Ann"}, {"stepgoalmsg", "Walk more"},
                                               {"eegoalmsg", ""},        {"modgoalmsg", "Move"},
                                               {"viggoalmsg", "Go"}};
  std::vector<std::string> reminders = {"Pills", "", "Walk", "", "", "Sleep"};
  std::vector<std::string> transient = {"transient set 3 1 2", "transient set 4 0 0"};

  // Behaviour.
  bool answers = true;                         // false: every command fails with -2
  std::map<std::string, int32_t> fail;         // command (exact) -> result
  std::map<std::string, std::string> replace;  // command (exact) -> reply text
  int noop_failures = 0;                       // the next n "noop" fail with -2
  int32_t upload_result = 0;
  int32_t restart_result = 0;
  bool has_ex = true;
  int32_t list_result = 0;
  std::vector<uint32_t> ports = {7};
  uint32_t port_type = 16;
  bool comm_missing = false;  // qlcomm5 cannot be bound
  std::function<void()> on_upload;  // runs inside the upload (e.g. to check progress)

  // What happened, in order: commands as sent, and "upload(...)"/"restart(...)" calls.
  std::vector<std::string> calls;
  std::vector<std::string> sets;  // commands that changed something, after the upload

  std::vector<std::string> calls_copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }

  // One command; the reply, or nothing with *result the failure.
  std::optional<std::string> run(const std::string& command, int32_t* result) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(command);
    *result = 0;
    if (!answers) return fail_with(-2, result);
    if (command == "noop" && noop_failures > 0) {
      --noop_failures;
      return fail_with(-2, result);
    }
    if (auto f = fail.find(command); f != fail.end()) return fail_with(f->second, result);
    if (auto r = replace.find(command); r != replace.end()) return r->second;
    if (command == "get version") return "Version: " + version + "\r\n";
    if (command == "get capabilities") {
      if (!capabilities) return fail_with(-1, result);
      return format_text("Capabilities: %u\r\n", *capabilities);
    }
    if (command == "get battery") return format_text("Battery voltage: 4.100  Max voltage: 4.200 Charged to %u%%\r\n", battery);
    if (command == "get serial") return format_text("Serial number: %u\r\n", serial);
    if (command == "get epoch")
      return format_text("There have been %u seconds since the epoch.  Time zone %d.\r\n", epoch, zone);
    if (command == "get timezonechange")
      return format_text("Time zone will be changed at epoch %u to zone %d.\r\n", zone_change_at, zone_after_change);
    if (command == "transient get") {
      std::string text;
      for (const std::string& line : transient) text += line + "\r\n";
      return text;
    }
    if (command.rfind("get ", 0) == 0) {
      auto p = params.find(command.substr(4));
      if (p == params.end()) return fail_with(-1, result);
      return p->first + ": " + p->second + "\r\n";
    }
    unsigned n = 0;
    char word[16] = {};
    if (std::sscanf(command.c_str(), "remind %u %15s", &n, word) == 2 && n < reminders.size()) {
      if (std::strcmp(word, "gettext") == 0) return format_text("Reminder %u text: %s\r\n", n, reminders[n].c_str());
      if (std::strcmp(word, "settext") == 0) {
        sets.push_back(command);
        reminders[n] = command.substr(command.find("settext ") + 8);
        return std::string("OK\r\n");
      }
    }
    if (command.rfind("set ", 0) == 0 || command.rfind("transient set", 0) == 0 || command == "file msgerase") {
      sets.push_back(command);
      return std::string("OK\r\n");
    }
    return std::string("OK\r\n");  // file init, file clear, noop, reboot
  }

 private:
  std::optional<std::string> fail_with(int32_t code, int32_t* result) {
    *result = code;
    return std::nullopt;
  }
};

class FakeComm : public CommApi {
 public:
  explicit FakeComm(FakeArmband& band) : band_(band) {}
  int32_t send_command(const std::string&, const std::string& command, std::string& reply) override {
    reply.clear();
    if (band_.comm_missing) return missing();
    int32_t rc = 0;
    auto text = band_.run(command, &rc);
    if (!text) return error(rc);
    reply = *text;
    return static_cast<int32_t>(reply.size());
  }
  int32_t send_commands(const std::string&, CommandList* list) override {
    if (band_.comm_missing) return missing();
    for (int32_t i = 0; i < list->count; ++i) {
      CommandListEntry& e = list->entries[i];
      int32_t rc = 0;
      auto text = band_.run(e.command, &rc);
      if (!text) {
        e.status = -1;
        if (rc == -2) return error(rc);
        if (e.flags & CL_CONTINUE_ON_ERROR) continue;
        list->failedIndex = i;
        return error(-1);
      }
      e.reply = static_cast<char*>(std::calloc(text->size() + 1, 1));
      std::memcpy(e.reply, text->data(), text->size());
      e.status = 0;
    }
    return list->count;
  }
  const std::string& error_text() const override { return error_; }

 private:
  int32_t missing() {
    error_ = "Error: LoadLibrary(qlcomm5.dll) returned error code 126 (0x7E)";
    return kBindFailed;
  }
  int32_t error(int32_t rc) {
    error_ = rc == -2 ? format_text("Could not communicate with the Armband, error code %d.", rc)
                      : format_text("Error sending command to armband, error code %d.", rc);
    return rc;
  }
  FakeArmband& band_;
  std::string error_;
};

class FakeFirmware : public FirmwareApi {
 public:
  explicit FakeFirmware(FakeArmband& band) : band_(band) {}
  int32_t upload(uint32_t flags, const std::string&, const UploadProgress& progress, const uint8_t* image,
                 uint32_t size) override {
    {
      std::lock_guard<std::mutex> lock(band_.mutex);
      band_.calls.push_back(format_text("upload(%u,%u,%02x)", flags, size, size ? image[0] : 0));
      if (flags && !band_.has_ex) {
        error_ = "qlfirmware5.dll::doUpgradeEx() not supported.";
        return kNoExEntryPoint;
      }
    }
    if (band_.on_upload) band_.on_upload();
    if (band_.upload_result == 0 && progress)
      for (int p = 0; p <= 100; p += 25) progress(p);
    if (band_.upload_result != 0)
      error_ = format_text("qlfirmware5.dll::doUpgrade() returned error code %d, 0.", band_.upload_result);
    return band_.upload_result;
  }
  int32_t restart(uint32_t flags, const std::string&) override {
    std::lock_guard<std::mutex> lock(band_.mutex);
    band_.calls.push_back(format_text("restart(%u)", flags));
    if (band_.restart_result != 0)
      error_ = format_text("qlfirmware5.dll::doRestart() returned error code %d, 0.", band_.restart_result);
    return band_.restart_result;
  }
  const std::string& error_text() const override { return error_; }

 private:
  FakeArmband& band_;
  std::string error_;
};

class FakeUsb : public UsbApi {
 public:
  explicit FakeUsb(FakeArmband& band) : band_(band) {}
  int32_t armband_ports(std::vector<uint32_t>& ports, uint32_t) override {
    std::lock_guard<std::mutex> lock(band_.mutex);
    band_.calls.push_back("list-ports");
    ports.clear();
    if (band_.list_result != 0) {
      error_ = "Error: GetArmbandPorts returned error code 5.";
      return band_.list_result;
    }
    ports = band_.ports;
    return 0;
  }
  uint32_t port_type(uint32_t) override {
    std::lock_guard<std::mutex> lock(band_.mutex);
    band_.calls.push_back("port-type");
    return band_.port_type;
  }
  const std::string& error_text() const override { return error_; }

 private:
  FakeArmband& band_;
  std::string error_;
};

// Each stand-in armband comes with a computer of its own: a wizard made after it keeps its
// journals in a fresh state folder, so that a run that halts leaves nothing behind for the
// next test's armband (they all have the same serial number).
class FakeLibraries : public LibrarySet {
 public:
  FreshStateFolder state;
  FakeArmband band;
  std::unique_ptr<CommApi> comm() override { return std::make_unique<FakeComm>(band); }
  std::unique_ptr<FirmwareApi> firmware() override { return std::make_unique<FakeFirmware>(band); }
  std::unique_ptr<UsbApi> usb() override { return std::make_unique<FakeUsb>(band); }
};

}  // namespace nv::wizard::test
