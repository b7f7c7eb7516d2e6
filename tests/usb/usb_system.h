// Tests of qlusb5 run it as callers do (loaded by file name) on an emulated system of
// their own: a folder with registry.reg, Windows/inf and system.ini, which is also the
// temporary folder (driver folder) and the log folder.
#pragma once
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../platform/test_support.h"
#include "norvale/platform/dynlib.h"
#include "norvale/platform/text_file.h"
#include "norvale/usb.h"

namespace nvtest {

// Binary mode keeps CR bytes as they are. A file that cannot be opened yields an empty string.
inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file is truncated and written in binary mode, so LF line ends are not translated.
inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The next search starts one past the last match, so overlapping matches count: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Device keys as the system writes them, gathered into registry.reg text.
class RegBuilder {
 public:
  // A CDC armband (usbser) with its port.
  RegBuilder& cdc(uint16_t pid, const std::string& instance, const std::string& port_name, bool running = true) {
    // The instance key is written under Enum whether or not the device runs. Only a running device
    // is added to the usbser service's Enum list, which is how a present but stopped device is
    // modelled.
    std::string id = device_key(pid);
    instance_key("USB\\" + id + "\\" + instance, "usbser", "Ports", port_name);
    if (running) service("usbser", "USB\\" + id + "\\" + instance);
    return *this;
  }
  // An FTDI device: the USB key run by FTDIBUS and the port key run by FTSER2K.
  RegBuilder& ftdi(uint16_t pid, const std::string& serial, const std::string& port_name, bool running = true) {
    std::string id = device_key(pid);
    char bus[64];
    // The bus id uses four uppercase hex digits and appends 'A' to the serial: pid 0x42 with
    // serial "S1" gives "VID_F3D1+PID_0042+S1A". The USB key gets no port name, so only the
    // FTSER2K key has Device Parameters.
    std::snprintf(bus, sizeof bus, "VID_F3D1+PID_%.4X+%sA", pid, serial.c_str());
    instance_key("USB\\" + id + "\\" + serial, "FTDIBUS", "USB", "");
    instance_key(std::string("FTDIBUS\\") + bus + "\\0000", "FTSER2K", "Ports", port_name);
    if (running) {
      service("FTDIBUS", "USB\\" + id + "\\" + serial);
      service("FTSER2K", std::string("FTDIBUS\\") + bus + "\\0000");
    }
    return *this;
  }
  // Any value in a key below HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet.
  RegBuilder& value(const std::string& key, const std::string& line) {
    // Lines are stored as given, so the caller must supply .reg syntax and escaping.
    sections_[key].push_back(line);
    return *this;
  }
  RegBuilder& key(const std::string& key) {
    // operator[] creates an empty section, so the key is written with no values.
    sections_[key];
    return *this;
  }

  static std::string device_key(uint16_t pid) {
    char id[32];
    // Unlike the FTDI bus id, this one uses lowercase hex: pid 0x2a gives "Vid_f3d1&Pid_002a".
    std::snprintf(id, sizeof id, "Vid_f3d1&Pid_%.4x", pid);
    return id;
  }

  std::string text() const {
    // Sections come out in std::map order (sorted by key path), and then one Count section per
    // service. Each Count equals the number of entries service() added.
    std::string out = "Windows Registry Editor Version 5.00\n\n";
    for (const auto& [key, lines] : sections_) {
      out += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\" + key + "]\n";
      for (const auto& line : lines) out += line + "\n";
      out += "\n";
    }
    for (const auto& [service, count] : counts_) {
      out += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + service + "\\Enum]\n";
      out += "\"Count\"=dword:" + hex8(count) + "\n\n";
    }
    return out;
  }

 private:
  // Backslashes and quotes are escaped as .reg strings need: USB\X becomes USB\\X.
  static std::string esc(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out;
  }
  // Eight lowercase hex digits, the dword form: 30 becomes 0000001e.
  static std::string hex8(uint32_t n) {
    char t[16];
    std::snprintf(t, sizeof t, "%08x", n);
    return t;
  }
  void instance_key(const std::string& path, const char* service, const char* cls, const std::string& port_name) {
    auto& lines = sections_["Enum\\" + path];
    lines.push_back("; access: system");
    lines.push_back(std::string("\"Service\"=\"") + service + "\"");
    lines.push_back(std::string("\"Class\"=\"") + cls + "\"");
    // Device Parameters is written only for a non-empty port name.
    if (!port_name.empty()) sections_["Enum\\" + path + "\\Device Parameters"].push_back("\"PortName\"=\"" + port_name + "\"");
  }
  void service(const std::string& name, const std::string& instance) {
    // Numbering is per service. The first instance is stored as value "0" and leaves the count at
    // 1, so the count always equals the number of entries.
    uint32_t n = counts_[name]++;
    sections_["Services\\" + name + "\\Enum"].push_back("\"" + std::to_string(n) + "\"=\"" + esc(instance) + "\"");
  }

  std::map<std::string, std::vector<std::string>> sections_;
  std::map<std::string, uint32_t> counts_;
};

