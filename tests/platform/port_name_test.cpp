#include "norvale/platform/port_name.h"

#include <unistd.h>

#include <fstream>

#include "test_support.h"

namespace {

using nv::platform::device_form;
using nv::platform::port_number;
using nv::platform::port_number_of_device;
using nv::platform::PortNumberRule;
using nv::platform::resolve_port_name;
using nv::platform::strip_device_prefix;

// One input name and the device path it must resolve to.
struct NameCase {
  const char* name;
  const char* device;  // nullptr: names no device
};

TEST(PortName, ResolvesByTheFixedRanges) {
  // Unsets the folder variable for the whole test, so only the fixed ranges apply.
  nvtest::ScopedEnv no_dir("NORVALE_DEVICE_DIR", nullptr);
  const NameCase cases[] = {
      {"COM1", "/dev/ttyS0"},
      {"com32", "/dev/ttyS31"},
      {"COM33", "/dev/ttyUSB0"},
      {"CoM64", "/dev/ttyUSB31"},
      {"COM65", "/dev/ttyACM0"},
      {"COM96", "/dev/ttyACM31"},
      {"COM007", "/dev/ttyS6"},
      {"\\\\.\\com3", "/dev/ttyS2"},
      {"\\\\.\\COM000000012", "/dev/ttyS11"},  // 16 characters
      {"COM0000000000040", "/dev/ttyUSB7"},    // 16 characters
      {"/dev/pts/4", "/dev/pts/4"},
      {"\\\\.\\/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"COM97", nullptr},
      {"COM0", nullptr},
      {"COM000", nullptr},
      {"COM", nullptr},
      {"COM1x", nullptr},
      {"COM-1", nullptr},
      {"COM+1", nullptr},
      {"COM 1", nullptr},
      {" COM1", nullptr},
      {"LPT1", nullptr},
      {"", nullptr},
      {"ttyS0", nullptr},
      {"\\\\?\\COM1", nullptr},
      {"\\\\.\\\\\\.\\COM1", nullptr},  // the prefix is stripped once
      {"COM99999999999999999999", nullptr},
  };
  for (const auto& c : cases) {
    auto device = resolve_port_name(c.name);
    if (c.device) {
      EXPECT_EQ(device.value_or("<none>"), c.device) << c.name;
    } else {
      // Google Test streams the message only when the expectation fails, and that happens only
      // when a value is present, so dereferencing device here never touches an empty optional.
      EXPECT_FALSE(device.has_value()) << c.name << " -> " << *device;
    }
  }
}

TEST(PortName, ResolvesThroughTheDeviceFolder) {
  nvtest::TempFolder dir;
  // Runs the same cases with the folder given with and without a trailing slash; both must give
  // dir / name, with the number's leading zeros dropped and "com" in lower case.
  for (const std::string& folder : {dir.path(), dir.path() + "/"}) {
    nvtest::ScopedEnv env("NORVALE_DEVICE_DIR", folder.c_str());
    const NameCase cases[] = {
        {"COM7", "com7"},       {"COM007", "com7"}, {"\\\\.\\Com12", "com12"},
        {"com200", "com200"},   {"COM0", nullptr},  {"COMx", nullptr},
    };
    for (const auto& c : cases) {
      auto device = resolve_port_name(c.name);
      if (c.device) {
        // A missing entry still resolves; opening it is what fails.
        EXPECT_EQ(device.value_or("<none>"), dir / c.device) << c.name;
      } else {
        EXPECT_FALSE(device.has_value()) << c.name;
      }
    }
    // A path name bypasses the folder, just as it bypasses the ranges.
    EXPECT_EQ(resolve_port_name("/dev/ttyS0").value_or(""), "/dev/ttyS0");
  }
  // An empty value counts as no folder, so COM7 falls back to the fixed range and gives ttyS6.
  nvtest::ScopedEnv empty("NORVALE_DEVICE_DIR", "");
  EXPECT_EQ(resolve_port_name("COM7").value_or(""), "/dev/ttyS6");
}

TEST(PortName, PortNumberOfName) {
  EXPECT_EQ(port_number("COM12"), 12);
  EXPECT_EQ(port_number("\\\\.\\com12"), 12);
  EXPECT_EQ(port_number("COM007"), 7);
  // Zero is no port, while leading zeros before a nonzero number are dropped.
  EXPECT_EQ(port_number("COM0"), std::nullopt);
  EXPECT_EQ(port_number("/dev/ttyS0"), std::nullopt);
  EXPECT_EQ(port_number("COMx"), std::nullopt);
}

// The three readings of a COM number side by side: -1 is "nothing".
TEST(PortName, PortNumberByRule) {
  // The expected number under each rule, with -1 standing for no number.
  struct Case {
    const char* name;
    int port_name, typed, digits_after_com;
  };
  // kPortName takes COM in any case followed only by decimal digits, with a positive result.
  // kTyped also takes bare digits. kDigitsAfterCom finds the first upper-case COM anywhere and
  // reads the digits right after it, giving 0 when there are none, and ignores what follows. Every
  // rule refuses a number above 2147483647 instead of wrapping it.
  const Case cases[] = {
      {"COM7", 7, 7, 7},
      {"\\\\.\\COM7", 7, 7, 7},
      {"com7", 7, 7, -1},  // the dispatch libraries look for "COM" in upper case
      {"cOm7", 7, 7, -1},
      {"COM007", 7, 7, 7},
      {"7", -1, 7, -1},
      {"\\\\.\\7", -1, 7, -1},
      {"007", -1, 7, -1},
      {"COM0", -1, -1, 0},
      {"0", -1, -1, -1},
      {"COM", -1, -1, 0},
      {"COM7x", -1, -1, 7},
      {"xCOM7", -1, -1, 7},  // the first "COM" anywhere
      {"COMCOM7", -1, -1, 0},
      {"COM 7", -1, -1, 0},
      {"COM-7", -1, -1, 0},
      {"COM2147483647", 2147483647, 2147483647, 2147483647},
      {"COM2147483648", -1, -1, -1},
      {"COM4294967298", -1, -1, -1},  // never wraps to a small port
      {"\\\\?\\COM7", -1, -1, 7},
      {"/dev/ttyS6", -1, -1, -1},
      {"", -1, -1, -1},
  };
  for (const Case& c : cases) {
    // The call without a rule must agree with kPortName.
    EXPECT_EQ(port_number(c.name).value_or(-1), c.port_name) << c.name;
    EXPECT_EQ(port_number(c.name, PortNumberRule::kPortName).value_or(-1), c.port_name) << c.name;
    EXPECT_EQ(port_number(c.name, PortNumberRule::kTyped).value_or(-1), c.typed) << c.name;
    EXPECT_EQ(port_number(c.name, PortNumberRule::kDigitsAfterCom).value_or(-1), c.digits_after_com) << c.name;
  }
}

TEST(PortName, DevicePrefixComesAndGoesOnce) {
  EXPECT_EQ(device_form("COM7"), "\\\\.\\COM7");
  EXPECT_EQ(device_form("\\\\.\\COM7"), "\\\\.\\COM7");
  // Because a name that begins with a backslash is kept as is, device_form never stacks a second
  // prefix.
  EXPECT_EQ(device_form("\\COM7"), "\\COM7");  // any name that begins with a backslash is kept
  EXPECT_EQ(device_form("/dev/ttyS0"), "\\\\.\\/dev/ttyS0");
  EXPECT_EQ(device_form(""), "\\\\.\\");
  EXPECT_EQ(strip_device_prefix("\\\\.\\COM7"), "COM7");
  EXPECT_EQ(strip_device_prefix("\\\\.\\\\\\.\\COM7"), "\\\\.\\COM7");
  EXPECT_EQ(strip_device_prefix("\\\\?\\COM7"), "\\\\?\\COM7");
  EXPECT_EQ(strip_device_prefix("COM7"), "COM7");
  // Adding the prefix never changes what a name resolves to.
  for (const char* name : {"COM7", "\\\\.\\COM12", "/dev/pts/3"}) {
    EXPECT_EQ(resolve_port_name(device_form(name)), resolve_port_name(name)) << name;
  }
}

TEST(PortName, DeviceToNumberInvertsTheRanges) {
  nvtest::ScopedEnv no_dir("NORVALE_DEVICE_DIR", nullptr);
  // Every COM number in the ranges must come back from its device path through the inverse
  // mapping.
  for (int n = 1; n <= 96; ++n) {
    auto device = resolve_port_name("COM" + std::to_string(n));
    ASSERT_TRUE(device.has_value()) << n;
    EXPECT_EQ(port_number_of_device(*device), n) << *device;
  }
  // These fall outside the ranges or are malformed (a leading zero, no digits, a trailing letter,
  // a sign, no /dev folder, empty), so none of them maps to a number.
  for (const char* path : {"/dev/ttyS32", "/dev/ttyACM01", "/dev/ttyUSB", "/dev/ttyS1x", "/dev/pts/3",
                           "/dev/ttyS-1", "ttyS0", ""}) {
    EXPECT_EQ(port_number_of_device(path), std::nullopt) << path;
  }
}

TEST(PortName, DeviceToNumberFollowsTheFolderLinks) {
  nvtest::TempFolder dir;
  nvtest::ScopedEnv env("NORVALE_DEVICE_DIR", dir.path().c_str());
  // Plain files that serve as link targets.
  for (const char* node : {"a", "b", "c", "d"}) std::ofstream(dir / node).put('x');
  ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "com7").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "b").c_str(), (dir / "com9").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "b").c_str(), (dir / "com4").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "c").c_str(), (dir / "com07").c_str()), 0);  // never looked up
  // A dangling link, whose target never exists.
  ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "com5").c_str()), 0);

  // A target reached through the link comN gives N, and so does the link itself.
  EXPECT_EQ(port_number_of_device(dir / "a"), 7);
  EXPECT_EQ(port_number_of_device(dir / "com7"), 7);
  EXPECT_EQ(port_number_of_device(dir / "b"), 4);  // the lowest of two
  // c is linked only from com07, a name no number resolves to, and d has no link at all, so
  // neither maps.
  EXPECT_EQ(port_number_of_device(dir / "c"), std::nullopt);
  EXPECT_EQ(port_number_of_device(dir / "d"), std::nullopt);
  // While the folder variable is set, the fixed-range paths no longer map back.
  EXPECT_EQ(port_number_of_device("/dev/ttyS0"), std::nullopt);
}

}  // namespace
