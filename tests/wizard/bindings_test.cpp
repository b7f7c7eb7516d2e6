// The bindings load real shared objects by name, as the wizard does: stand-ins with the
// exported names of the three libraries, a set that lacks entries, and an empty folder.
#include "norvale/wizard/bindings.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "norvale/wizard/engine.h"

namespace nv::wizard::test {
namespace {

// The three folders the bindings load from: one with every exported name, one lacking some
// entries, and one with no libraries at all.
const std::string kFull = NVTEST_STAND_INS "/full";
const std::string kPartial = NVTEST_STAND_INS "/partial";
const std::string kEmpty = NVTEST_STAND_INS "/empty";

// Builds a binding and only points it at a folder; the loading is left to the calls the tests
// make.
template <class Binding>
std::unique_ptr<Binding> in(const std::string& folder) {
  auto b = std::make_unique<Binding>();
  b->set_library_folder(folder);
  return b;
}

TEST(Bindings, MissingLibraryFailsEveryOperationWith100) {
  auto comm = in<CommLibrary>(kEmpty);
  std::string reply = "old";
  EXPECT_EQ(comm->send_command("\\\\.\\COM7", "echo x", reply), kBindFailed);
  // Even on failure the reply is cleared from "old" to empty.
  EXPECT_EQ(reply, "");
  // The load error gives the system's code in decimal and in hex.
  EXPECT_EQ(comm->error_text(), "Error: LoadLibrary(qlcomm5.dll) returned error code 126 (0x7E)");
  // An empty list is enough here, since the call fails with kBindFailed either way.
  CommandList list{nullptr, 0, 0, nullptr, -1};
  EXPECT_EQ(comm->send_commands("COM7", &list), kBindFailed);

  auto firmware = in<FirmwareLibrary>(kEmpty);
  uint8_t image[1] = {0};
  EXPECT_EQ(firmware->upload(0, "COM7", nullptr, image, 1), kBindFailed);
  EXPECT_EQ(firmware->error_text(), "Error: LoadLibrary(qlfirmware5.dll) returned error code 126 (0x7E)");
  auto usb = in<UsbLibrary>(kEmpty);
  // port_type returns an unsigned word, so the failure code comes back cast.
  EXPECT_EQ(usb->port_type(7), static_cast<uint32_t>(kBindFailed));
}

TEST(Bindings, CommandsThroughTheLibrary) {
  auto comm = in<CommLibrary>(kFull);
  std::string reply;
  EXPECT_EQ(comm->send_command("\\\\.\\COM7", "echo Version: 11.00.07\r\n", reply), 19);
  EXPECT_EQ(reply, "Version: 11.00.07\r\n");
  EXPECT_TRUE(comm->bound());
  EXPECT_EQ(comm->send_command("\\\\.\\COM7", "empty", reply), 0);
  EXPECT_EQ(reply, "");
  // -2 gives the communication text, while -1 and -4 both give the sending text with their own
  // code.
  EXPECT_EQ(comm->send_command("\\\\.\\COM7", "fail -2", reply), -2);
  EXPECT_EQ(comm->error_text(), "Could not communicate with the Armband, error code -2.");
  EXPECT_EQ(comm->send_command("\\\\.\\COM7", "fail -1", reply), -1);
  EXPECT_EQ(comm->error_text(), "Error sending command to armband, error code -1.");
  EXPECT_EQ(comm->send_command("\\\\.\\COM7", "fail -4", reply), -4);
  EXPECT_EQ(comm->error_text(), "Error sending command to armband, error code -4.");
}

TEST(Bindings, FirmwareWithAndWithoutExEntryPoints) {
  std::vector<int32_t> seen;
  static std::vector<int32_t>* progress_seen;
  progress_seen = &seen;
  // The lambda captures nothing so that it converts to the callback type; it reaches the vector
  // through the static pointer instead.
  UpgradeProgress progress = [](int32_t p) { progress_seen->push_back(p); };
  uint8_t ok[4] = {0, 1, 2, 3};
  // An image whose first byte is -4 makes the upload fail with -4, as the expectations below show.
  uint8_t bad[4] = {static_cast<uint8_t>(-4), 1, 2, 3};

  auto full = in<FirmwareLibrary>(kFull);
  EXPECT_EQ(full->upload(0, "\\\\.\\COM7", progress, ok, 4), 0);
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 50, 100}));
  EXPECT_EQ(full->upload(0, "\\\\.\\COM7", nullptr, bad, 4), -4);
  EXPECT_EQ(full->error_text().rfind("qlfirmware5.dll::doUpgrade() returned error code -4, ", 0), 0u);
  // Flag 0 goes through doUpgrade and any other flag through doUpgradeEx, whose error text shows
  // the flag in hex; rfind with position 0 tests only the prefix, since the text goes on after the
  // comma.
  EXPECT_EQ(full->upload(1, "\\\\.\\COM7", nullptr, ok, 4), 0);
  EXPECT_EQ(full->upload(2, "\\\\.\\COM7", nullptr, ok, 4), -7);
  EXPECT_EQ(full->error_text().rfind("qlfirmware5.dll::doUpgradeEx(0x2) returned error code -7, ", 0), 0u);
  EXPECT_EQ(full->restart(0, "X"), -5);
  EXPECT_EQ(full->error_text().rfind("qlfirmware5.dll::doRestart() returned error code -5, ", 0), 0u);
  EXPECT_EQ(full->restart(2, "COM7"), -7);
  EXPECT_EQ(full->error_text().rfind("qlfirmware5.dll::doRestartEx(0x2,...) returned error code -7, ", 0), 0u);

  auto partial = in<FirmwareLibrary>(kPartial);
  // A library without the Ex entries still binds; only calls with a nonzero flag fail, with
  // kNoExEntryPoint.
  EXPECT_EQ(partial->upload(0, "\\\\.\\COM7", nullptr, ok, 4), 0) << "binds without the optional entries";
  EXPECT_EQ(partial->upload(1, "\\\\.\\COM7", nullptr, ok, 4), kNoExEntryPoint);
  EXPECT_EQ(partial->error_text(), "qlfirmware5.dll::doUpgradeEx() not supported.");
  EXPECT_EQ(partial->restart(1, "\\\\.\\COM7"), kNoExEntryPoint);
  EXPECT_EQ(partial->error_text(), "qlfirmware5.dll::doRestartEx() not supported.");
  EXPECT_EQ(partial->restart(0, "\\\\.\\COM7"), 0);
}

