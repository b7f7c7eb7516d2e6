// The upgrade journal's text and its store: every setting comes back exactly, anything but
// a whole journal of this version is refused with a reason, and the file of another user
// or of another armband is never taken.
#include "norvale/wizard/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine_fixture.h"
#include "fake_libraries.h"
#include "journal_samples.h"

namespace nv::wizard::test {
namespace {

namespace fs = std::filesystem;

// Holds 255 characters, codes 1 through 255. NUL is left out because the parser refuses a text
// that holds code 0 (see the "a NUL in a text" case).
std::string every_byte_but_nul() {
  std::string text;
  for (int c = 1; c < 256; ++c) text += static_cast<char>(c);
  return text;
}

// A journal whose texts hold what a parser of lines and quotes finds hardest.
Journal hostile_journal() {
  Journal j;
  j.serial = UINT32_MAX;
  j.port_type = 16;
  j.firmware = {UINT32_MAX, 0, 7};
  j.image_id = 146;
  j.image_version = "11.00.07";
  j.stage = "restore-clock";
  j.port = UINT32_MAX;
  ArmbandSettings& s = j.settings;
  s.capabilities = UINT32_MAX;
  // Each clock field is set to the extreme of its type, so the numbers must come back exactly
  // through the text without being cut down or changing sign.
  s.clock = {UINT32_MAX, UINT32_MAX, INT64_MIN, INT32_MIN, INT32_MAX};
  s.transient = {"transient set 3 1 2", "", every_byte_but_nul(), " spaces around ", "\x01",
                 "quote \" and \\ backslash", "line\nbreak\r\n", "\\x41 is no escape here"};
  s.messages = {every_byte_but_nul(), "", "\x01", "\"quoted\"", "tab\tand\rreturn"};
  s.reminders = {"Pills", "", "\\", "end\n", "\xff\xfe", "   "};
  return j;
}

// Replaces only the first match. A pattern that is not found counts as a test failure, and the
// text comes back unchanged, so a mistyped case cannot quietly test the good journal instead.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Journal{} is the default journal, next to the plain one and the hostile one. Formatting what was
// parsed must give back the same text, so each journal has exactly one text.
TEST(JournalText, EveryByteButNulComesBackExactly) {
  for (const Journal& j : {hostile_journal(), plain_journal(), Journal{}}) {
    const std::string text = format_journal(j);
    Journal back;
    std::string reason;
    ASSERT_TRUE(parse_journal(text, back, reason)) << reason << "\n" << text;
    EXPECT_EQ(back, j);
    EXPECT_EQ(format_journal(back), text);
    // One field per line whatever the texts hold.
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), 10 + j.settings.transient.size() + 13);
  }
  // The clock struct's five values are split over two lines. The clock line takes the first,
  // fourth and third values; the zone-change line takes the second and fifth. The model VX31
  // follows from port type 16.
  EXPECT_EQ(format_journal(plain_journal()),
            "norvale upgrade journal 2\nserial 123456\nport-type 16\nmodel VX31\nfirmware 11 0 3\ncapabilities 42\n"
            "clock 1700000000 -300 1699990000\nzone-change 1800000000 -240\nimage 146 \"11.00.07\"\n"
            "stage \"file-init\"\ntransient \"transient set 3 1 2\"\nmessage welcomemsg \"Hi Ann\"\n"
            "message stepgoalmsg \"Walk more\"\nmessage eegoalmsg \"\"\nmessage modgoalmsg \"Move\"\n"
            "message viggoalmsg \"Go\"\nreminder 0 \"Pills\"\nreminder 1 \"\"\nreminder 2 \"Walk\"\nreminder 3 \"\"\n"
            "reminder 4 \"\"\nreminder 5 \"Sleep\"\nport 7\nend\n");
}