// qlusb5 loaded once for the test program, as the dispatch libraries load it.
struct Qlusb5 {
  nv::platform::DynamicLibrary lib;
// Each member is a pointer typed like the exported function declared in norvale/usb.h. It stays
// null until it is bound.
#define NVTEST_USB_FN(name) decltype(&::name) name = nullptr
  NVTEST_USB_FN(GetArmbandPorts);
  NVTEST_USB_FN(GetWirelessPorts);
  NVTEST_USB_FN(GetPortsAndTypes);
  NVTEST_USB_FN(GetArmbandCount);
  NVTEST_USB_FN(GetWirelessCount);
  NVTEST_USB_FN(GetPortType);
  NVTEST_USB_FN(GetPortTypeAndDevice);
  NVTEST_USB_FN(InstallDriver);
  NVTEST_USB_FN(RemoveDriver);
  NVTEST_USB_FN(IsDriverInstalled);
  NVTEST_USB_FN(IsDriverCurrent);
  NVTEST_USB_FN(IsDriverLoaded);
  NVTEST_USB_FN(IsArmbandDriverLoaded);
  NVTEST_USB_FN(IsWirelessDriverLoaded);
  NVTEST_USB_FN(IsArmbandDriverZombied);
  NVTEST_USB_FN(IsWirelessDriverZombied);
  NVTEST_USB_FN(RemoveArmbandDriverZombie);
  NVTEST_USB_FN(RemoveWirelessDriverZombie);
  NVTEST_USB_FN(CopyDriverFiles);
  NVTEST_USB_FN(SetDriverSourceDir);
  NVTEST_USB_FN(SetLogDir);
  NVTEST_USB_FN(CanInstallDriver);
  NVTEST_USB_FN(IsWizardRunning);
#undef NVTEST_USB_FN

  // The function-local static loads the library once, on first use, and every test shares it. A
  // failed load is reported once, and the pointers stay null.
  static Qlusb5& get() {
    static Qlusb5 instance;
    return instance;
  }

 private:
  Qlusb5() {
    if (!lib.load(NVTEST_QLUSB5)) {
      ADD_FAILURE() << "cannot load " << NVTEST_QLUSB5 << ": " << lib.error_text();
      return;
    }
// Each function is looked up by its own name as text (#name), and each missing export is reported
// separately.
#define NVTEST_BIND(name) name = lib.function<decltype(name)>(#name); EXPECT_NE(name, nullptr) << #name
    NVTEST_BIND(GetArmbandPorts); NVTEST_BIND(GetWirelessPorts); NVTEST_BIND(GetPortsAndTypes);
    NVTEST_BIND(GetArmbandCount); NVTEST_BIND(GetWirelessCount); NVTEST_BIND(GetPortType);
    NVTEST_BIND(GetPortTypeAndDevice); NVTEST_BIND(InstallDriver); NVTEST_BIND(RemoveDriver);
    NVTEST_BIND(IsDriverInstalled); NVTEST_BIND(IsDriverCurrent); NVTEST_BIND(IsDriverLoaded);
    NVTEST_BIND(IsArmbandDriverLoaded); NVTEST_BIND(IsWirelessDriverLoaded);
    NVTEST_BIND(IsArmbandDriverZombied); NVTEST_BIND(IsWirelessDriverZombied);
    NVTEST_BIND(RemoveArmbandDriverZombie); NVTEST_BIND(RemoveWirelessDriverZombie);
    NVTEST_BIND(CopyDriverFiles); NVTEST_BIND(SetDriverSourceDir); NVTEST_BIND(SetLogDir);
    NVTEST_BIND(CanInstallDriver); NVTEST_BIND(IsWizardRunning);
#undef NVTEST_BIND
  }
};

// One emulated system per test, with qlusb5 logging into it.
class UsbSystemTest : public ::testing::Test {
 protected:
  // root_ is declared before both environment members, so its path is ready. TMPDIR also points at
  // the root, so the library's temporary files land in the emulated system.
  UsbSystemTest()
      : root_env_("NORVALE_SYSTEM_ROOT", root_.path().c_str()), tmp_env_("TMPDIR", root_.path().c_str()) {
    usb().SetLogDir(root_.path().c_str());
    // Both calls are repeated for every test because one loaded library serves all tests, and each
    // test has a new root.
    usb().SetDriverSourceDir(nullptr);
  }

  Qlusb5& usb() { return Qlusb5::get(); }
  std::string path(const std::string& name) const { return root_ / name; }
  void write_registry(const std::string& text) { write_text(path("registry.reg"), text); }
  void write_registry(const RegBuilder& b) { write_registry(b.text()); }
  // The store's text in UTF-8 with LF line ends, whichever form the store was written in.
  std::string registry() const {
    std::string text, reason;
    // decode_text_file turns whatever encoding the library wrote into UTF-8. Removing CR lets
    // tests compare against LF text.
    EXPECT_TRUE(nv::platform::decode_text_file(read_text(root_ / "registry.reg"), text, reason)) << reason;
    std::erase(text, '\r');
    return text;
  }
  std::string log() const { return read_text(root_ / "nvlog.txt"); }
  void clear_log() const { write_text(root_ / "nvlog.txt", ""); }

  // count goes in as the array capacity (64) and comes back as the number of ports written. A
  // nonzero return fails the check, and the vector then holds the first count entries.
  std::vector<uint32_t> armband_ports(uint32_t mode) {
    uint32_t ports[64] = {};
    uint32_t count = 64;
    EXPECT_EQ(usb().GetArmbandPorts(mode, ports, &count), 0);
    return {ports, ports + count};
  }
  std::vector<uint32_t> wireless_ports(uint32_t mode) {
    uint32_t ports[64] = {};
    uint32_t count = 64;
    EXPECT_EQ(usb().GetWirelessPorts(mode, ports, &count), 0);
    return {ports, ports + count};
  }

  TempFolder root_;
  ScopedEnv root_env_, tmp_env_;
};

}  // namespace nvtest
