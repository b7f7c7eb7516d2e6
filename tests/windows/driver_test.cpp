// qlusb5's driver functions against the system's registry and SetupAPI (Wine's, here):
// installing the VX35 package, removing it with every device that uses it, and broken
// device entries. Only VX35 devices (product 0x0010) are made and removed, so the virtual
// VX31 that the other DLL tests talk to stays registered.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "norvale/platform/device_setup.h"
#include "norvale/platform/dynlib.h"
#include "norvale/platform/files.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/registry.h"
#include "norvale/platform/system_root.h"
#include "norvale/platform/temp_dir.h"
#include "norvale/platform/text_file.h"
#include "norvale/usb.h"

namespace {

using namespace nv::platform;

constexpr uint32_t kMode = NV_PORT_TYPE_VX35;

// Builds the hardware id key of VX35 devices, product 0x0010 under NORVALE_USB_VID, with the
// vendor zero-padded to four upper-case hex digits; a vendor of 0x12, for example, gives
// "USB\VID_0012&PID_0010".
std::string vx35_id_key() {
  char text[40];
  std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_0010", static_cast<unsigned>(NORVALE_USB_VID));
  return text;
}

// An unreadable file gives "<missing>" rather than an empty string, so a missing file never
// matches an empty one that exists.
std::string contents(const std::string& path) {
  std::string bytes;
  return read_whole_file(path, bytes) ? bytes : "<missing>";
}

// Any attributes count, so a folder exists as well as a file; the driver-folder check relies on
// this.
bool exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The files of the system's inf folder that hold these very bytes.
std::vector<std::string> inf_copies_of(const std::string& bytes) {
  // Matches by whole contents, not by name, so a copy is found whatever name the system gave it.
  std::vector<std::string> out;
  const std::string folder = *windows_directory() + "\\inf\\";
  WIN32_FIND_DATAA entry;
  HANDLE search = ::FindFirstFileA((folder + "*.inf").c_str(), &entry);
  // A failed search gives an empty list, which the size check after installing then reports.
  if (search == INVALID_HANDLE_VALUE) return out;
  do {
    if (contents(folder + entry.cFileName) == bytes) out.push_back(folder + entry.cFileName);
  } while (::FindNextFileA(search, &entry));
  ::FindClose(search);
  return out;
}

// Each test loads qlusb5.dll afresh and points its log at a new temporary folder; TearDown deletes
// only what planted_ records, plus that log.
class WineDrivers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(usb_.load("qlusb5.dll")) << usb_.error_text();
    std::string error;
    logs_ = make_temp_folder("nvdrvlog", &error);
    ASSERT_FALSE(logs_.empty()) << error;
    // The log folder is set before any driver call so that log() holds the messages the tests look
    // for.
    ASSERT_EQ(call<int32_t (*)(const char*)>("SetLogDir")(logs_.c_str()), 0);
    // Only the expected location of the written package; the fixture never creates it.
    driver_dir_ = temp_dir() + "nvusbdriver";
  }
  void TearDown() override {
    for (const std::string& copy : planted_) ::DeleteFileA(copy.c_str());
    ::DeleteFileA((logs_ + "\\nvlog.txt").c_str());
    ::RemoveDirectoryA(logs_.c_str());
  }

  template <class Fn>
  Fn call(const char* entry) {
    Fn fn = usb_.function<Fn>(entry);
    EXPECT_NE(fn, nullptr) << entry;
    return fn;
  }
  // Calls an export that takes the port-type mode, always with kMode.
  int32_t mode_call(const char* entry) { return call<int32_t (*)(uint32_t)>(entry)(kMode); }
  std::string log() { return contents(logs_ + "\\nvlog.txt"); }
  // Every added device shares the other three arguments, so instances differ only by name:
  // "NVTEST35A" becomes the id key plus "\NVTEST35A".
  void add(const std::string& instance) {
    ASSERT_EQ(add_device(vx35_id_key() + "\\" + instance, "usbser", "Ports", "COM9"), kErrSuccess);
  }

  DynamicLibrary usb_;
  std::string logs_, driver_dir_;
  std::vector<std::string> planted_;
};

TEST_F(WineDrivers, InstallWritesThePackageAndPreInstallsItsInf) {
  // The argument 0 is passed to both checks; installing must be allowed (1) and no wizard may be
  // running (0).
  EXPECT_EQ(call<int32_t (*)(int32_t)>("CanInstallDriver")(0), 1) << "Wine's user is an administrator";
  EXPECT_EQ(call<int32_t (*)(int32_t)>("IsWizardRunning")(0), 0);
  ASSERT_EQ(mode_call("InstallDriver"), 0) << log();
  const std::string inf = contents(driver_dir_ + "\\NorvaleCDC.inf");
  ASSERT_NE(inf, "<missing>");
  EXPECT_NE(contents(driver_dir_ + "\\NorvaleCDC.cat"), "<missing>");
  // Windows names the copy oem<N>.inf; Wine keeps the INF's own name.
  planted_ = inf_copies_of(inf);
  // Exactly one file in the inf folder may hold the package's bytes.
  EXPECT_EQ(planted_.size(), 1u);
  EXPECT_NE(log().find("Pre-installing driver NorvaleCDC.inf.\n"), std::string::npos) << log();
  EXPECT_NE(log().find("Pre-installation completed successfully.\n"), std::string::npos) << log();
}

