// The emulated system of the end-to-end tests: a temporary folder for the armband's com<n>
// link (NORVALE_DEVICE_DIR), the registry (NORVALE_SYSTEM_ROOT) and the user's state
// (XDG_STATE_HOME, the wizard's journals), set for the process while it lives.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "norvale/sim/models.h"

namespace nv::wizard::test {

// A folder for the armband's com<n> link and the emulated system's registry.
class System {
 public:
  System() {
    char folder[] = "/tmp/nvwizard-e2e.XXXXXX";
    root_ = ::mkdtemp(folder) ? folder : "/tmp";
    std::filesystem::create_directories(root_ + "/dev");
    std::filesystem::create_directories(root_ + "/Windows/inf");
    ::setenv("NORVALE_DEVICE_DIR", (root_ + "/dev").c_str(), 1);
    ::setenv("NORVALE_SYSTEM_ROOT", root_.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
  }
  ~System() {
    ::unsetenv("NORVALE_DEVICE_DIR");
    ::unsetenv("NORVALE_SYSTEM_ROOT");
    ::unsetenv("XDG_STATE_HOME");
    std::filesystem::remove_all(root_);
  }
  const std::string& root() const { return root_; }
  // The user's state folder, where the wizard keeps its journals.
  std::string journal_folder() const { return root_ + "/state/norvale/"; }

  // The device keys the system writes for an armband of this model on COM<port>.
  void plug(nv::sim::Model model, int port) {
    std::string name = "COM" + std::to_string(port);
    std::string out = "Windows Registry Editor Version 5.00\n\n";
    auto key = [&](const std::string& path, std::initializer_list<std::string> lines) {
      out += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\" + path + "]\n";
      for (const auto& l : lines) out += l + "\n";
      out += "\n";
    };
    bool cdc = model == nv::sim::Model::VX31 || model == nv::sim::Model::VX35;
    const char* pid = model == nv::sim::Model::VX31   ? "0011"
                      : model == nv::sim::Model::VX35 ? "0010"
                      : model == nv::sim::Model::GL24 ? "0005"
                                                      : "0007";
    std::string id = std::string("Vid_f3d1&Pid_") + pid;
    if (cdc) {
      key("Enum\\USB\\" + id + "\\A1", {"\"Service\"=\"usbser\"", "\"Class\"=\"Ports\""});
      key("Enum\\USB\\" + id + "\\A1\\Device Parameters", {"\"PortName\"=\"" + name + "\""});
      key("Services\\usbser\\Enum", {"\"0\"=\"USB\\\\" + id + "\\\\A1\"", "\"Count\"=dword:00000001"});
    } else {
      std::string bus = std::string("VID_F3D1+PID_") + pid + "+NV0001A";
      key("Enum\\USB\\" + id + "\\NV0001", {"\"Service\"=\"FTDIBUS\"", "\"Class\"=\"USB\""});
      key("Enum\\FTDIBUS\\" + bus + "\\0000", {"\"Service\"=\"FTSER2K\"", "\"Class\"=\"Ports\""});
      key("Enum\\FTDIBUS\\" + bus + "\\0000\\Device Parameters", {"\"PortName\"=\"" + name + "\""});
      key("Services\\FTDIBUS\\Enum", {"\"0\"=\"USB\\\\" + id + "\\\\NV0001\"", "\"Count\"=dword:00000001"});
      key("Services\\FTSER2K\\Enum", {"\"0\"=\"FTDIBUS\\\\" + bus + "\\\\0000\"", "\"Count\"=dword:00000001"});
    }
    std::ofstream(root_ + "/registry.reg") << out;
  }

 private:
  std::string root_;
};

}  // namespace nv::wizard::test
