// Device set-up through the system's SetupAPI (Wine's, here): device instances made,
// listed, opened and removed with the results of the emulated system, INF files
// pre-installed only with their catalogue, and the system's inf folder read for them.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "norvale/platform/device_setup.h"
#include "norvale/platform/files.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/registry.h"
#include "norvale/platform/system_root.h"
#include "norvale/platform/temp_dir.h"
#include "norvale/platform/text_file.h"

namespace {

using namespace nv::platform;

// The two instances differ only in the last part, so the test can watch their order in one
// service's list.
constexpr const char* kDevice = "USB\\VID_F3D1&PID_0099\\NVTEST0001";
constexpr const char* kOther = "USB\\VID_F3D1&PID_0099\\NVTEST0002";

// Only the kWritten outcome counts as success.
bool put(const std::string& path, std::string_view text) {
  return write_unshared_file(path, text).outcome == FileWrite::kWritten;
}

// Listed ids are matched with reg_equal rather than ==.
bool listed(const std::string& id) {
  std::vector<std::string> ids;
  EXPECT_EQ(list_devices(ids), kErrSuccess);
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& x) { return reg_equal(x, id); });
}

// The returned key points into the snapshot held by root, so it is valid only while the caller
// keeps root. The result is null if no snapshot came back.
const RegKey* read_key(const std::string& path, std::shared_ptr<const RegKey>& root) {
  EXPECT_EQ(system_registry().snapshot_below(path, root), kErrSuccess);
  return root ? root->find(path) : nullptr;
}

// Entries "0", "1", and so on are read up to the first missing number. The stored Count must then
// equal the number read, so a gap or a stale Count fails the check.
std::vector<std::string> service_list(const char* service) {
  std::shared_ptr<const RegKey> root;
  std::vector<std::string> ids;
  if (const RegKey* list = read_key(std::string(kServicesKey) + "\\" + service + "\\Enum", root)) {
    for (int i = 0;; ++i) {
      const RegValue* v = list->value(std::to_string(i));
      if (!v) break;
      ids.push_back(v->text);
    }
    const RegValue* count = list->value("Count");
    EXPECT_TRUE(count && count->number == ids.size());
  }
  return ids;
}

TEST(WinDeviceSetup, DevicesAreAddedListedOpenedAndRemovedAsOnTheEmulatedSystem) {
  // This starts as true, so the test can show that remove_device clears it when no restart is
  // needed.
  bool restart = true;
  ASSERT_EQ(add_device(kDevice, "nvtestser", "Ports", "COM42"), kErrSuccess);
  ASSERT_EQ(add_device(kOther, "nvtestser", "Ports", ""), kErrSuccess);
  // Adding an existing device succeeds and overwrites its values (COM43 below) but does not add a
  // second entry to the service list.
  ASSERT_EQ(add_device(kDevice, "nvtestser", "Ports", "COM43"), kErrSuccess) << "a device already there";
  EXPECT_TRUE(listed(kDevice));
  EXPECT_EQ(open_device("usb\\vid_f3d1&pid_0099\\nvtest0001"), kErrSuccess);
  // A "*" in the id is taken literally, not as a pattern. The failure also sets the last error.
  EXPECT_EQ(open_device("USB\\VID_F3D1&PID_0099\\*"), kErrNoSuchDevinst) << "a pattern names no device";
  EXPECT_EQ(last_error(), kErrNoSuchDevinst);

  std::shared_ptr<const RegKey> root;
  const RegKey* key = read_key(std::string(kEnumKey) + "\\" + kDevice, root);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->value("Service"));
  EXPECT_EQ(key->value("Service")->text, "nvtestser");
  EXPECT_EQ(key->value("Class")->text, "Ports");
  ASSERT_TRUE(key->find("Device Parameters") && key->find("Device Parameters")->value("PortName"));
  EXPECT_EQ(key->find("Device Parameters")->value("PortName")->text, "COM43") << "the new values";
  EXPECT_EQ(service_list("nvtestser"), (std::vector<std::string>{kDevice, kOther})) << "it keeps its place";

  EXPECT_EQ(remove_device(kDevice, restart), kErrSuccess);
  EXPECT_FALSE(restart);
  EXPECT_FALSE(listed(kDevice));
  EXPECT_TRUE(listed(kOther));
  EXPECT_EQ(open_device(kDevice), kErrNoSuchDevinst);
  // After kDevice is removed, kOther moves up to entry "0" and Count drops to 1.
  EXPECT_EQ(service_list("nvtestser"), std::vector<std::string>{kOther}) << "the service's list closes up";
  EXPECT_EQ(remove_device(kDevice, restart), kErrNoSuchDevinst);
  EXPECT_EQ(remove_device(kOther, restart), kErrSuccess);
  EXPECT_EQ(service_list("nvtestser"), std::vector<std::string>{});

  // Ids with two parts, four parts or none are rejected. The shown valid ids have three parts.
  for (const char* bad : {"USB\\VID_F3D1&PID_0099", "USB\\A\\B\\C", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(add_device(bad, "nvtestser", "Ports", ""), kErrInvalidParameter);
  }
  // An empty service name or one containing a backslash is rejected too, and no device is left
  // behind.
  EXPECT_EQ(add_device(kDevice, "", "Ports", ""), kErrInvalidParameter);
  EXPECT_EQ(add_device(kDevice, "a\\b", "Ports", ""), kErrInvalidParameter);
  EXPECT_FALSE(listed(kDevice));
}