TEST(JournalText, AnythingButAWholeJournalOfThisVersionIsRefused) {
  // Cut short anywhere, as a crash in the middle of a plain write would leave it.
  const std::string whole = format_journal(hostile_journal());
  // Every proper prefix is refused, from the empty text up to one byte short of the whole, and
  // each refusal gives a reason.
  for (size_t n = 0; n < whole.size(); ++n) {
    Journal j;
    std::string reason;
    EXPECT_FALSE(parse_journal(whole.substr(0, n), j, reason)) << n;
    EXPECT_FALSE(reason.empty()) << n;
  }

  const std::string good = format_journal(plain_journal());
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  } cases[] = {
      {"empty", "", "not an upgrade journal"},
      {"garbage", std::string("\x7f" "ELF\x02\x01\x01\0\0", 10), "not an upgrade journal"},
      {"other version", replaced(good, "journal 2\n", "journal 1\n"),
       "a journal of version 1; this wizard reads version 2"},
      {"version not a number", replaced(good, "journal 2\n", "journal 2a\n"), "not an upgrade journal"},
      {"last line missing", good.substr(0, good.size() - 4), "truncated: the journal does not end with its last line"},
      {"line ends of another system", replaced(good, "\nend\n", "\r\nend\r\n"), "truncated"},
      {"text after the end", good + "serial 1\nend\n", "line 25: text after \"end\""},
      {"a NUL in a text", replaced(good, "\"Hi Ann\"", "\"Hi\\x00Ann\""),
       "line 12: the message holds the character with code 0"},
      {"a raw control byte", replaced(good, "\"Hi Ann\"", "\"Hi\tAnn\""),
       "line 12: the message holds a byte that is not escaped"},
      {"an unknown escape", replaced(good, "\"Hi Ann\"", "\"Hi\\nAnn\""), "line 12: the message holds an unknown escape"},
      {"a short escape", replaced(good, "\"Hi Ann\"", "\"Hi\\x4\""), "line 12: the message holds an unknown escape"},
      {"an open quote", replaced(good, "\"Hi Ann\"", "\"Hi Ann"), "line 12: the message has no closing quote"},
      {"a text without quotes", replaced(good, "\"Hi Ann\"", "Hi"), "line 12: expected the message in quotes"},
      {"a model that is not the port type's", replaced(good, "model VX31", "model VX35"),
       "line 4: expected \"VX31\""},
      {"a serial number out of range", replaced(good, "serial 123456", "serial 4294967296"),
       "line 2: expected a serial number"},
      {"a negative serial number", replaced(good, "serial 123456", "serial -1"), "line 2: expected a serial number"},
      {"a field too many", replaced(good, "serial 123456", "serial 123456 7"),
       "line 2: unexpected text at the end of the line"},
      {"a space at the end", replaced(good, "serial 123456", "serial 123456 "),
       "line 2: unexpected text at the end of the line"},
      {"two spaces", replaced(good, "firmware 11 0 3", "firmware 11  0 3"), "line 5: expected a version number"},
      {"fields out of order", replaced(good, "serial 123456\nport-type 16", "port-type 16\nserial 123456"),
       "line 2: expected \"serial\""},
      {"a message out of order", replaced(good, "message welcomemsg", "message stepgoalmsg"),
       "line 12: expected \"welcomemsg\""},
      {"a reminder missing", replaced(good, "reminder 5 \"Sleep\"\n", ""), "line 22: expected \"reminder\""},
      {"the last reminder missing at the end", replaced(good, "reminder 4 \"\"\nreminder 5 \"Sleep\"\n", ""),
       "line 21: expected \"reminder\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal j = plain_journal();
    // The output starts as a full journal with serial 1, so any field a refused parse wrote would
    // show up. The reason is only matched as a prefix, through rfind at position 0.
    j.serial = 1;
    std::string reason;
    EXPECT_FALSE(parse_journal(c.text, j, reason));
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    EXPECT_EQ(j.serial, 1u) << "a refused journal leaves the output alone";
  }
}

// Members are built in the order they are declared, so state_ sets XDG_STATE_HOME before store_ is
// built and reads it.
class JournalStoreTest : public ::testing::Test {
 protected:
  FreshStateFolder state_;
  JournalStore store_;  // the user's state folder: XDG_STATE_HOME, set just above
};

TEST_F(JournalStoreTest, KeptPrivatelyInTheStateFolderUntilRemoved) {
  EXPECT_EQ(store_.folder(), state_.journal_folder());
  EXPECT_EQ(store_.path_for(123456), state_.journal_folder() + "upgrade-123456.journal");
  EXPECT_EQ(store_.find(123456).status, JournalStore::Status::None);

  Journal j = hostile_journal();
  j.serial = 123456;
  std::string reason;
  ASSERT_TRUE(store_.write(j, reason)) << reason;
  struct stat st {};
  ASSERT_EQ(::stat(store_.path_for(123456).c_str(), &st), 0);
  // The journal is readable and writable by its owner only, mode 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  j.stage = "transfer";
  // Writing again for the same serial replaces the file. The folder count below shows that exactly
  // one entry is left.
  ASSERT_TRUE(store_.write(j, reason)) << reason;
  JournalStore::Lookup found = store_.find(123456);
  ASSERT_EQ(found.status, JournalStore::Status::Found) << found.reason;
  EXPECT_EQ(found.path, store_.path_for(123456));
  EXPECT_EQ(found.journal, j);
  EXPECT_EQ(std::distance(fs::directory_iterator(store_.folder()), fs::directory_iterator{}), 1);

  EXPECT_TRUE(store_.remove(123456, reason)) << reason;
  EXPECT_EQ(store_.find(123456).status, JournalStore::Status::None);

  // Without a home folder there is nowhere to keep it, and the reason says so.
  JournalStore nowhere{std::string()};
  // A store built with an empty folder can write nothing and finds nothing.
  EXPECT_FALSE(nowhere.write(j, reason));
  EXPECT_EQ(reason, "there is no folder for the user's state (neither XDG_STATE_HOME nor HOME names one)");
  EXPECT_EQ(nowhere.find(123456).status, JournalStore::Status::None);
}

