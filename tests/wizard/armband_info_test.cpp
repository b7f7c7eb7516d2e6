// The armband record's batches and its edge cases: what is read, what is written back,
// and what is left alone.
#include "norvale/wizard/armband_info.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_libraries.h"

namespace nv::wizard::test {
namespace {

class ArmbandInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a port name every question fails with kInfoNoPort, as the second test shows.
    info_.set_port_name("\\\\.\\COM7");
    // The lambda reads host_now_ through this at each call, so a test that moves host_now_ after
    // read_clock changes what restore_clock computes.
    info_.set_host_clock([this] { return host_now_; });
  }
  FakeArmband& band() { return libs_.band; }
  // libs_ must be declared before info_: members are built in declaration order and info_ is built
  // from libs_.
  FakeLibraries libs_;
  ArmbandInfo info_{libs_};
  int64_t host_now_ = 5000;
};

TEST_F(ArmbandInfoTest, IdentifiesOnceAndAnswersFromTheRecord) {
  uint32_t level = 0, serial = 0, caps = 0;
  parse::Version v;
  EXPECT_EQ(info_.battery_level(level), 0);
  EXPECT_EQ(info_.serial_number(serial), 0);
  EXPECT_EQ(info_.capabilities(caps), 0);
  EXPECT_EQ(info_.firmware_version(v), 0);
  EXPECT_EQ(level, 80u);
  EXPECT_EQ(serial, 123456u);
  EXPECT_EQ(caps, 0x2Au);
  EXPECT_EQ(v.major, 11u);
  // Four answers came back, yet the fake band saw only four calls in all, so identification ran
  // once and the later questions were answered from the stored record.
  EXPECT_EQ(band().calls_copy().size(), 4u) << "one identification batch";
}

TEST_F(ArmbandInfoTest, IdentificationFailures) {
  ArmbandInfo no_port(libs_);
  uint32_t level = 7;
  EXPECT_EQ(no_port.battery_level(level), kInfoNoPort);
  EXPECT_EQ(no_port.error_text(), "No com port specified.");
  EXPECT_FALSE(no_port.bluetooth_capable());

  band().answers = false;
  // When the band does not answer, the failure code -2 shows in the text and the caller's level
  // keeps its old 7.
  EXPECT_EQ(info_.battery_level(level), kInfoNoAnswer);
  EXPECT_EQ(info_.error_text(), "Could not communicate with the Armband, error code -2.");
  EXPECT_EQ(level, 7u);
  // A failed identification is tried again by the next question.
  band().answers = true;
  // A serial reply of 0 is rejected as bad input, and the error text quotes the raw reply, line
  // end included.
  band().replace["get serial"] = "Serial number: 0\r\n";
  EXPECT_EQ(info_.battery_level(level), kInfoBadReply);
  EXPECT_EQ(info_.error_text(), "328: invalid input: Serial number: 0\r\n");
  band().replace.clear();
  // With the reply restored the same question succeeds, so a failed identification is not
  // remembered.
  EXPECT_EQ(info_.battery_level(level), 0);
}

TEST_F(ArmbandInfoTest, OlderFirmwareWithoutCapabilitiesCommand) {
  band().capabilities.reset();
  band().version = "8.01.5";
  uint32_t caps = 0;
  EXPECT_EQ(info_.capabilities(caps), 0);
  // With no capabilities command on firmware 8.01.5 the word comes out as 2; the clock read then
  // skips the zone change query, but the messages are still read.
  EXPECT_EQ(caps, 2u);
  ASSERT_EQ(info_.read_clock(), 0);
  auto calls = band().calls_copy();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "get timezonechange"), 0);
  ASSERT_EQ(info_.read_settings(), 0);
  EXPECT_EQ(info_.messages()[0], "Hi Ann");
}

TEST_F(ArmbandInfoTest, CapabilityWordZeroKeepsOnlyTheClock) {
  band().capabilities.reset();
  band().version = "8.02.5";
  ASSERT_EQ(info_.read_clock(), 0);
  ASSERT_EQ(info_.read_settings(), 0);
  host_now_ += 60;
  ASSERT_EQ(info_.restore_clock(), 0);
  ASSERT_EQ(info_.restore_settings(), 0);
  // Firmware 8.02.5 with no capability answer keeps only the clock: the single write is the read
  // epoch plus the 60 seconds the host clock moved, with no transient settings read or written.
  EXPECT_EQ(band().sets, std::vector<std::string>{"set epoch 1700000060 -300"});
  auto calls = band().calls_copy();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "transient get"), 0);
}

