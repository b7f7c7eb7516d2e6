// Image selection from the program's resources and the header check.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "fake_libraries.h"
#include "norvale/platform/last_error.h"
#include "norvale/wizard/firmware_images.h"

namespace nv::wizard::test {
namespace {

// Wraps the text's bytes in a FirmwareImage with nothing else set, so the header cases can hand
// image_version any run of bytes, NULs included.
FirmwareImage bytes(const std::string& text) {
  FirmwareImage image;
  image.bytes.assign(text.begin(), text.end());
  return image;
}

// The cases show the header as 16 bytes: "KR", then 14 bytes of version text that must end in a
// NUL inside them. "KR0123456789ABC\0" gives the 13-character version; filling all 14 with "ABCD"
// leaves no NUL and fails; 15 bytes are too short to hold a header.
TEST(FirmwareImages, HeaderCheck) {
  struct Case {
    std::string header;
    int32_t result;
    const char* version;
  } cases[] = {
      {std::string("KR09.02.23\0\0\0\0\0\0payload", 23), 0, "09.02.23"},
      {std::string("KR\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0, ""},
      {std::string("KR0123456789ABC\0", 16), 0, "0123456789ABC"},
      {std::string("KR0123456789ABCD", 16), -1, nullptr},  // no end within the header
      {std::string("XR09.02.23\0\0\0\0\0\0", 16), -1, nullptr},
      {std::string("K\0" "09.02.23\0\0\0\0\0\0", 16), -1, nullptr},
      {std::string("\0R09.02.23\0\0\0\0\0\0", 16), -1, nullptr},
      {std::string("KR09.02.23\0\0\0\0\0", 15), -1, nullptr},  // shorter than a header
  };
  for (const Case& c : cases) {
    // The "unchanged" preset shows that image_version writes its output only when it returns 0;
    // every failing case must leave the preset in place.
    std::string out = "unchanged";
    EXPECT_EQ(image_version(bytes(c.header), out), c.result);
    EXPECT_EQ(out, c.version ? c.version : "unchanged");
  }
}

// FakeLibraries gives this wizard a state folder of its own. Port types 2, 4, 8 and 16 each pick
// one of the four images the program carries, and each case is checked through the version in that
// image's header.
TEST(FirmwareImages, CarriedImagesByPortType) {
  FakeLibraries libs;
  RecordingDialogs dialogs;
  RecordingNotices notices;
  Wizard wizard(libs, dialogs, notices);
  struct Case {
    uint32_t type;
    const char* version;
  } cases[] = {{2, "08.04.17"}, {4, "09.02.23"}, {8, "10.03.19"}, {16, "11.00.07"}};
  for (const Case& c : cases) {
    wizard.set_cached_port_type(c.type);
    std::string version;
    EXPECT_EQ(wizard.image_version(ImageSelector::by_port_type(), version), 0);
    EXPECT_EQ(version, c.version);
  }
  // Finding an image for a known port type shows no message box.
  EXPECT_TRUE(dialogs.boxes().empty());
  // The version lines name the four images in the same order as the port types in the cases above.
  EXPECT_EQ(wizard.version_lines(), (std::vector<std::string>{"FIRMWARE_GL24=08.04.17", "FIRMWARE_MIDGE=09.02.23",
                                                               "FIRMWARE_VX35=10.03.19", "FIRMWARE_VX31=11.00.07"}));
  // The loop leaves the cache at 16, and the welcome line shows that type's version, 11.00.07.
  EXPECT_EQ(welcome_version_line(wizard).value_or("-"), "Version 11.00.07");
}

// Every type outside the four is refused with -1, and the image that held {1, 2, 3} comes back
// empty. Each refusal shows one box, so five types give five boxes.
TEST(FirmwareImages, UnknownPortTypeFailsWithResourceNotFound) {
  FakeLibraries libs;
  RecordingDialogs dialogs;
  RecordingNotices notices;
  Wizard wizard(libs, dialogs, notices);
  for (uint32_t type : {0u, 1u, 3u, 32u, 0xFFFFFF9Cu}) {
    wizard.set_cached_port_type(type);
    FirmwareImage image;
    image.bytes = {1, 2, 3};
    EXPECT_EQ(wizard.load_image(image, ImageSelector::by_port_type()), -1);
    EXPECT_TRUE(image.bytes.empty());
  }
  auto boxes = dialogs.boxes();
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[0].string_id, text_id::kImageLoadFailed);
  EXPECT_EQ(boxes[0].text, "An error occurred while loading firmware, error code = 1814. Please contact Norvale "
                           "Customer Service for assistance.");
  // Resources the program carries besides the four images answer by id too.
  FirmwareImage image;
  // Resources 200 and 202 load by id, but their bytes fail the header check, so version keeps its
  // preset.
  uint32_t code = 0;
  EXPECT_EQ(load_image_resource(200, image, &code), 0);
  std::string version = "unchanged";
  EXPECT_EQ(image_version(image, version), -1);
  EXPECT_EQ(load_image_resource(202, image, &code), 0);
  EXPECT_EQ(image_version(image, version), -1);
  EXPECT_EQ(version, "unchanged");
}

// The time scale set here is set back to 0 at the end of the test. Each case builds new libraries,
// wizard and page, so no state carries over from one case to the next.
TEST(ScanPage, ResultsByPortCount) {
  nv::platform::set_time_scale_for_tests(1000);
  struct Case {
    std::vector<uint32_t> ports;
    int32_t list_result;
    uint32_t result_text;
    ButtonState buttons;
  } cases[] = {
      {{}, 0, text_id::kNoArmband, {false, false, false, true}},
      {{7}, 0, text_id::kOneArmband, {true, true, true, false}},
      {{3, 7}, 0, text_id::kSeveralArmbands, {false, false, false, true}},
      {{}, -1, 0, {false, false, false, true}},
  };
  for (const Case& c : cases) {
    FakeLibraries libs;
    libs.band.ports = c.ports;
    libs.band.list_result = c.list_result;
    // The armband reports port type 4 while the cache holds 16. With one armband found, the result
    // names 09.02.23, the type-4 image, so the type was read again for the new port. With no
    // armband or several, the cache keeps 16.
    libs.band.port_type = 4;
    RecordingDialogs dialogs;
    RecordingNotices notices;
    Wizard wizard(libs, dialogs, notices);
    wizard.set_cached_port_type(16);
    ScanPage scan(wizard);
    scan.show();
    scan.run();
    const auto& v = scan.view();
    EXPECT_EQ(v.buttons.back, c.buttons.back);
    EXPECT_EQ(v.buttons.next, c.buttons.next);
    EXPECT_EQ(v.buttons.finish, c.buttons.finish);
    // A failed port listing shows a single box that holds the fake's error text. The view's result
    // text is not checked in that case.
    if (c.list_result) {
      ASSERT_EQ(dialogs.boxes().size(), 1u);
      EXPECT_EQ(dialogs.boxes()[0].text,
                "Scanning failed with error code -1.\r\nError: GetArmbandPorts returned error code 5.\r\nContact "
                "Norvale Customer Service for assistance.");
      continue;
    }
    EXPECT_EQ(v.message, "Scanning completed.");
    if (c.ports.size() == 1) {
      EXPECT_EQ(wizard.port_number(), 7u);
      EXPECT_EQ(v.result, "One armband was detected. It will be upgraded to firmware version 09.02.23.");
      EXPECT_EQ(v.hint, "Click 'Next' to upgrade this armband.");
    } else {
      EXPECT_EQ(v.result, wizard.text(c.result_text));
      EXPECT_EQ(wizard.cached_port_type(), 16u) << "the cache is only emptied for a new port";
    }
  }
  nv::platform::set_time_scale_for_tests(0);
}

}  // namespace
}  // namespace nv::wizard::test
