// Port discovery and port types through the loaded qlusb5, on emulated systems.
#include "usb_system.h"

namespace {

using nvtest::RegBuilder;
using Ports = std::vector<uint32_t>;

// Bytes this process has read so far, through read() and its kin.
uint64_t bytes_read() {
  // Reads the Linux per-process counters in /proc/self/io, whose rchar field counts every byte
  // handed to the process by read() and similar calls, page-cache hits included, so it measures
  // work done rather than disk traffic.
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t count = 0;
  // The file holds one "key: number" pair per line; pairs are read in turn, and 0 comes back if no
  // rchar line is found or the file cannot be opened.
  while (io >> key >> count) {
    if (key == "rchar:") return count;
  }
  return 0;
}

class Discovery : public nvtest::UsbSystemTest {};

TEST_F(Discovery, ArmbandsComeInPortOrderWithTheirTypes) {
  write_registry(nvtest::read_text(NVTEST_FIXTURES "/vx31_gl24_wireless.reg"));
  // Mode 30 is 2|4|8|16, every family bit at once; the two armbands come back sorted by port
  // number, 3 before 7.
  EXPECT_EQ(armband_ports(30), (Ports{3, 7}));
  EXPECT_EQ(usb().GetArmbandCount(30), 2);
  // count works both ways: it goes in as the number of places in ports and types (4) and comes
  // back as the number filled (2). The last argument 1 asks for armbands; 0, as in the next test,
  // asks for wireless devices.
  uint32_t ports[4] = {}, types[4] = {}, count = 4;
  ASSERT_EQ(usb().GetPortsAndTypes(30, ports, types, &count, 1), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(Ports(ports, ports + 2), (Ports{3, 7}));
  EXPECT_EQ(Ports(types, types + 2), (Ports{2, 16}));

  // Port 5 is the wireless device, so its device value differs from the armbands' 1; ports 4, 0, a
  // negative one and 1000 belong to nothing and must give -1 from both calls.
  struct Case {
    int32_t port, type, device;
  } cases[] = {{3, 2, 1}, {7, 16, 1}, {5, 2, 2}, {4, -1, 0}, {0, -1, 0}, {-3, -1, 0}, {1000, -1, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(usb().GetPortType(c.port), c.type) << c.port;
    // Preset to 99 so that a call which reports success without writing its outputs fails the
    // checks below.
    int32_t type = 99, device = 99;
    EXPECT_EQ(usb().GetPortTypeAndDevice(c.port, &type, &device), c.type == -1 ? -1 : 0) << c.port;
    if (c.type != -1) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(device, c.device);
    }
  }
  // Both out-pointers may be null for a known port and the call still succeeds.
  EXPECT_EQ(usb().GetPortTypeAndDevice(7, nullptr, nullptr), 0);
}

TEST_F(Discovery, WirelessCommunicatorTakesTheTypeOfTheFirstFamilyThatListsIt) {
  write_registry(nvtest::read_text(NVTEST_FIXTURES "/vx31_gl24_wireless.reg"));
  EXPECT_EQ(wireless_ports(30), (Ports{5}));
  EXPECT_EQ(usb().GetWirelessCount(30), 1);
  uint32_t ports[2] = {}, types[2] = {}, count = 2;
  // With mode 30 the wireless device on port 5 is typed 2, the type of the family searched first
  // that lists it.
  ASSERT_EQ(usb().GetPortsAndTypes(30, ports, types, &count, 0), 0);
  EXPECT_EQ(types[0], 2u) << "GL24 comes first";
  count = 2;
  // count is reset because the previous call overwrote it; with mode 16 alone the same port takes
  // type 4, since the only family listing it is the Midge family reached through VX31.
  ASSERT_EQ(usb().GetPortsAndTypes(16, ports, types, &count, 0), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(types[0], 4u) << "found through the Midge family inside VX31";
  // VX35 has no wireless device; a mode of it alone lists nothing.
  EXPECT_EQ(wireless_ports(8), Ports{});
  EXPECT_EQ(armband_ports(8), Ports{});
  EXPECT_EQ(armband_ports(16), (Ports{7}));
  // 2|4 lists port 3 but not port 7, whose type 16 needs bit 16 in the mode.
  EXPECT_EQ(armband_ports(2 | 4), (Ports{3}));
}

TEST_F(Discovery, BufferRules) {
  write_registry(nvtest::read_text(NVTEST_FIXTURES "/vx31_gl24_wireless.reg"));
  // count 1 is one place short for two armbands; ports[1] holds 111 as a guard showing that
  // nothing is written past the single place given.
  uint32_t ports[2] = {111, 111}, types[2] = {}, count = 1;
  EXPECT_EQ(usb().GetArmbandPorts(30, ports, &count), -1);
  // On a short buffer the count stays at the capacity passed in rather than being set to the
  // number needed; only a null buffer, below, reports the size.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ports[1], 111u) << "nothing written past the places given";
  EXPECT_NE(log().find("GetPorts: insufficient buffer for 2 ports\n"), std::string::npos) << log();
  // A null ports array with a nonzero count is still checked against that count, so this fails the
  // same way as a short buffer.
  EXPECT_EQ(usb().GetPortsAndTypes(30, nullptr, types, &count, 1), -1);
  EXPECT_NE(log().find("GetPortsAndTypes: insufficient buffer for 2 ports\n"), std::string::npos);
  // A null buffer with a valid count is a size query: it returns 0 and sets count to 2, which the
  // calls below then rely on.
  EXPECT_EQ(usb().GetArmbandPorts(30, nullptr, &count), 0);
  EXPECT_EQ(count, 2u);
  count = 0;
  EXPECT_EQ(usb().GetPortsAndTypes(30, nullptr, nullptr, &count, 1), 0);
  EXPECT_EQ(count, 2u);
  // count still holds 2 from the query, exactly the number of armbands, so both places are filled.
  EXPECT_EQ(usb().GetArmbandPorts(30, ports, &count), 0) << "exactly enough places";
  // A null count is refused by both calls, whatever the buffers are.
  EXPECT_EQ(usb().GetArmbandPorts(30, ports, nullptr), -1);
  EXPECT_EQ(usb().GetPortsAndTypes(30, ports, types, nullptr, 1), -1);
  EXPECT_NE(log().find("GetPorts: invalid parameter, pdwBufSize is NULL\n"), std::string::npos);
  EXPECT_NE(log().find("GetPortsAndTypes: invalid parameter, pdwBufSize is NULL\n"), std::string::npos);
  // No armband at all: an empty list, not a failure.
  write_registry("");
  // The store was just emptied; count 2 is room enough, and the answer is 0 with count set to 0.
  count = 2;
  EXPECT_EQ(usb().GetArmbandPorts(30, ports, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(usb().GetArmbandCount(30), 0);
}

TEST_F(Discovery, PortNamesThatAreNoComPortsAreSkippedAndLogged) {
  RegBuilder b;
  // Only "com12" (lower case accepted) and "COM0009" (leading zeros accepted) give ports, 12 and
  // 9; LPT1, a bare COM, COMX, an empty name and a number too large for a port are each skipped
  // with a log line. Pid 0x11 entries land in VX31, pid 0x10 in VX35, as the log prefixes show.
  b.cdc(0x11, "A", "LPT1").cdc(0x11, "B", "COM").cdc(0x11, "C", "COMX").cdc(0x11, "D", "com12")
      .cdc(0x11, "E", "").cdc(0x10, "F", "COM0009").cdc(0x10, "G", "COM99999999999");
  // H's PortName is a dword, which would be logged as a value of the wrong type if H were ever
  // read.
  b.value("Enum\\USB\\Vid_f3d1&Pid_0011\\H\\Device Parameters", "\"PortName\"=dword:00000007");
  b.value("Services\\usbser\\Enum", "\"9\"=\"USB\\\\Vid_f3d1&Pid_0011\\\\H\"");
  write_registry(b);
  uint32_t ports[8] = {}, types[8] = {}, count = 8;
  ASSERT_EQ(usb().GetPortsAndTypes(30, ports, types, &count, 1), 0);
  ASSERT_EQ(count, 2u);
  // Results are sorted by port: port 9 (VX35, type 8) precedes port 12 (VX31, type 16).
  EXPECT_EQ(ports[0], 9u);
  EXPECT_EQ(types[0], 8u);
  EXPECT_EQ(ports[1], 12u);
  EXPECT_EQ(types[1], 16u);
  std::string text = log();
  // Logged device ids are upper-cased (VID_F3D1&PID_0011) although the store holds them as
  // Vid_f3d1&Pid_0011.
  EXPECT_NE(text.find("GetPorts2kVX31: unexpected port name (LPT1) for USB\\VID_F3D1&PID_0011\\A\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("GetPorts2kVX31: unexpected port name (COM) for USB\\VID_F3D1&PID_0011\\B\n"), std::string::npos);
  EXPECT_NE(text.find("GetPorts2kVX31: unexpected port name (COMX) for"), std::string::npos);
  EXPECT_NE(text.find("GetPorts2kVX31: could not read port name for USB\\VID_F3D1&PID_0011\\E\n"), std::string::npos);
  EXPECT_NE(text.find("GetPorts2kVX35: unexpected port name (COM99999999999) for"), std::string::npos);
  // The value "9" is past the gap in the list: the listing stops at the first gap.
  EXPECT_EQ(text.find("\\H"), std::string::npos);
}

TEST_F(Discovery, ValueOfTheWrongTypeIsLoggedAndSkipped) {
  RegBuilder b;
  b.cdc(0x11, "A", "COM7");
  // B's PortName is a dword, type 0x4 (REG_DWORD) in the registry API, so the string reader
  // refuses it and B is skipped while A's COM7 is still listed.
  b.value("Enum\\USB\\Vid_f3d1&Pid_0011\\B\\Device Parameters", "\"PortName\"=dword:00000008");
  b.value("Services\\usbser\\Enum", "\"1\"=\"USB\\\\Vid_f3d1&Pid_0011\\\\B\"");
  write_registry(b);
  EXPECT_EQ(armband_ports(30), (Ports{7}));
  EXPECT_NE(log().find("GetRegistryString: RegQueryValueEx(PortName) returned unknown type 0x4.\n"), std::string::npos)
      << log();
  EXPECT_NE(log().find("GetPorts2kVX31: could not read port name for USB\\VID_F3D1&PID_0011\\B\n"), std::string::npos);
}

TEST_F(Discovery, ChangingTheModeRebuildsTheDriverSet) {
  write_registry(nvtest::read_text(NVTEST_FIXTURES "/vx31_gl24_wireless.reg"));
  // An unknown combination is logged each time a set is built for it, so the log
  // counts the rebuilds.
  const uint32_t odd = 0x3001E;
  const std::string line = "GetDriver: unknown/unsupported driver mode 0x3001E\n";
  // Log count, traced: this call builds a set for odd and logs (1); the repeat reuses it; mode 30
  // builds a known set without logging; odd builds again (2); GetPortType switches to 0x2001E; odd
  // builds a third time (3). Though unknown, odd still lists both armbands.
  EXPECT_EQ(armband_ports(odd), (Ports{3, 7}));
  EXPECT_EQ(armband_ports(odd), (Ports{3, 7}));
  EXPECT_EQ(nvtest::count_of(log(), line), 1u) << "the same mode keeps its set";
  EXPECT_EQ(armband_ports(30), (Ports{3, 7}));
  EXPECT_EQ(armband_ports(odd), (Ports{3, 7}));
  EXPECT_EQ(usb().GetPortType(7), 16);  // asks with 0x2001E
  EXPECT_EQ(armband_ports(odd), (Ports{3, 7}));
  EXPECT_EQ(nvtest::count_of(log(), line), 3u);
  // No family chosen.
  EXPECT_EQ(armband_ports(0), Ports{});
  // Mode 0 has no family bit: the failure is logged as an armband series and the listing is empty.
  EXPECT_NE(log().find("GetDriver: unknown/unsupported armband series 0x0\n"), std::string::npos);
}

TEST_F(Discovery, RegistryThatDoesNotParseFindsNothingAndSaysWhere) {
  write_registry("Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SYSTEM]\n\"x\"=dword:nothex\n");
  std::string before = registry();
  EXPECT_EQ(armband_ports(30), Ports{});
  EXPECT_EQ(usb().GetPortType(7), -1);
  EXPECT_NE(log().find("registry.reg: line 3: bad digit in dword value"), std::string::npos) << log();
  // A store that fails to parse is left byte for byte as it was, not rewritten.
  EXPECT_EQ(registry(), before);
}

// A listing reads the store a few times over, however many devices it holds, not once for
// every device: the work of a count grows with the store, not with its square.
TEST_F(Discovery, ListingManyArmbandsReadsTheStoreAFewTimesOver) {
  // 2000 devices give the bound below its meaning: reading the whole store once per device would
  // read about 2000 times its size, far over 20.
  constexpr int kArmbands = 2000;
  RegBuilder b;
  // Odd i gives pid 0x11 (VX31, type 16), even i pid 0x10 (VX35, type 8); device i sits on
  // COM(100+i).
  for (int i = 0; i < kArmbands; ++i) b.cdc(i % 2 ? 0x11 : 0x10, "S" + std::to_string(i), "COM" + std::to_string(100 + i));
  write_registry(b);
  const uint64_t size = registry().size();
  for (int round = 0; round < 2; ++round) {  // a fresh store, then one the cache may know
    SCOPED_TRACE(round);
    const uint64_t before = bytes_read();
    EXPECT_EQ(usb().GetArmbandCount(30), kArmbands);
    const uint64_t read = bytes_read() - before;
    EXPECT_LT(read, 20 * size) << "bytes read to count the armbands of a store of " << size << " bytes";
  }
  std::vector<uint32_t> ports(kArmbands), types(kArmbands);
  uint32_t count = kArmbands;
  ASSERT_EQ(usb().GetPortsAndTypes(30, ports.data(), types.data(), &count, 1), 0);
  ASSERT_EQ(count, static_cast<uint32_t>(kArmbands));
  for (uint32_t i = 0; i < count; ++i) {
    // Because port numbers rise with i, sorting by port puts device i at index i.
    ASSERT_EQ(ports[i], 100 + i);
    ASSERT_EQ(types[i], i % 2 ? 16u : 8u) << ports[i];
  }
}

TEST_F(Discovery, SetLogDirKeepsTheFolderWithoutItsTrailingSeparator) {
  nvtest::TempFolder other;
  // The trailing backslash must be dropped, or the log would not land in other/nvlog.txt as read
  // below.
  ASSERT_EQ(usb().SetLogDir((other.path() + "\\").c_str()), 0);
  EXPECT_EQ(usb().GetPortType(1), -1);
  usb().GetArmbandPorts(30, nullptr, nullptr);
  EXPECT_NE(nvtest::read_text(other / "nvlog.txt").find("GetPorts: invalid parameter"), std::string::npos);
  // An empty name, null and a 260-character name are each refused with -1 and leave the earlier
  // folder in use, so both invalid-parameter lines end up in one file.
  EXPECT_EQ(usb().SetLogDir(""), -1);
  EXPECT_EQ(usb().SetLogDir(nullptr), -1);
  EXPECT_EQ(usb().SetLogDir(std::string(260, 'd').c_str()), -1);
  usb().GetArmbandPorts(30, nullptr, nullptr);
  EXPECT_EQ(nvtest::count_of(nvtest::read_text(other / "nvlog.txt"), "invalid parameter"), 2u) << "old folder kept";
}

}  // namespace