TEST_F(ArmbandInfoTest, ClockValidityAndPassedZoneChange) {
  struct Case {
    uint32_t epoch;
    uint32_t change_at;
    int32_t result;
    std::vector<std::string> sets;
  } cases[] = {
      {1262303999, 1800000000, kInfoBadReply, {}},
      {1262304000, 1800000000, 0, {"set epoch 1262304010 -300", "set timezonechange 1800000000 -240"}},
      {1700000000, 1700000005, 0, {"set epoch 1700000010 -300", "set timezonechange 2147483646 -240"}},
      {1700000000, 1700000010, 0, {"set epoch 1700000010 -300", "set timezonechange 2147483646 -240"}},
      {1700000000, 1700000011, 0, {"set epoch 1700000010 -300", "set timezonechange 1700000011 -240"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    FakeLibraries libs;
    libs.band.epoch = c.epoch;
    libs.band.zone_change_at = c.change_at;
    ArmbandInfo info(libs);
    int64_t now = 100;
    // now is captured by reference, so the += 10 below is what restore_clock sees as elapsed host
    // time.
    info.set_host_clock([&] { return now; });
    info.set_port_name("COM7");
    ASSERT_EQ(info.read_clock(), 0);
    now += 10;
    EXPECT_EQ(info.restore_clock(), c.result);
    EXPECT_EQ(libs.band.sets, c.sets);
    if (c.result) {
      EXPECT_EQ(info.error_text(), "Armband clock did not have valid value, leaving it un-set.");
    }
  }
  ArmbandInfo never_read(libs_);
  // Restoring a clock that was never read is refused like an invalid one.
  EXPECT_EQ(never_read.restore_clock(), kInfoBadReply);
}

TEST_F(ArmbandInfoTest, SettingsWrittenBackInOrder) {
  band().transient = {"transient set 1 2 3", "transient set 4 5 6", "transient set 7 8 9"};
  band().replace["get viggoalmsg"] = "viggoalmsg:    \r\n";
  band().replace["remind 2 gettext"] = "Reminder 2 text: \x02zz\r\n";
  ASSERT_EQ(info_.read_settings(), 0);
  // A message of only spaces and a reminder starting with a control byte are both read back as
  // empty text.
  EXPECT_EQ(info_.messages()[4], "");
  EXPECT_EQ(info_.reminders()[2], "");
  band().sets.clear();
  ASSERT_EQ(info_.restore_settings(), 0);
  // The order written back: transient settings as read, then the message erase, then the five
  // messages, then the six reminders; every empty text is sent as the single byte \x01.
  std::vector<std::string> want = {"transient set 1 2 3", "transient set 4 5 6", "transient set 7 8 9", "file msgerase",
                                   "set welcomemsg Hi Ann", "set stepgoalmsg Walk more", "set eegoalmsg \x01",
                                   "set modgoalmsg Move", "set viggoalmsg \x01", "remind 0 settext Pills",
                                   "remind 1 settext \x01", "remind 2 settext \x01", "remind 3 settext \x01",
                                   "remind 4 settext \x01", "remind 5 settext Sleep"};
  EXPECT_EQ(band().sets, want);
}

TEST_F(ArmbandInfoTest, TransientOnlyWithBluetoothCapability) {
  band().capabilities = 0x20;
  ASSERT_EQ(info_.read_settings(), 0);
  auto calls = band().calls_copy();
  // With 0x20 alone the read stops at the transient settings; no messages or reminders are asked
  // for.
  EXPECT_EQ(calls.back(), "transient get") << "no messages or reminders";
  ASSERT_EQ(info_.restore_settings(), 0);
  EXPECT_EQ(band().sets, (std::vector<std::string>{"transient set 3 1 2", "transient set 4 0 0"}));
  EXPECT_TRUE(info_.bluetooth_note());
  band().capabilities = 0xA0;
  // A new record is needed because the fixture's record already holds the identification made
  // under 0x20.
  ArmbandInfo paired(libs_);
  paired.set_port_name("COM7");
  EXPECT_TRUE(paired.bluetooth_capable());
  EXPECT_FALSE(paired.bluetooth_note());
}

TEST(CommandBatch, OwnsItsTextsInTheCHeap) {
  CommandBatch batch;
  // Empty command text is refused; the 60 adds alternate between no flags and
  // CL_CONTINUE_ON_ERROR.
  EXPECT_FALSE(batch.add(""));
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(batch.add("noop", i % 2 ? CL_CONTINUE_ON_ERROR : 0));
  CommandList* list = batch.list();
  EXPECT_EQ(list->heap, nullptr);
  EXPECT_EQ(list->count, 60);
  EXPECT_EQ(list->capacity, 75);
  EXPECT_EQ(list->entries[1].flags, CL_CONTINUE_ON_ERROR);
  EXPECT_EQ(list->entries[1].callerValue, 0);
  // Indexes outside 0..count-1 give null, and so does an entry whose reply was never set.
  EXPECT_EQ(batch.reply(0), nullptr);
  EXPECT_EQ(batch.reply(60), nullptr);
  EXPECT_EQ(batch.reply(-1), nullptr);
  // The library stores replies with the C allocator; the batch frees them.
  list->entries[3].reply = static_cast<char*>(std::calloc(4, 1));
  std::memcpy(list->entries[3].reply, "ok!", 3);
  EXPECT_STREQ(batch.reply(3), "ok!");
}

}  // namespace
}  // namespace nv::wizard::test