TEST(WinDeviceSetup, InfFilesArePreInstalledOnlyWithTheirCatalogue) {
  std::string error;
  // An empty result means failure, and error then holds the reason.
  const std::string folder = make_temp_folder("nvinf", &error);
  ASSERT_FALSE(folder.empty()) << error;
  const std::string inf = folder + "\\NvTest.inf", bare = folder + "\\NvBare.inf";
  const std::string text = "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Ports\r\nCatalogFile=NvTest.cat\r\n";
  ASSERT_TRUE(put(inf, text));
  ASSERT_TRUE(put(bare, "[Version]\r\nSignature=\"$Windows NT$\"\r\n"));

  std::string installed;
  // The catalogue must be named in the INF and also exist beside it. A missing INF gives
  // kErrFileNotFound instead.
  EXPECT_EQ(copy_oem_inf(inf, &installed), kErrNoCatalogForOemInf) << "the catalogue is not beside it yet";
  EXPECT_EQ(copy_oem_inf(bare, &installed), kErrNoCatalogForOemInf) << "it names no catalogue";
  EXPECT_EQ(copy_oem_inf(folder + "\\missing.inf", &installed), kErrFileNotFound);
  ASSERT_TRUE(put(folder + "\\NvTest.cat", "catalogue"));
  // The USB library joins its paths with '/'.
  ASSERT_EQ(copy_oem_inf(folder + "/NvTest.inf", &installed), kErrSuccess);
  std::string bytes;
  // installed receives the path of the copy, which must hold the same bytes as the source.
  ASSERT_TRUE(read_whole_file(installed, bytes)) << installed;
  EXPECT_EQ(bytes, text);
  const std::string inf_folder = *windows_directory() + "\\inf\\";
  // The copy must land in the Windows inf folder. The prefix is compared with reg_equal.
  EXPECT_TRUE(reg_equal(installed.substr(0, inf_folder.size()), inf_folder)) << installed;

  ::DeleteFileA(installed.c_str());
  for (const char* file : {"\\NvTest.inf", "\\NvTest.cat", "\\NvBare.inf"}) ::DeleteFileA((folder + file).c_str());
  ::RemoveDirectoryA(folder.c_str());
}

TEST(WinDeviceSetup, InstalledInfsAreTheSystemsOemFilesInAscendingNumber) {
  const std::string inf = *windows_directory() + "\\inf\\";
  // Only the names oem917.inf and OEM93.INF should count. The .pnf file, the non-digit name, the
  // seven-digit number and the extra prefix are all skipped. The test keeps numbers from 90 up,
  // the range the planted names use.
  const char* planted[] = {"oem917.inf", "OEM93.INF", "oem92.pnf", "oemx.inf", "oem1234567.inf", "nvoem94.inf"};
  for (const char* name : planted) ASSERT_TRUE(put(inf + name, "[Version]\r\n")) << name;
  std::vector<std::pair<int, std::string>> found;
  for (const InstalledInf& i : installed_infs()) {
    if (i.number >= 90) found.emplace_back(i.number, i.path);
  }
  // The order is numeric: 93 comes before 917, although "917" sorts before "93" as text.
  EXPECT_EQ(found, (std::vector<std::pair<int, std::string>>{{93, inf + "OEM93.INF"}, {917, inf + "oem917.inf"}}));
  for (const char* name : planted) ::DeleteFileA((inf + name).c_str());

  struct Case {
    const char* name;
    std::optional<int> number;
  } cases[] = {{"oem0.inf", 0},     {"OeM12.InF", 12},      {"oem.inf", std::nullopt}, {"oem1a.inf", std::nullopt},
               {"oem999999.inf", 999999}, {"oem1234567.inf", std::nullopt}, {"oem3.pnf", std::nullopt}};
  // Mixed case and 0 are accepted, and so are up to six digits (999999). Seven digits, no digits,
  // trailing letters and the .pnf extension give no number.
  for (const Case& c : cases) EXPECT_EQ(oem_inf_number(c.name), c.number) << c.name;
}

// Wine's configuration manager has nothing pending, and no new-hardware window is open.
TEST(WinDeviceSetup, NoHardwareInstallationIsPending) { EXPECT_FALSE(hardware_install_pending()); }

}  // namespace
