// The virtual armband is plugged in while it serves its port: the USB library finds it
// with its type, and loses it when the armband stops.
#include "norvale/sim/pty_transport.h"
#include "usb_system.h"

namespace {

using nv::sim::Model;

class VirtualArmbandKeys : public nvtest::UsbSystemTest {
 protected:
  std::unique_ptr<nv::sim::PtyTransport> serve(Model model, int port) {
    nv::sim::ArmbandOptions options;
    options.model = model;
    auto transport = std::make_unique<nv::sim::PtyTransport>(std::make_shared<nv::sim::VirtualArmband>(options),
                                                             nv::sim::PtyOptions{port, devices_.path()});
    std::string error;
    EXPECT_TRUE(transport->start(&error)) << error;
    return transport;
  }
  nvtest::TempFolder devices_;
};

TEST_F(VirtualArmbandKeys, FoundWhileItRunsWithTheTypeOfItsModel) {
  {
    auto vx31 = serve(Model::VX31, 7);
    auto gl24 = serve(Model::GL24, 3);
    auto midge = serve(Model::Midge, 12);
    EXPECT_EQ(armband_ports(30), (std::vector<uint32_t>{3, 7, 12}));
    EXPECT_EQ(usb().GetPortType(7), 16);
    EXPECT_EQ(usb().GetPortType(3), 2);
    EXPECT_EQ(usb().GetPortType(12), 4);
    gl24->stop();
    EXPECT_EQ(usb().GetPortType(3), -1);
    EXPECT_EQ(armband_ports(30), (std::vector<uint32_t>{7, 12}));
  }
  EXPECT_EQ(armband_ports(30), std::vector<uint32_t>{});
  // The instances and their places in the service lists are gone (the emptied device keys
  // stay, as the system keeps them).
  EXPECT_EQ(registry().find("\\\\NVSIM"), std::string::npos) << registry();
  EXPECT_EQ(registry().find("A\\0000]"), std::string::npos) << registry();
}

}  // namespace