TEST(Bindings, UsbLibraryNeedsEveryEntry) {
  auto full = in<UsbLibrary>(kFull);
  std::vector<uint32_t> ports;
  EXPECT_EQ(full->armband_ports(ports, 500), 0);
  EXPECT_EQ(ports, (std::vector<uint32_t>{3, 7}));
  // With 1 as the second argument instead of 500 the call fails with -1, and the port list is
  // emptied rather than left with the earlier 3 and 7.
  EXPECT_EQ(full->armband_ports(ports, 1), -1);
  EXPECT_TRUE(ports.empty());
  EXPECT_EQ(full->error_text().rfind("Error: GetArmbandPorts returned error code ", 0), 0u);
  EXPECT_EQ(full->port_type(7), 16u);
  EXPECT_EQ(full->port_type(9), kNoPortType);
  EXPECT_EQ(full->error_text().rfind("Error: GetPortType(9) returned error code -1 (", 0), 0u);

  auto partial = in<UsbLibrary>(kPartial);
  // The USB binding needs every entry: one missing name fails the whole binding and the library is
  // freed again.
  EXPECT_EQ(partial->armband_ports(ports, 500), kBindFailed);
  EXPECT_EQ(partial->error_text(), "Error: GetProcAddress(IsWirelessDriverZombied) returned error code 127 (0x7F)");
  EXPECT_FALSE(partial->bound()) << "freed again after a missing entry";
}

TEST(Bindings, PortTypeCacheOfTheWizard) {
  BoundLibraries libs(kFull);
  RecordingDialogs dialogs;
  RecordingNotices notices;
  Wizard wizard(libs, dialogs, notices);
  wizard.set_port_number(7);
  EXPECT_EQ(wizard.port_type(), 16u);
  // The port name is built from the number in the \\.\COM form.
  EXPECT_EQ(wizard.port_name(), "\\\\.\\COM7");
  wizard.set_port_number(9);  // no armband there: the failure is not kept
  EXPECT_EQ(wizard.port_type(), kNoPortType);
  EXPECT_EQ(wizard.cached_port_type(), kNoPortType);

  BoundLibraries none(kEmpty);
  Wizard unbound(none, dialogs, notices);
  unbound.set_port_number(7);
  EXPECT_EQ(unbound.port_type(), static_cast<uint32_t>(kBindFailed));
  // A failure to bind stays cached, unlike a port with no armband.
  EXPECT_EQ(unbound.cached_port_type(), static_cast<uint32_t>(kBindFailed)) << "a binding failure stays cached";
}

TEST(Bindings, UpgradeWithoutQlcomm5) {
  // Nothing can be asked of the armband: the run takes the bootloader path and halts at
  // the upload, which cannot be bound either.
  nv::platform::set_time_scale_for_tests(1000);
  BoundLibraries libs(kEmpty);
  RecordingDialogs dialogs;
  RecordingNotices notices;
  Wizard wizard(libs, dialogs, notices);
  wizard.set_port_number(7);
  // The cached type of 16 is the one port 7 reports in PortTypeCacheOfTheWizard.
  wizard.set_cached_port_type(16);
  std::string log_path = fresh_wizard_log();
  UpgradePage page(wizard);
  // Runs the page's worker until it stops; here it halts at the upload with kBindFailed.
  drive(page);
  EXPECT_EQ(page.step(), WorkerStep::Halted);
  EXPECT_EQ(page.worker_result(), kBindFailed);
  EXPECT_TRUE(page.assume_bootloader());
  EXPECT_EQ(page.armband().error_text(), "Error: LoadLibrary(qlcomm5.dll) returned error code 126 (0x7E)");
  // The only dialog shown is the transfer failure.
  EXPECT_EQ(dialogs.ids(), std::vector<uint32_t>{text_id::kTransferFailed});
  std::string log = read_file(log_path);
  EXPECT_NE(log.find("Could not get battery level, assuming armband is in bootloader mode, proceeding...\n"),
            std::string::npos);
  EXPECT_NE(log.find("Error: LoadLibrary(qlfirmware5.dll) returned error code 126 (0x7E)\n"), std::string::npos);
  nv::platform::set_time_scale_for_tests(0);
}

TEST(Bindings, ProgramVersion) {
  std::string version;
  ASSERT_TRUE(program_version(version));
  EXPECT_FALSE(version.empty());
  std::string short_text;
  // With 2 passed the version text is cut to a single character.
  ASSERT_TRUE(program_version(short_text, 2));
  EXPECT_EQ(short_text.size(), 1u);
}

}  // namespace
}  // namespace nv::wizard::test