TEST_F(WineDrivers, RemoveTakesEveryDeviceTheInfAndTheDriverFolder) {
  ASSERT_EQ(mode_call("InstallDriver"), 0) << log();
  planted_ = inf_copies_of(contents(driver_dir_ + "\\NorvaleCDC.inf"));
  // Installed as Windows installs it: oem<N>.inf with its companion.
  const std::string oem = *windows_directory() + "\\inf\\oem950.inf", pnf = *windows_directory() + "\\inf\\oem950.pnf";
  ASSERT_EQ(write_unshared_file(oem, contents(driver_dir_ + "\\NorvaleCDC.inf")).outcome, FileWrite::kWritten);
  ASSERT_EQ(write_unshared_file(pnf, "PNF").outcome, FileWrite::kWritten);
  planted_.push_back(oem);
  planted_.push_back(pnf);
  add("NVTEST35A");
  add("NVTEST35B");
  std::vector<std::string> before;
  // This list is the baseline for checking that only the two added devices are gone.
  ASSERT_EQ(list_devices(before), kErrSuccess);
  // With the package and devices present, both queries answer 1; after removal, both answer 0.
  EXPECT_EQ(mode_call("IsDriverCurrent"), 1);
  EXPECT_EQ(mode_call("IsDriverLoaded"), 1);

  EXPECT_EQ(mode_call("RemoveDriver"), 0) << log();
  for (const char* instance : {"NVTEST35A", "NVTEST35B"}) {
    const std::string id = vx35_id_key() + "\\" + instance;
    // Each removed instance no longer opens, and the log names each one as removed.
    EXPECT_EQ(open_device(id), kErrNoSuchDevinst) << id;
    EXPECT_NE(log().find("RemoveCallback: " + id + " removed successfully.\n"), std::string::npos) << log();
  }
  EXPECT_FALSE(exists(oem));
  EXPECT_FALSE(exists(pnf));
  EXPECT_FALSE(exists(driver_dir_)) << "the driver folder is cleaned up";
  EXPECT_NE(log().find("VX35 Remove: directory "), std::string::npos) << log();
  EXPECT_EQ(mode_call("IsDriverCurrent"), 0);
  EXPECT_EQ(mode_call("IsDriverLoaded"), 0);
  // Nothing but the VX35 devices went.
  std::vector<std::string> after;
  ASSERT_EQ(list_devices(after), kErrSuccess);
  // For example, 12 devices before removal must leave 10, and every one of those must already have
  // been listed before.
  EXPECT_EQ(after.size() + 2, before.size());
  for (const std::string& id : after) EXPECT_NE(std::find(before.begin(), before.end(), id), before.end()) << id;

  // A second removal, with nothing installed, still returns 0.
  EXPECT_EQ(mode_call("RemoveDriver"), 0) << "nothing left to remove";
}

TEST_F(WineDrivers, ABrokenDeviceEntryIsFoundAndItsIdKeyRemoved) {
  // The full registry path of the VX35 id key below the enumeration key; it is snapshotted to see
  // whether it survives.
  const std::string key = std::string(kEnumKey) + "\\" + vx35_id_key();
  struct Case {
    uint32_t capabilities;
    bool broken;
  } cases[] = {{0x84, true}, {0, true}, {0xFFFFFFFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capabilities);
    add("NVTEST35Z");
    ASSERT_EQ(system_registry().set_value(key + "\\NVTEST35Z", "Capabilities", RegValue::dword(c.capabilities)),
              kErrSuccess);
    EXPECT_EQ(mode_call("IsArmbandDriverZombied"), c.broken ? 1 : 0);
    // A broken entry makes removal return NV_USB_REMOVED and delete the whole id key; otherwise
    // removal returns 0 and the key stays.
    EXPECT_EQ(mode_call("RemoveArmbandDriverZombie"), c.broken ? NV_USB_REMOVED : 0) << log();
    std::shared_ptr<const RegKey> root;
    ASSERT_EQ(system_registry().snapshot_below(key, root), kErrSuccess);
    EXPECT_EQ(root->find(key) != nullptr, !c.broken) << "the whole id key goes";
    // After the first removal call, neither check finds anything in any case.
    EXPECT_EQ(mode_call("IsArmbandDriverZombied"), 0);
    EXPECT_EQ(mode_call("RemoveArmbandDriverZombie"), 0);
    bool restart = false;
    // Deletes the instance the unbroken case left, so the next case adds it anew; the restart flag
    // is not looked at.
    remove_device(vx35_id_key() + "\\NVTEST35Z", restart);
  }
}

}  // namespace
