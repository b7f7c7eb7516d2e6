// The engine through the real libraries, loaded by name as bandwizard loads them, against
// the virtual armband behind a pseudo-terminal: qlusb5 finds the armband in an emulated
// system and tells its port type; the protocol library of the armband's generation (the one
// the command dispatch library would choose) answers the record's batches.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "emulated_system.h"
#include "engine_fixture.h"
#include "norvale/sim/pty_transport.h"
#include "norvale/sim/virtual_armband.h"
#include "norvale/wizard/armband_info.h"
#include "norvale/wizard/engine.h"

namespace nv::wizard::test {
namespace {

// The real libraries, with the generation's protocol library standing where qlcomm5 sits.
class GenerationLibraries : public LibrarySet {
 public:
  explicit GenerationLibraries(int generation) : generation_(generation) {}
  std::unique_ptr<CommApi> comm() override {
    auto lib = std::make_unique<CommLibrary>();
    lib->set_library_name("qlserial" + std::to_string(generation_) + ".dll");
    return lib;
  }
  std::unique_ptr<FirmwareApi> firmware() override { return std::make_unique<FirmwareLibrary>(); }
  std::unique_ptr<UsbApi> usb() override { return std::make_unique<UsbLibrary>(); }

 private:
  int generation_;
};

struct ModelCase {
  nv::sim::Model model;
  uint32_t port_type;
  const char* image_version;
};

TEST(RealLibraries, ScanIdentifyAndReadTheClock) {
  const ModelCase cases[] = {{nv::sim::Model::GL24, 2, "08.04.17"},
                             {nv::sim::Model::Midge, 4, "09.02.23"},
                             {nv::sim::Model::VX35, 8, "10.03.19"},
                             {nv::sim::Model::VX31, 16, "11.00.07"}};
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.port_type);
    System system;
    auto armband = std::make_shared<nv::sim::VirtualArmband>(nv::sim::ArmbandOptions{.model = c.model});
    nv::sim::PtyTransport transport(armband, {.port = 7, .device_dir = system.root() + "/dev"});
    std::string error;
    ASSERT_TRUE(transport.start(&error)) << error;
    system.plug(c.model, 7);

    GenerationLibraries libs(armband->generation());
    RecordingDialogs dialogs;
    RecordingNotices notices;
    Wizard wizard(libs, dialogs, notices);
    ScanPage scan(wizard);
    scan.run();
    ASSERT_EQ(scan.view().ports, std::vector<uint32_t>{7}) << scan.view().message;
    EXPECT_EQ(wizard.port_type(), c.port_type);
    EXPECT_EQ(scan.view().result,
              std::string("One armband was detected. It will be upgraded to firmware version ") + c.image_version + ".");
    EXPECT_TRUE(dialogs.boxes().empty());

    ArmbandInfo info(libs);
    info.set_port_name(wizard.port_name());
    parse::Version version;
    ASSERT_EQ(info.firmware_version(version), 0) << info.error_text();
    nv::sim::FirmwareVersion fw = armband->firmware();
    EXPECT_EQ(version.major, static_cast<uint32_t>(fw.major));
    EXPECT_EQ(version.minor, static_cast<uint32_t>(fw.minor));
    EXPECT_EQ(version.build, static_cast<uint32_t>(fw.build));
    uint32_t serial = 0, level = 0, caps = 0;
    EXPECT_EQ(info.serial_number(serial), 0);
    EXPECT_EQ(serial, armband->serial());
    EXPECT_EQ(info.battery_level(level), 0);
    EXPECT_EQ(info.capabilities(caps), 0);
    EXPECT_NE(caps & capability::kMessages, 0u);
    ASSERT_EQ(info.read_clock(), 0) << info.error_text();
    EXPECT_GE(info.saved_clock().armband_time, kEarliestValidClock);
  }
}

}  // namespace
}  // namespace nv::wizard::test