// A file under the armband's name that is not its whole journal is refused with its
// reason and left as it is, for the user to look at.
TEST_F(JournalStoreTest, RefusedFilesAreLeftAsTheyAre) {
  Journal theirs = plain_journal();
  theirs.serial = 111;
  const std::string good = format_journal(theirs);
  // The path is armband 222's, but each case puts other text there, starting with armband 111's
  // whole journal.
  const std::string path = store_.path_for(222);
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  } cases[] = {
      {"another armband's", good, path + " holds the settings of another armband (serial number 111)"},
      {"truncated", good.substr(0, good.size() / 2), path + ": truncated"},
      {"of another version", replaced(good, "journal 2\n", "journal 7\n"), path + ": a journal of version 7"},
      {"garbage", "\x01\x02\x03", path + ": not an upgrade journal"},
  };
  // The folder is created here because the store has not yet written a journal that would create
  // it.
  fs::create_directories(store_.folder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    JournalStore::Lookup found = store_.find(222);
    EXPECT_EQ(found.status, JournalStore::Status::Refused);
    EXPECT_EQ(found.reason.rfind(c.reason, 0), 0u) << found.reason;
    // The refused file's bytes are unchanged after the lookup.
    EXPECT_EQ(read_file(path), c.text);
  }
  // A link to a journal of the right armband is not taken either.
  fs::remove(path);
  std::string reason;
  theirs.serial = 222;
  // A second store, rooted in a subfolder, writes armband 222's correct journal. The link at 222's
  // own path points to that file and is still refused.
  ASSERT_TRUE(JournalStore(state_.journal_folder() + "elsewhere").write(theirs, reason)) << reason;
  fs::create_symlink(state_.journal_folder() + "elsewhere/upgrade-222.journal", path);
  EXPECT_EQ(store_.find(222).status, JournalStore::Status::Refused);
}

// A journal that another user put under this user's name is never read, let alone written
// back to an armband. The other user writes it for real, through setpriv.
TEST_F(JournalStoreTest, AnotherUsersJournalIsRefused) {
  // Runs only as root with setpriv installed. Otherwise it is skipped, and the owner check is not
  // exercised.
  if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root (setpriv); the owner check is not run";
  if (std::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is not installed";
  const uint32_t nobody = 65534;
  // A folder the second user can reach: its journal folder open to it, and a journal to copy.
  char shared[] = "/tmp/nvjournal-users.XXXXXX";
  ASSERT_NE(::mkdtemp(shared), nullptr);
  const std::string root = shared;
  JournalStore store(root + "/norvale");
  Journal j = plain_journal();
  std::string reason;
  ASSERT_TRUE(store.write(j, reason)) << reason;
  const std::string source = root + "/source.journal";
  // The journal is moved aside so that its path is free, and the second user's cp creates a new
  // file there that belongs to that user.
  fs::rename(store.path_for(j.serial), source);
  // The root folder is made searchable and readable by others, the journal folder writable by
  // anyone, and the source readable by others, so that the second user can copy into the store.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(root + "/norvale", fs::perms::all);
  fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

  const std::string command = "setpriv --reuid=" + std::to_string(nobody) + " --regid=" + std::to_string(nobody) +
                              " --clear-groups cp " + source + " " + store.path_for(j.serial);
  // The copy runs with the second user's user and group ids and no extra groups.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  struct stat st {};
  ASSERT_EQ(::stat(store.path_for(j.serial).c_str(), &st), 0);
  // The owner is confirmed before the lookup, so a refusal can only come from the ownership check.
  ASSERT_EQ(st.st_uid, nobody);

  JournalStore::Lookup found = store.find(j.serial);
  EXPECT_EQ(found.status, JournalStore::Status::Refused);
  // The reason names the file and the numeric user id of its owner.
  EXPECT_EQ(found.reason, store.path_for(j.serial) + " belongs to another user (user id 65534)");
  fs::remove_all(root);
}

}  // namespace
}  // namespace nv::wizard::test
