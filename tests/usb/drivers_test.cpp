// Driver installation, removal and broken device entries through the loaded qlusb5.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "usb_system.h"

namespace {

namespace fs = std::filesystem;
using nvtest::RegBuilder;

class Drivers : public nvtest::UsbSystemTest {
 protected:
  // Names of the files in the emulated Windows/inf folder, sorted; the error_code form keeps a
  // missing folder from throwing, giving an empty list.
  std::vector<std::string> installed_infs() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path("Windows/inf"), ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string driver_folder() { return path("nvusbdriver"); }
  // Installs the FTDI package only (as if installed earlier).
  void install_ftdi() { ASSERT_EQ(usb().InstallDriver(4), 0) << log(); }
};

TEST_F(Drivers, InstallWritesFilesAndPreinstallsEveryInf) {
  EXPECT_EQ(usb().IsDriverInstalled(30), 0);
  // The six names are three INFs with their .pnf companions, numbered oem0 to oem2.
  ASSERT_EQ(usb().InstallDriver(30), 0) << log();
  // GL24 and Midge share one FTDI package, VX35 and VX31 one CDC INF: three INFs.
  EXPECT_EQ(installed_infs(), (std::vector<std::string>{"oem0.inf", "oem0.pnf", "oem1.inf", "oem1.pnf", "oem2.inf",
                                                         "oem2.pnf"}));
  for (const char* file : {"NorvaleCDC.inf", "NorvaleCDC.cat", "FTDIBUS.INF", "FTDIPORT.CAT", "i386/ftd2xx.dll",
                           "amd64/ftd2xx64.dll", "amd64/ftser2k.sys"}) {
    EXPECT_TRUE(fs::exists(driver_folder() + "/" + file)) << file;
  }
  std::string cdc = nvtest::read_text(driver_folder() + "/NorvaleCDC.inf");
  EXPECT_NE(cdc.find("%DESCRIPTION%=NVUSB, USB\\Vid_F3D1&Pid_0013\r\n"), std::string::npos);
  EXPECT_NE(cdc.find("ClassGUID={4D36E978-E325-11CE-BFC1-08002BE10318}"), std::string::npos);
  EXPECT_NE(nvtest::read_text(driver_folder() + "/i386/ftd2xx.dll").find("STAND-IN"), std::string::npos);
  // Each single family bit, the full set 30 and 0x2001E all answer 1 for installed and for current
  // once everything is in place.
  for (uint32_t mode : {2u, 4u, 8u, 16u, 30u, 0x2001Eu}) {
    EXPECT_EQ(usb().IsDriverInstalled(mode), 1) << mode;
    EXPECT_EQ(usb().IsDriverCurrent(mode), 1) << mode;
  }
  EXPECT_NE(log().find("Pre-installation completed successfully.\n"), std::string::npos);
  // Nothing left to install: nothing runs again.
  clear_log();
  // With every family current, a second install must start no installation and add no INF.
  EXPECT_EQ(usb().InstallDriver(30), 0);
  EXPECT_EQ(log().find("Install2k"), std::string::npos) << log();
  EXPECT_EQ(installed_infs().size(), 6u);
}

TEST_F(Drivers, OnlyFamiliesThatAreNotCurrentInstall) {
  install_ftdi();
  // With only the FTDI package, the GL24 and Midge bits answer 1, VX35 and 0x2001E answer 0, and
  // plain 30 answers 1 since one installed family is enough for it.
  EXPECT_EQ(usb().IsDriverInstalled(2 | 4), 1);
  EXPECT_EQ(usb().IsDriverInstalled(8), 0);
  EXPECT_EQ(usb().IsDriverInstalled(0x2001E), 0);
  EXPECT_EQ(usb().IsDriverInstalled(30), 1) << "any";
  clear_log();
  // VX31 alone: its CDC INF and, through its own Midge, the FTDI pre-install again.
  ASSERT_EQ(usb().InstallDriver(2 | 4 | 16), 0);
  std::string text = log();
  EXPECT_EQ(nvtest::count_of(text, "Install2k: Installing drivers\n"), 2u) << text;
  EXPECT_EQ(nvtest::count_of(text, "Pre-installing driver NorvaleCDC.inf.\n"), 1u);
  EXPECT_EQ(nvtest::count_of(text, "Pre-installing driver FTDIBUS.INF.\n"), 1u);
  // The CDC INF also serves VX35, so 0x2001E now answers 1 where it answered 0 above.
  EXPECT_EQ(usb().IsDriverInstalled(0x2001E), 1);
  // Each member is asked in turn: the CDC INF that VX35 installs makes VX31 current too.
  fs::remove_all(path("Windows"));
  install_ftdi();
  clear_log();
  ASSERT_EQ(usb().InstallDriver(30), 0);
  text = log();
  // Families are checked in turn, so after VX35's CDC install VX31 is already current and no
  // second installation starts, FTDI included.
  EXPECT_EQ(nvtest::count_of(text, "Install2k: Installing drivers\n"), 1u) << text;
  EXPECT_EQ(nvtest::count_of(text, "Pre-installing driver FTDIBUS.INF.\n"), 0u);
  EXPECT_EQ(usb().IsDriverInstalled(0x2001E), 1);
  EXPECT_EQ(installed_infs().size(), 6u) << "identical INFs are kept, not copied again";
}

TEST_F(Drivers, CdcCriteriaFoundOnASecondDescriptionLine) {
  install_ftdi();
  fs::create_directories(path("Windows/inf"));
  // A hand-written INF: the VX31 id (Pid_0011) appears only on a second description line padded
  // with spaces, which must still match, and no line names the VX35 id (Pid_0010).
  nvtest::write_text(path("Windows/inf/oem7.inf"),
                     "[Version]\r\nClassGUID={4D36E978-E325-11CE-BFC1-08002BE10318}\r\n"
                     "[DeviceList]\r\n%DESCRIPTION%=NVUSB, USB\\Vid_F3D1&Pid_0013\r\n"
                     "  %DESCRIPTION% =  NVUSB, USB\\Vid_F3D1&Pid_0011  \r\n");
  EXPECT_EQ(usb().IsDriverInstalled(16), 1);
  EXPECT_EQ(usb().IsDriverInstalled(8), 0);
  // Exact case counts for the value.
  nvtest::write_text(path("Windows/inf/oem7.inf"),
                     "[Version]\r\nClassGUID={4D36E978-E325-11CE-BFC1-08002BE10318}\r\n"
                     "[DeviceList]\r\n%DESCRIPTION%=NVUSB, USB\\Vid_F3D1&Pid_0013\r\n"
                     "%DESCRIPTION%=nvusb, USB\\Vid_F3D1&Pid_0011\r\n");
  // With the section written as nvusb instead of NVUSB the line no longer matches.
  EXPECT_EQ(usb().IsDriverInstalled(16), 0);
}

TEST_F(Drivers, InstallFailuresGiveTheirCodes) {
  // The emulated system.ini sets privilege: Administrator=0 makes CanInstallDriver answer 0 and
  // the pre-install fail with access denied, returned as -3.
  nvtest::write_text(path("system.ini"), "[System]\nAdministrator=0\n");
  EXPECT_EQ(usb().CanInstallDriver(0), 0);
  EXPECT_EQ(usb().InstallDriver(8), -3);
  EXPECT_NE(log().find("Error while pre-installing NorvaleCDC.inf, rc = 0x5 (ERROR_ACCESS_DENIED)\n"), std::string::npos)
      << log();
  nvtest::write_text(path("system.ini"), "[System]\nAdministrator=1\nHardwareInstallPending=1\n");
  // HardwareInstallPending=1 is what makes IsWizardRunning answer 1 here.
  EXPECT_EQ(usb().CanInstallDriver(0), 1);
  EXPECT_EQ(usb().IsWizardRunning(0), 1);
  // A source folder whose INF lost its catalogue.
  nvtest::TempFolder source;
  // CopyDriverFiles lays the packages out under Win2KXPVista; removing the catalogue then makes
  // the pre-install fail with ERROR_NO_CATALOG_FOR_OEM_INF, returned as -2.
  ASSERT_EQ(usb().CopyDriverFiles(0, (source.path() + "/").c_str()), 0);
  fs::remove(source / "Win2KXPVista/NorvaleCDC.cat");
  // The trailing backslash is accepted and the folder still found, as the catalogue error below
  // shows.
  ASSERT_EQ(usb().SetDriverSourceDir((source.path() + "\\").c_str()), 0);
  EXPECT_EQ(usb().InstallDriver(8), -2);
  EXPECT_NE(log().find("rc = 0xE000022F (ERROR_NO_CATALOG_FOR_OEM_INF)\n"), std::string::npos);
  // A 260-character folder name is refused.
  EXPECT_EQ(usb().SetDriverSourceDir(std::string(260, 's').c_str()), -1);
}

TEST_F(Drivers, SourceFolderIsUsedAsItIsAndNothingIsWritten) {
  nvtest::TempFolder source;
  // Without a trailing separator the copy still goes into a Win2KXPVista sub-folder.
  ASSERT_EQ(usb().CopyDriverFiles(0, source.path().c_str()), 0);
  EXPECT_TRUE(fs::exists(source / "Win2KXPVista/amd64/ftdibus.sys"));
  EXPECT_TRUE(fs::exists(source / "Win2KXPVista/NorvaleCDC.cat"));
  ASSERT_EQ(usb().SetDriverSourceDir(source.path().c_str()), 0);
  ASSERT_EQ(usb().InstallDriver(30), 0) << log();
  // Installing from a source folder never creates the default driver folder.
  EXPECT_FALSE(fs::exists(driver_folder()));
  EXPECT_EQ(usb().IsDriverInstalled(0x2001E), 1);
  // null is accepted and returns 0.
  EXPECT_EQ(usb().SetDriverSourceDir(nullptr), 0);
  // A target folder that cannot be created gives -1.
  EXPECT_EQ(usb().CopyDriverFiles(0, "/proc/no/such/folder"), -1);
}

TEST_F(Drivers, FileHeldByAnotherProcessWithTheSameSizeCountsAsWritten) {
  ASSERT_EQ(usb().InstallDriver(8), 0);
  std::string cat = driver_folder() + "/NorvaleCDC.cat";
  // The descriptor stays open, and the lock held, through both installs below until the close at
  // the end.
  int fd = ::open(cat.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // Removing the emulated Windows folder makes the family not current, so the next install writes
  // its files again and meets the held catalogue.
  fs::remove_all(path("Windows"));
  clear_log();
  EXPECT_EQ(usb().InstallDriver(8), 0) << log();
  EXPECT_NE(log().find(" File already exists.\n"), std::string::npos);
  // Another size: the held file cannot be replaced.
  ASSERT_EQ(::ftruncate(fd, 1), 0);
  fs::remove_all(path("Windows"));
  EXPECT_EQ(usb().InstallDriver(8), -1);
  EXPECT_NE(log().find(" CreateFile returned error 0x20 (ERROR_SHARING_VIOLATION)\n"), std::string::npos) << log();
  ::close(fd);
}

TEST_F(Drivers, DriverFolderThatIsALinkIsNotWrittenThrough) {
  nvtest::TempFolder elsewhere;
  // The driver folder's name becomes a link to another folder before any install.
  fs::create_directory_symlink(elsewhere.path(), driver_folder());
  // Install refuses to create the folder through the link, returns -1 and writes nothing where the
  // link leads.
  EXPECT_EQ(usb().InstallDriver(8), -1);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_NE(log().find("CreateDirectory returned error 0x5 (ERROR_ACCESS_DENIED) for " + driver_folder()),
            std::string::npos)
      << log();
}

TEST_F(Drivers, SubFolderThatIsALinkIsNotWrittenThrough) {
  // The caller's own driver folder, with a link where the FTDI package's sub-folder goes.
  nvtest::TempFolder elsewhere;
  fs::create_directory(driver_folder());
  fs::create_directory_symlink(elsewhere.path(), driver_folder() + "/i386");
  // Mode 4 installs the FTDI package, whose files go under i386; the link there is refused like a
  // linked top folder.
  EXPECT_EQ(usb().InstallDriver(4), -1);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_NE(log().find("CreateDirectory returned error 0x5 (ERROR_ACCESS_DENIED) for " + driver_folder() + "/i386\n"),
            std::string::npos)
      << log();
}

// The driver folder's name lies in the shared temporary folder, where another user may have
// put something under it first. Removal cleans only a folder of the caller's own, and in it
// only the files it placed, never through a link.
class DriverFolderPlanted : public Drivers {
 protected:
  // The caller's own files, where a link may lead.
  void fill(const std::string& folder) {
    // Creates the same file names the library places, each holding "keep <name>", so a removal
    // that followed a link would delete them.
    fs::create_directories(folder + "/i386");
    for (const std::string& file : placed_) nvtest::write_text(folder + "/" + file, "keep " + file);
  }
  void expect_kept(const std::string& folder) {
    for (const std::string& file : placed_) EXPECT_EQ(nvtest::read_text(folder + "/" + file), "keep " + file) << file;
  }
  // Lets the other user write in the temporary folder, as in the shared one.
  void share_temp_folder() { ASSERT_EQ(::chmod(root_.path().c_str(), 01777), 0); }

  // Files from both packages, one inside i386, so the top folder and a sub-folder are both
  // covered.
  const std::vector<std::string> placed_ = {"NorvaleCDC.inf", "NorvaleCDC.cat", "FTDIBUS.INF", "i386/ftd2xx.dll"};
};

TEST_F(DriverFolderPlanted, RemovalDoesNotCleanThroughALink) {
  nvtest::TempFolder mine;
  fill(mine.path());
  // The folder's name leads to the caller's folder (planted by another user where one can
  // be had).
  std::string folder = driver_folder();
  // Mode 01777 makes the root writable by everyone with the sticky bit, as a shared temporary
  // folder is, so another user can create the link in it.
  share_temp_folder();
  // The link is made as another user when one is available and otherwise as the caller; either way
  // removal must not follow it.
  auto plant = [&] { return ::symlink(mine.path().c_str(), folder.c_str()) == 0; };
  if (nvtest::other_user_unavailable().empty()) {
    // as_other_user gives an optional holding the callback's result; true means the link was made.
    ASSERT_EQ(nvtest::as_other_user(plant), std::optional<bool>(true));
  } else {
    ASSERT_TRUE(plant());
  }
  // Install fails because the folder's name is a link.
  EXPECT_EQ(usb().InstallDriver(8), -1);
  // Removal still returns 0: the folder it cannot remove is logged with error 5 and left in place,
  // link and all.
  EXPECT_EQ(usb().RemoveDriver(30), 0) << log();
  expect_kept(mine.path());
  EXPECT_TRUE(fs::is_symlink(folder));
  EXPECT_NE(log().find("VX35 Remove: could not remove directory " + folder + ", error 5 (0X5).\n"), std::string::npos)
      << log();

  // The caller's own driver folder whose sub-folder is a link: the files it placed go, what
  // the link leads to stays.
  fs::remove(folder);
  fs::create_directory(folder);
  // Now the top folder is the caller's own, but i386 links into mine/i386, where ftd2xx.dll lives.
  fs::create_directory_symlink(mine / "i386", folder + "/i386");
  for (const char* file : {"NorvaleCDC.inf", "FTDIPORT.INF"}) nvtest::write_text(folder + "/" + file, "placed");
  // The two files placed directly in the folder are deleted; the linked sub-folder's contents
  // survive.
  EXPECT_EQ(usb().RemoveDriver(30), 0) << log();
  expect_kept(mine.path());
  EXPECT_FALSE(fs::exists(folder + "/NorvaleCDC.inf"));
  EXPECT_FALSE(fs::exists(folder + "/FTDIPORT.INF"));
}

TEST_F(DriverFolderPlanted, RemovalLeavesAnotherUsersDriverFolderAlone) {
  // This case needs a real second user; without one it is skipped.
  if (std::string why = nvtest::other_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
  share_temp_folder();
  std::string folder = driver_folder();
  auto plant = [&] {
    // mkdir as the other user makes them the owner, and 0755 leaves the caller unable to write in
    // the folder.
    if (::mkdir(folder.c_str(), 0755) != 0) return false;
    fill(folder);
    return true;
  };
  ASSERT_EQ(nvtest::as_other_user(plant), std::optional<bool>(true));
  EXPECT_EQ(usb().InstallDriver(8), -1);
  // Removal returns 0 and logs error 5 for the folder; none of the other user's files is touched.
  EXPECT_EQ(usb().RemoveDriver(30), 0) << log();
  expect_kept(folder);
  EXPECT_NE(log().find("Remove2kMidge: could not remove directory " + folder + ", error 5 (0X5).\n"), std::string::npos)
      << log();
}

TEST_F(Drivers, InstallClearsUnknownDeviceEntriesFirst) {
  RegBuilder b;
  // Pid 0x10 A has an empty Service and B the class UNKNOWN, pid 0x11 A the class Unknown and B
  // the class Ports; the first three count as unknown, so the class is compared without regard to
  // case.
  b.value("Enum\\USB\\Vid_f3d1&Pid_0010\\A", "\"Service\"=\"\"")
      .value("Enum\\USB\\Vid_f3d1&Pid_0010\\B", "\"Class\"=\"UNKNOWN\"")
      .value("Enum\\USB\\Vid_f3d1&Pid_0011\\A", "\"Class\"=\"Unknown\"")
      .value("Enum\\USB\\Vid_f3d1&Pid_0011\\B", "\"Class\"=\"Ports\"");
  write_registry(b);
  // Installing VX35 and VX31 clears those entries first; both pid 0x10 instances go and their id
  // key with them, while pid 0x11 keeps B and so keeps its key.
  ASSERT_EQ(usb().InstallDriver(8 | 16), 0);
  std::string reg = registry();
  EXPECT_EQ(reg.find("Vid_f3d1&Pid_0010"), std::string::npos) << "no instance left: the id key goes too\n" << reg;
  EXPECT_EQ(reg.find("Vid_f3d1&Pid_0011\\A]"), std::string::npos);
  EXPECT_NE(reg.find("Vid_f3d1&Pid_0011\\B]"), std::string::npos);
}

TEST_F(Drivers, LoadedMeansCurrentAndBoundToTheDriver) {
  write_registry(nvtest::read_text(NVTEST_FIXTURES "/vx31_gl24_wireless.reg"));
  // Before any install no family is current, so nothing counts as loaded even with devices
  // attached.
  EXPECT_EQ(usb().IsDriverLoaded(30), 0) << "nothing is current yet";
  ASSERT_EQ(usb().InstallDriver(30), 0);
  EXPECT_EQ(usb().IsArmbandDriverLoaded(16), 1);
  // Loaded needs a device of the family to be present: the fixture has no VX35, and the Midge
  // device counts on the wireless side, not as an armband.
  EXPECT_EQ(usb().IsArmbandDriverLoaded(8), 0) << "no VX35 attached";
  EXPECT_EQ(usb().IsArmbandDriverLoaded(2), 1);
  EXPECT_EQ(usb().IsArmbandDriverLoaded(4), 0);
  EXPECT_EQ(usb().IsWirelessDriverLoaded(4), 1);
  EXPECT_EQ(usb().IsWirelessDriverLoaded(16), 1) << "through its own Midge";
  EXPECT_EQ(usb().IsDriverLoaded(30), 1);
  // 0x2001E answers 0 because VX35 is not loaded, though mode 30 answers 1.
  EXPECT_EQ(usb().IsDriverLoaded(0x2001E), 0) << "VX35 is not loaded";
}

TEST_F(Drivers, FixDriverModeSetsTheModeBitAndReloadsAttachedDevices) {
  RegBuilder b;
  // A Midge device and two GL24 devices; GL2, built with false, starts with ConfigData 0x10 from
  // the next line.
  b.ftdi(0x07, "MIDGE1", "COM9").ftdi(0x05, "GL1", "COM3").ftdi(0x05, "GL2", "COM6", false);
  b.value("Enum\\USB\\Vid_f3d1&Pid_0005\\GL2\\Device Parameters", "\"ConfigData\"=dword:00000010");
  write_registry(b);
  // Before the FTDI package is current and loaded nothing is changed.
  EXPECT_EQ(armband_ports(2), (std::vector<uint32_t>{3}));
  // Before the FTDI package is current, listing leaves every ConfigData as it was.
  EXPECT_EQ(registry().find("ConfigData\"=dword:00000004"), std::string::npos);
  install_ftdi();
  clear_log();
  EXPECT_EQ(armband_ports(2), (std::vector<uint32_t>{3}));
  std::string reg = registry();
  // After install the listing sets bit 0x04 on the GL24 entries: GL1 ends with 0x04, and GL2 with
  // 0x10|0x04 = 0x14, one of each.
  EXPECT_EQ(nvtest::count_of(reg, "\"ConfigData\"=dword:00000004"), 1u) << reg;
  EXPECT_EQ(nvtest::count_of(reg, "\"ConfigData\"=dword:00000014"), 1u) << reg;
  // GL1 is attached: the driver is reloaded through the FTDI library, which the stand-in
  // used by this test program records.
  std::string reloads = nvtest::read_text(path("ft_reload.txt"));
  // The file is empty when no FT_Reload call reached it, and the library must then log that the
  // reload failed.
  if (reloads.empty()) {
    EXPECT_NE(log().find("FixDriverMode: driver reload failed for Vid_f3d1&Pid_0005\n"), std::string::npos) << log();
  } else {
    EXPECT_EQ(reloads, "f3d1:0005\n");
  }
  // Done once: the next listing changes nothing.
  std::remove(path("ft_reload.txt").c_str());
  // The record was deleted just above, so an empty file shows that no further reload happened.
  EXPECT_EQ(armband_ports(2), (std::vector<uint32_t>{3}));
  EXPECT_EQ(nvtest::read_text(path("ft_reload.txt")), "");
  EXPECT_EQ(registry(), reg);
}

TEST_F(Drivers, RemovalWithoutDevicesDeletesTheInfs) {
  ASSERT_EQ(usb().InstallDriver(30), 0);
  ASSERT_EQ(installed_infs().size(), 6u);
  EXPECT_EQ(usb().RemoveDriver(30), 0) << log();
  // Every INF and its .pnf is deleted, and the driver folder with them.
  EXPECT_EQ(installed_infs(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(driver_folder()));
  std::string text = log();
  EXPECT_NE(text.find("Remove: removing Norvale USB VX31 drivers.\n"), std::string::npos);
  EXPECT_NE(text.find("DeleteInfFile: " + path("Windows/inf/oem2.pnf") + " removed successfully.\n"), std::string::npos)
      << text;
  // The FTDI families find the CDC files still there; the last family out removes the folder.
  EXPECT_NE(text.find("Remove2kMidge: could not remove directory " + driver_folder() + ", error "), std::string::npos);
  // Families are removed in turn: the Midge family cannot remove the folder while the CDC files
  // remain, and VX35's removal, coming later, deletes it.
  EXPECT_NE(text.find("VX35 Remove: directory " + driver_folder() + " removed successfully.\n"), std::string::npos);
  EXPECT_EQ(usb().IsDriverInstalled(30), 0);
}

TEST_F(Drivers, RemovalTakesDevicesAndReportsARestart) {
  write_registry(nvtest::read_text(NVTEST_FIXTURES "/vx31_gl24_wireless.reg"));
  ASSERT_EQ(usb().InstallDriver(30), 0);
  ASSERT_EQ(armband_ports(30), (std::vector<uint32_t>{3, 7}));
  // Removing VX31 also removes the Midge family it includes, and with it the FTDI devices, so no
  // armband or wireless port is left.
  EXPECT_EQ(usb().RemoveDriver(16), 0) << log();
  // The VX31 and, through its Midge, the FTDI devices are gone; the other maker's adapter
  // and the mouse stay.
  EXPECT_EQ(armband_ports(30), std::vector<uint32_t>{});
  EXPECT_EQ(wireless_ports(30), std::vector<uint32_t>{});
  std::string reg = registry();
  EXPECT_NE(reg.find("Vid_2341&Pid_0043\\75833353035351A0E1A1]"), std::string::npos);
  EXPECT_NE(reg.find("VID_046D&PID_C077"), std::string::npos);
  EXPECT_NE(log().find("RemoveCallback: USB\\Vid_f3d1&Pid_0011\\5&2a3b4c&0&2 removed successfully.\n"), std::string::npos)
      << log();

  RegBuilder b;
  b.cdc(0x10, "A", "COM4").cdc(0x10, "B", "COM5");
  // A's RemoveNeedsRestart flag makes its removal succeed with a restart pending; RemoveDriver
  // then returns 1 and removes no further devices, so B on COM5 remains.
  b.value("Enum\\USB\\Vid_f3d1&Pid_0010\\A", "\"RemoveNeedsRestart\"=dword:00000001");
  write_registry(b);
  ASSERT_EQ(usb().InstallDriver(8), 0);
  EXPECT_EQ(usb().RemoveDriver(8), 1);
  EXPECT_NE(log().find("RemoveCallback: USB\\Vid_f3d1&Pid_0010\\A removed successfully, reboot required.\n"),
            std::string::npos);
  EXPECT_EQ(armband_ports(8), (std::vector<uint32_t>{5})) << "the walk stopped at the restart";
  EXPECT_EQ(installed_infs().size(), 0u) << "its INF went all the same";
}

TEST_F(Drivers, DeviceThatCannotBeRemovedFailsTheFamilyAndKeepsItsInf) {
  RegBuilder b;
  b.cdc(0x11, "A", "COM4");
  // RemoveRefused makes this device's removal fail with error 5.
  b.value("Enum\\USB\\Vid_f3d1&Pid_0011\\A", "\"RemoveRefused\"=dword:00000001");
  write_registry(b);
  ASSERT_EQ(usb().InstallDriver(30), 0);
  // VX31 returns -1 at the failed device, before deleting its INF or reaching its Midge family, so
  // the device on port 4 remains.
  EXPECT_EQ(usb().RemoveDriver(16), -1);
  EXPECT_NE(log().find("RemoveCallback: could not remove USB\\Vid_f3d1&Pid_0011\\A, error 5 (0x5).\n"), std::string::npos)
      << log();
  EXPECT_EQ(usb().IsDriverInstalled(16), 1) << "VX31 stopped before its INF and its Midge";
  EXPECT_EQ(armband_ports(16), (std::vector<uint32_t>{4}));
  // The other families of a set still run, and the set fails.
  EXPECT_EQ(usb().RemoveDriver(30), -1);
  // The set returns -1 yet still removes the GL24 and Midge families after VX31 fails.
  EXPECT_EQ(usb().IsDriverInstalled(2 | 4), 0);
}

TEST_F(Drivers, CdcZombieIsDetectedAndItsIdKeyRemoved) {
  RegBuilder b;
  // Capabilities 0x84 marks the pid 0x11 instance as zombied; the access line restricts its key to
  // the system, so removal must first set delete permission, as the log shows.
  b.value("Enum\\USB\\Vid_f3d1&Pid_0011\\A", "\"Capabilities\"=dword:00000084")
      .value("Enum\\USB\\Vid_f3d1&Pid_0011\\A", "; access: system")
      .value("Enum\\USB\\Vid_f3d1&Pid_0010\\A", "\"Capabilities\"=dword:80000000");
  write_registry(b);
  EXPECT_EQ(usb().IsArmbandDriverZombied(16), 1);
  EXPECT_EQ(usb().IsArmbandDriverZombied(8), 0) << "a negative value is no mark";
  EXPECT_EQ(usb().IsArmbandDriverZombied(0x20018), 0);
  EXPECT_EQ(usb().RemoveArmbandDriverZombie(16), 1) << log();
  EXPECT_EQ(registry().find("Vid_f3d1&Pid_0011"), std::string::npos);
  EXPECT_NE(log().find("SetDeletePermission: SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_f3d1&Pid_0011\n"),
            std::string::npos);
  // A second removal finds nothing to remove and returns 0.
  EXPECT_EQ(usb().RemoveArmbandDriverZombie(16), 0);
  EXPECT_EQ(usb().IsArmbandDriverZombied(16), 0);
}

TEST_F(Drivers, FtdiZombiesGoInstanceByInstanceThenByBusKey) {
  RegBuilder b;
  b.ftdi(0x07, "M1", "COM3").ftdi(0x07, "M2", "COM4");
  // ConfigFlags 0x40 marks M2; M1's 0x01 does not, so only M2 is removed.
  b.value("Enum\\USB\\Vid_f3d1&Pid_0007\\M2", "\"ConfigFlags\"=dword:00000040")
      .value("Enum\\USB\\Vid_f3d1&Pid_0007\\M1", "\"ConfigFlags\"=dword:00000001");
  write_registry(b);
  EXPECT_EQ(usb().IsArmbandDriverZombied(4), 1);
  // The marked instance is on the armband side of the Midge family; the wireless query does not
  // see it.
  EXPECT_EQ(usb().IsWirelessDriverZombied(4), 0);
  EXPECT_EQ(usb().RemoveArmbandDriverZombie(4), 1);
  std::string reg = registry();
  EXPECT_EQ(reg.find("Pid_0007\\M2]"), std::string::npos) << reg;
  EXPECT_NE(reg.find("Pid_0007\\M1]"), std::string::npos) << "only the marked instance";
  // Phase 2: a port key on the FTDI bus.
  b.value("Enum\\FTDIBUS\\VID_F3D1+PID_0006+W1A\\0000", "\"ConfigFlags\"=dword:00000041");
  b.ftdi(0x06, "W1", "COM8");
  write_registry(b);
  EXPECT_EQ(usb().IsWirelessDriverZombied(16), 1) << "VX31 asks its own Midge";
  // Removal deletes the whole FTDIBUS key, reached through VX31's Midge family.
  EXPECT_EQ(usb().RemoveWirelessDriverZombie(16), 1);
  EXPECT_EQ(registry().find("Enum\\FTDIBUS\\VID_F3D1+PID_0006+W1A"), std::string::npos) << registry();
  EXPECT_EQ(usb().IsWirelessDriverZombied(16), 0);
}

TEST_F(Drivers, ZombieThatCannotBeDeletedIsAFailureNotASuccess) {
  RegBuilder b;
  b.value("Enum\\USB\\Vid_f3d1&Pid_0011\\A", "\"Capabilities\"=dword:00000084");
  write_registry(b);
  // The registry cannot be rewritten: the new file's name is taken by a folder.
  fs::create_directory(path("registry.reg.new." + std::to_string(::getpid())));
  // The failure comes back as -1, not as 1 for a removed zombie, and the mark stays.
  EXPECT_EQ(usb().RemoveArmbandDriverZombie(16), -1);
  EXPECT_NE(log().find("RemoveZombiedPhase1 return error code -1, 31.\n"), std::string::npos) << log();
  EXPECT_EQ(usb().IsArmbandDriverZombied(16), 1);
}

}  // namespace
