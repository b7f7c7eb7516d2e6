// qlusb5 on live Linux: run under umockdev-run with a recorded device tree of a CDC VX31
// armband (ttyACM0), an FTDI GL24 armband (ttyUSB0), another maker's FTDI and CDC
// adapters, a built-in serial port and a keyboard.
#include <cstdlib>

#include "usb_system.h"

namespace {

TEST(LiveLinux, ArmbandsFoundWithTheirTypesAndPortNumbers) {
  const char* root = std::getenv("NORVALE_SYSTEM_ROOT");
  ASSERT_TRUE(!root || !*root) << "this test is about the live system";
  ASSERT_NE(std::getenv("UMOCKDEV_DIR"), nullptr) << "run me under umockdev-run";
  nvtest::TempFolder logs;
  nvtest::Qlusb5& usb = nvtest::Qlusb5::get();
  usb.SetLogDir(logs.path().c_str());
  uint32_t ports[8] = {}, types[8] = {}, count = 8;
  ASSERT_EQ(usb.GetPortsAndTypes(30, ports, types, &count, 1), 0);
  // ttyUSB0 is COM33 and ttyACM0 COM65 by the port name rule.
  ASSERT_EQ(count, 2u) << nvtest::read_text(logs / "nvlog.txt");
  EXPECT_EQ(ports[0], 33u);
  EXPECT_EQ(types[0], 2u);
  EXPECT_EQ(ports[1], 65u);
  EXPECT_EQ(types[1], 16u);
  struct Case {
    int32_t port, type;
  } cases[] = {{33, 2}, {65, 16}, {34, -1}, {66, -1}, {1, -1}};
  for (const auto& c : cases) EXPECT_EQ(usb.GetPortType(c.port), c.type) << c.port;
  count = 8;
  ASSERT_EQ(usb.GetWirelessPorts(30, ports, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(usb.IsArmbandDriverZombied(30), 0);
  // Drivers belong to the kernel here: changing them fails and says what to do.
  EXPECT_EQ(usb.InstallDriver(30), -1);
  EXPECT_EQ(usb.RemoveDriver(30), -1);
  std::string log = nvtest::read_text(logs / "nvlog.txt");
  EXPECT_NE(log.find("InstallDriver: drivers are not changed on Linux;"), std::string::npos) << log;
  EXPECT_NE(log.find("udev rules file"), std::string::npos);
}

}  // namespace
