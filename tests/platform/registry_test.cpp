// The registry store: its text form, the file shared between processes, key access.
#include "norvale/platform/registry.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "allocation_count.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/system_root.h"
#include "test_support.h"

namespace {

using namespace nv::platform;

// Root of the device instance keys that several tests write and delete under.
constexpr const char* kEnum = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum";

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Turns ASCII text into UTF-16LE after an FF FE byte-order mark by putting a zero byte after each
// character; the result is correct only for ASCII input.
std::string utf16le_with_bom(const std::string& ascii_crlf) {
  std::string out = "\xFF\xFE";
  for (char c : ascii_crlf) {
    out += c;
    out += '\0';
  }
  return out;
}

const char* const kHeader = "Windows Registry Editor Version 5.00\n\n";

// A path from HKEY_LOCAL_MACHINE down to `depth` levels (the root key counts), each key
// name `length` letters long.
std::string nested_path(size_t depth, size_t length) {
  std::string path = "HKEY_LOCAL_MACHINE";
  // Adds depth - 1 levels below the root, with the letter cycling by level. For example, depth 3
  // and length 2 give HKEY_LOCAL_MACHINE\bb\cc.
  for (size_t level = 1; level < depth; ++level) path += "\\" + std::string(length, static_cast<char>('a' + level % 26));
  return path;
}

// Runs `body` in a child process and says what became of it: "" when it answered 0. The
// bound only stops a child that would never return.
std::string in_child(const std::function<int()>& body, unsigned bound_seconds = 120) {
  // Forking keeps a body that blocks or runs out of memory from taking the test process down with
  // it.
  pid_t pid = ::fork();
  if (pid < 0) return "cannot fork";
  // In the child, alarm ends a stuck body with SIGALRM once the bound has passed, and _exit passes
  // on the body's answer without running the exit handlers the child inherited.
  if (pid == 0) {
    ::alarm(bound_seconds);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A body returns a distinct nonzero code for each check, so the code tells which check failed.
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "" : "check " + std::to_string(WEXITSTATUS(status)) + " failed";
  // Without options, waitpid returns only for a child that exited or was ended by a signal, so
  // reaching this line means a signal, and SIGALRM means the alarm fired.
  if (WTERMSIG(status) == SIGALRM) return "still blocked after " + std::to_string(bound_seconds) + " s";
  return std::string("killed by ") + ::strsignal(WTERMSIG(status));
}

// Keeps a child that would swallow endless input from taking the machine's memory with it
// (not under a sanitizer, which reserves more address space than that).
void limit_memory(rlim_t bytes) {
  // Under a sanitizer no limit is set, since the sanitizer reserves more address space than the
  // limit allows.
  if (nvtest::kSanitizerAddressSpace) return;
  // Sets the soft and hard limits alike, so the child cannot raise the limit again.
  struct rlimit limit {bytes, bytes};
  ::setrlimit(RLIMIT_AS, &limit);
}

// One sample of every form the reader must take. It has a text with doubled backslashes, a dword,
// the default value written @ with escaped quotes, a hex value continued onto a second line, a
// hex(7) value, and a section that holds only an access comment.
const char* const kSample =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum]\r\n"
    "\"0\"=\"USB\\\\Vid_f3d1&Pid_0011\\\\5&2a3b&0&1\"\r\n"
    "\"Count\"=dword:00000001\r\n"
    "@=\"default \\\"quoted\\\"\"\r\n"
    "\"Blob\"=hex:01,02,ff,\\\r\n"
    "  10\r\n"
    "\"Multi\"=hex(7):41,00,00,00,00,00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_f3d1&Pid_0011]\r\n"
    "; access: system\r\n";

TEST(RegistryText, ReadsEveryValueKindFromUtf8AndUtf16) {
  // The same text in plain UTF-8, in UTF-16LE with a byte-order mark, and in UTF-8 with a
  // byte-order mark.
  for (const std::string& bytes : {std::string(kSample), utf16le_with_bom(kSample),
                                   "\xEF\xBB\xBF" + std::string(kSample)}) {
    RegKey root;
    RegParseError error;
    ASSERT_TRUE(parse_registry_text(bytes, root, error)) << error.text();
    // Looked up in a different case from the one written, because key names compare without case.
    const RegKey* key = root.find("hkey_local_machine\\system\\currentcontrolset\\services\\USBSER\\enum");
    ASSERT_NE(key, nullptr);
    // Each doubled backslash in the text is read as a single one.
    EXPECT_EQ(key->value("0")->text, "USB\\Vid_f3d1&Pid_0011\\5&2a3b&0&1");
    EXPECT_EQ(*key->value("count"), RegValue::dword(1));
    EXPECT_EQ(key->value("")->text, "default \"quoted\"");
    // The continuation joins "01,02,ff," with "10" on the next line, giving four bytes.
    EXPECT_EQ(*key->value("Blob"), RegValue::binary({1, 2, 0xff, 0x10}));
    EXPECT_EQ(key->value("Multi")->type, 7u);
    EXPECT_EQ(key->value("Multi")->bytes.size(), 6u);
    // The key whose section holds only the access comment still exists and carries SystemOnly.
    EXPECT_EQ(root.find(std::string(kEnum) + "\\USB\\VID_F3D1&PID_0011")->access(), RegAccess::SystemOnly);
  }
}

TEST(RegistryText, WritesWhatItReadsBack) {
  RegKey root;
  RegKey& key = root.make_child("HKEY_CLASSES_ROOT").make_child("Norvale.Hook").make_child("CLSID");
  key.set_value("", RegValue::string("{0A1B}"));
  key.set_value("Path", RegValue::string("C:\\Program Files\\x \"y\""));
  key.set_value("Lines", RegValue::string("one\ntwo\x01"));  // only the hex form can hold these
  // A text with embedded NULs, which only the hex form can hold.
  key.set_value("Nuls", RegValue::string(std::string("a\0\0", 3)));
  key.set_value("Unicode", RegValue::string("Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"));
  key.set_value("N", RegValue::dword(0xFFFFFFFF));
  std::vector<uint8_t> big(100);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  key.set_value("Big", RegValue::binary(big));
  key.set_value("Empty", RegValue::binary({}));
  key.set_access(RegAccess::Everyone);

  std::string text = format_registry_text(root);
  // The writer ends lines with LF alone.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  RegKey back;
  RegParseError error;
  ASSERT_TRUE(parse_registry_text(text, back, error)) << error.text() << "\n" << text;
  // Formatting what was parsed gives back the same text, so the form is stable after one round.
  EXPECT_EQ(format_registry_text(back), text);
  const RegKey* k = back.find("HKEY_CLASSES_ROOT\\Norvale.Hook\\CLSID");
  ASSERT_NE(k, nullptr);
  for (const auto& [name, value] : key.values()) {
    ASSERT_NE(k->value(name), nullptr) << name;
    EXPECT_EQ(*k->value(name), value) << name;
  }
  EXPECT_EQ(k->access(), RegAccess::Everyone);
}

// Children are listed sorted without regard to case, and the first spelling stays. Here
// make_child("ZETA") finds the existing "Zeta" and sets V on it, so the list holds "Zeta" once.
TEST(RegistryText, NamesKeepTheirSpellingAndCompareWithoutCase) {
  RegKey root;
  root.make_child("HKEY_LOCAL_MACHINE").make_child("Zeta");
  root.find("HKEY_LOCAL_MACHINE")->make_child("alpha");
  root.find("HKEY_LOCAL_MACHINE")->make_child("ZETA").set_value("V", RegValue::dword(1));
  root.find("HKEY_LOCAL_MACHINE")->make_child("Beta");
  std::vector<std::string> names;
  for (const RegKey* k : root.find("hkey_local_machine")->children()) names.push_back(k->name());
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "Zeta"}));
  EXPECT_EQ(root.find("HKEY_LOCAL_MACHINE\\zeta")->value("v")->number, 1u);
}

// Sections in any order and spelling reach the same keys, however much of their path they
// share with the section before; a value set twice keeps its first place.
TEST(RegistryText, SectionsFindTheirKeysWhateverCameBefore) {
  // The key A\B\C appears in three spellings across three sections. "ONE"=4 in the later section
  // overwrites "one"=1, but the value keeps its name and first place. The HKEY_CURRENT_USER
  // section builds a separate tree.
  const std::string text =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\A\\B\\C]\n\"one\"=dword:00000001\n\n"
      "[HKEY_LOCAL_MACHINE\\A]\n\"top\"=\"t\"\n\n"
      "[HKEY_LOCAL_MACHINE\\a\\b\\D]\n\"two\"=dword:00000002\n\n"
      "[HKEY_LOCAL_MACHINE\\A\\B\\c]\n\"three\"=dword:00000003\n\"ONE\"=dword:00000004\n\n"
      "[HKEY_CURRENT_USER\\A\\B\\C]\n\"other\"=dword:00000005\n";
  RegKey root;
  RegParseError error;
  ASSERT_TRUE(parse_registry_text(text, root, error)) << error.text();
  RegKey* c = root.find("HKEY_LOCAL_MACHINE\\A\\B\\C");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->values().size(), 2u);
  EXPECT_EQ(c->values()[0].first, "one");
  EXPECT_EQ(c->value("one")->number, 4u);
  EXPECT_EQ(c->value("three")->number, 3u);
  EXPECT_EQ(root.find("HKEY_LOCAL_MACHINE\\A")->value("top")->text, "t");
  // B holds C and D, each created by a different section.
  EXPECT_EQ(root.find("HKEY_LOCAL_MACHINE\\A\\B")->child_count(), 2u);
  EXPECT_EQ(root.find("HKEY_LOCAL_MACHINE\\A\\B\\D")->value("two")->number, 2u);
  EXPECT_EQ(root.find("HKEY_CURRENT_USER\\A\\B\\C")->value("other")->number, 5u);
  EXPECT_EQ(root.find("HKEY_LOCAL_MACHINE\\A\\B\\C")->value("other"), nullptr);
  // Removing by another spelling works, and the lookup of the value after it must still succeed.
  EXPECT_TRUE(c->remove_value("ONE"));
  EXPECT_EQ(c->value("three")->number, 3u) << "the values after a removed one are still found";
  EXPECT_EQ(c->value("one"), nullptr);
}

// Each case is an invalid text paired with the line the error must name.
TEST(RegistryText, BadInputNamesItsLine) {
  struct Case {
    const char* text;
    int line;
  } cases[] = {
      {"REGEDIT4\n", 1},
      {"Windows Registry Editor Version 5.00\n\"a\"=\"b\"\n", 2},
      {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=\"unterminated\n", 3},
      {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=dword:123456789\n", 3},
      {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=dword:xyz\n", 3},
      {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\n\"a\"=hex:1,02\n", 4},
      {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X\n", 2},
      {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\\\X]\n", 2},
      {"Windows Registry Editor Version 5.00\n[SOFTWARE\\X]\n", 2},
      {"Windows Registry Editor Version 5.00\n[-HKEY_LOCAL_MACHINE\\X]\n", 2},
      {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=-\n", 3},
      {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\ngarbage\n", 3},
      {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n; access: nobody\n", 3},
      {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=\"b\" trailing\n", 3},
  };
  for (const auto& c : cases) {
    RegKey root;
    // A key that exists before the parse, so the test can show that a failed parse leaves the tree
    // as it was.
    root.make_child("HKEY_LOCAL_MACHINE").make_child("Kept");
    RegParseError error;
    EXPECT_FALSE(parse_registry_text(c.text, root, error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text << " -> " << error.text();
    EXPECT_NE(root.find("HKEY_LOCAL_MACHINE\\Kept"), nullptr) << "a failed parse must leave the tree alone";
    // The check that comes before reading parts finds the same fault.
    std::vector<RegSectionPlace> places;
    RegParseError checked;
    EXPECT_FALSE(index_registry_text(c.text, places, checked)) << c.text;
    EXPECT_EQ(checked.line, c.line) << c.text << " -> " << checked.text();
  }
  // A 256-character key name part is more than the platform allows.
  std::string long_key = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\n";
  RegKey root;
  RegParseError error;
  EXPECT_FALSE(parse_registry_text(long_key, root, error));
  // UTF-16 of odd length.
  EXPECT_FALSE(parse_registry_text(std::string("\xFF\xFE\x41", 3), root, error));
  EXPECT_EQ(error.line, 0);
  // Empty input is an empty registry.
  EXPECT_TRUE(parse_registry_text("", root, error));
  // The tree was left empty by the failed parses before this one, and an empty text adds nothing
  // to it.
  EXPECT_EQ(root.child_count(), 0u);
}

// A part read alone (by scanning, or through the index of a checked text) is what the
// whole text says of that key and the keys under it, and holds nothing beside them.
TEST(RegistryText, APartReadsAsTheWholeReadsIt) {
  // The text holds Enum, then EnumX (a name that only begins alike), then Enum\Sub with an access
  // comment and a continued hex value, then S with a value whose name looks like a section, and
  // finally an indented second section for Enum spelled in another case. Five sections in all.
  const std::string text =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\S\\Enum]\n\"0\"=\"USB\\\\Vid\\\\1\"\n\"q\"=\"say \\\"hi\\\"\"\n\n"
      "[HKEY_LOCAL_MACHINE\\S\\EnumX]\n\"x\"=dword:00000001\n\n"
      "[HKEY_LOCAL_MACHINE\\S\\Enum\\Sub]\n; access: system\n\"b\"=hex:01,\\\n  02\n\n"
      "[HKEY_LOCAL_MACHINE\\S]\n\"top\"=\"t\"\n\"[not a section]\"=\"v\"\n\n"
      "  [HKEY_LOCAL_MACHINE\\s\\ENUM]\n\"later\"=dword:00000002\n";
  RegKey whole;
  RegParseError error;
  ASSERT_TRUE(parse_registry_text(text, whole, error)) << error.text();
  std::vector<RegSectionPlace> places;
  ASSERT_TRUE(index_registry_text(text, places, error)) << error.text();
  EXPECT_EQ(places.size(), 5u);
  const RegKey* enum_key = whole.find("HKEY_LOCAL_MACHINE\\S\\Enum");
  ASSERT_NE(enum_key, nullptr);
  for (bool indexed : {false, true}) {
    for (const char* below : {"HKEY_LOCAL_MACHINE\\S\\Enum", "hkey_local_machine\\s\\enum"}) {
      SCOPED_TRACE(std::string(below) + (indexed ? " indexed" : " scanned"));
      RegKey part;
      // Passing the path reads only that key and the keys below it. With places, the read jumps to
      // the sections the index found; with nullptr, it scans the text.
      ASSERT_TRUE(parse_registry_utf8(text, part, error, below, indexed ? &places : nullptr)) << error.text();
      const RegKey* got = part.find("HKEY_LOCAL_MACHINE\\S\\Enum");
      ASSERT_NE(got, nullptr);
      EXPECT_TRUE(reg_trees_equal(*got, *enum_key));
      EXPECT_EQ(got->value("later")->number, 2u) << "a key's second section is read too";
      EXPECT_EQ(got->value("q")->text, "say \"hi\"");
      EXPECT_EQ(part.find("HKEY_LOCAL_MACHINE\\S\\EnumX"), nullptr) << "a key whose name only begins alike";
      EXPECT_EQ(part.find("HKEY_LOCAL_MACHINE\\S")->value("top"), nullptr) << "the key above is not read";
      EXPECT_EQ(got->child("Sub")->access(), RegAccess::SystemOnly);
    }
  }
  // Without an index the rest is not even looked at; with one, the whole text was checked.
  const std::string broken = text + "[HKEY_LOCAL_MACHINE\\T]\n\"z\"=dword:zz\n";
  RegKey part;
  // Read by scanning, the part never reaches the faulty section, so this read succeeds even though
  // the whole text does not parse.
  EXPECT_TRUE(parse_registry_utf8(broken, part, error, "HKEY_LOCAL_MACHINE\\S\\Enum"));
  EXPECT_FALSE(index_registry_text(broken, places, error));
  EXPECT_EQ(error.line, 22);
}

// A long hex value goes on over many lines: reading it takes memory in proportion to its
// length, however many lines it spans, and the lines join as before.
TEST(RegistryText, LongHexValueReadsInProportionToItsLength) {
  // A 40000-byte hex value with a line break after every 25th item, which spreads it over 1600
  // lines.
  std::string text = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"Blob\"=hex:";
  std::vector<uint8_t> expected;
  for (int i = 0; i < 40000; ++i) {
    char item[4];
    std::snprintf(item, sizeof item, "%02x", i * 7 & 0xFF);
    if (i) text += i % 25 == 0 ? ",\\\n  " : ",";
    text += item;
    expected.push_back(static_cast<uint8_t>(i * 7 & 0xFF));
  }
  text += "\n";
  RegKey root;
  RegParseError error;
  size_t used = 0;
  {
    nvtest::AllocationCount count;
    ASSERT_TRUE(parse_registry_text(text, root, error)) << error.text();
    used = count.bytes();
  }
  EXPECT_EQ(root.find("HKEY_LOCAL_MACHINE\\A")->value("Blob")->bytes, expected);
  // The bound of 16 bytes per byte of text fails any reading that copies the value again each time
  // a line is joined.
  EXPECT_LT(used, 16 * text.size()) << "bytes allocated to read " << text.size() << " bytes of text";

  struct Case {
    const char* value;
    std::vector<uint8_t> bytes;
    int line;  // of the failure (the value begins on line 4), 0 when it reads
  } cases[] = {
      {"hex:01,\\\n  02 , 03\n", {1, 2, 3}, 0},
      {"hex:01\\\n  ,02\n", {1, 2}, 0},
      {"hex:0\\\n  1\n", {1}, 0},
      {"hex:01, \\\n\n", {1}, 0},
      {"hex:01,\\\n  \\\n  02\n", {1, 2}, 0},
      {"hex:01,\\\n\n", {}, 5},
      {"hex:01,\\\n  0g\n", {}, 5},
      {"hex:01,\\", {}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    RegKey parsed;
    const bool ok =
        parse_registry_text(std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=" + c.value, parsed, error);
    EXPECT_EQ(ok, c.line == 0) << error.text();
    if (ok) {
      EXPECT_EQ(parsed.find("HKEY_LOCAL_MACHINE\\A")->value("v")->bytes, c.bytes);
    } else {
      EXPECT_EQ(error.line, c.line) << error.text();
    }
  }
}

// Keys nest as deep as the platform allows (512 levels, the root key counted) and no
// deeper, and a text is written back about as long as it was read, however deep its keys.
TEST(RegistryText, NestingIsBoundedAndWrittenBackInProportion) {
  // kRegMaxDepth levels, each below the root 100 letters long, so the single section name runs to
  // tens of kilobytes.
  const std::string text = std::string(kHeader) + "[" + nested_path(kRegMaxDepth, 100) + "]\n\"v\"=dword:00000001\n";
  RegKey root;
  RegParseError error;
  ASSERT_TRUE(parse_registry_text(text, root, error)) << error.text();
  const std::string written = format_registry_text(root);
  // The output stays under twice the input, even with every level named 100 letters long.
  EXPECT_LT(written.size(), 2 * text.size());
  RegKey back;
  ASSERT_TRUE(parse_registry_text(written, back, error)) << error.text();
  EXPECT_TRUE(reg_trees_equal(root, back));
  EXPECT_EQ(format_registry_text(back), written);
  EXPECT_EQ(back.find(nested_path(kRegMaxDepth, 100))->value("v")->number, 1u);
  // A key that was given a section of its own keeps it, empty or not.
  const std::string listed = std::string(kHeader) + "[HKEY_LOCAL_MACHINE]\n\n[HKEY_LOCAL_MACHINE\\A]\n\n"
                             "[HKEY_LOCAL_MACHINE\\A\\B]\n\"v\"=dword:00000001\n\n";
  // Reusing root shows that a successful parse replaces the tree: the deep key from before must be
  // gone from the output.
  ASSERT_TRUE(parse_registry_text(listed, root, error)) << error.text();
  EXPECT_EQ(format_registry_text(root), listed);

  for (size_t depth : {kRegMaxDepth + 1, size_t{200000}}) {
    SCOPED_TRACE(depth);
    const std::string deep = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\n[" + nested_path(depth, 1) + "]\n";
    EXPECT_FALSE(parse_registry_text(deep, root, error));
    EXPECT_EQ(error.line, 5);
    EXPECT_NE(error.message.find("512"), std::string::npos) << error.message;
    std::vector<RegSectionPlace> places;
    EXPECT_FALSE(index_registry_text(deep, places, error));
    EXPECT_EQ(error.line, 5);
  }
}

// Each test gets a fresh temporary folder with the store path inside it. folder_ is declared
// before path_ because path_ is built from it.
class FileRegistryTest : public ::testing::Test {
 protected:
  nvtest::TempFolder folder_;
  std::string path_ = folder_ / "registry.reg";
};

TEST_F(FileRegistryTest, MissingFileIsEmptyAndFirstChangeCreatesIt) {
  // With no file yet, lookups answer kErrFileNotFound and the first change writes the file.
  auto reg = open_file_registry(path_);
  std::vector<std::string> names;
  EXPECT_EQ(reg_list_subkeys(*reg, kEnum, names), kErrFileNotFound);
  EXPECT_EQ(reg_set_value(*reg, std::string(kEnum) + "\\USB\\Vid_f3d1&Pid_0011\\1", "Service",
                          RegValue::string("usbser")),
            0u);
  std::string text = read_file(path_);
  // rfind from position 0 tests only whether the text begins with the header.
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u) << text;
  EXPECT_NE(text.find("\"Service\"=\"usbser\""), std::string::npos);
  // A second store on the same file (another process) sees it.
  auto other = open_file_registry(path_);
  RegValue v;
  EXPECT_EQ(reg_get_value(*other, std::string(kEnum) + "\\usb\\VID_F3D1&PID_0011\\1", "SERVICE", v), 0u);
  EXPECT_EQ(v.text, "usbser");
  EXPECT_EQ(reg_get_value(*other, std::string(kEnum) + "\\usb\\VID_F3D1&PID_0011\\1", "Class", v), kErrFileNotFound);
}

// A store that fails to parse answers kErrBadDatabase to reads and changes alike, and the file
// keeps its bytes.
TEST_F(FileRegistryTest, StoreThatDoesNotParseIsNeverOverwritten) {
  const std::string broken = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:zz\n";
  write_file(path_, broken);
  auto reg = open_file_registry(path_);
  std::shared_ptr<const RegKey> root;
  EXPECT_EQ(reg->snapshot(root), kErrBadDatabase);
  EXPECT_NE(reg->error_text().find("line 3"), std::string::npos) << reg->error_text();
  EXPECT_EQ(reg_set_value(*reg, "HKEY_LOCAL_MACHINE\\B", "y", RegValue::dword(1)), kErrBadDatabase);
  EXPECT_EQ(reg_create_key(*reg, "HKEY_LOCAL_MACHINE\\C"), kErrBadDatabase);
  EXPECT_EQ(read_file(path_), broken);
}

TEST_F(FileRegistryTest, SeesChangesOfOtherWritersAndKeepsFailedChangesOut) {
  auto reg = open_file_registry(path_);
  ASSERT_EQ(reg_set_value(*reg, "HKEY_LOCAL_MACHINE\\A", "n", RegValue::dword(1)), 0u);
  std::shared_ptr<const RegKey> before;
  ASSERT_EQ(reg->snapshot(before), 0u);
  // Someone edits the file by hand (same size, so only the identity of the file tells).
  std::string text = read_file(path_);
  auto at = text.find("00000001");
  text.replace(at, 8, "00000002");
  write_file(path_ + ".tmp", text);
  // The rename puts a different file in place with the same size, so the store must notice the
  // change of file identity rather than a change of size.
  ASSERT_EQ(::rename((path_ + ".tmp").c_str(), path_.c_str()), 0);
  RegValue v;
  ASSERT_EQ(reg_get_value(*reg, "HKEY_LOCAL_MACHINE\\A", "n", v), 0u);
  EXPECT_EQ(v.number, 2u);
  EXPECT_EQ(before->find("HKEY_LOCAL_MACHINE\\A")->value("n")->number, 1u) << "a snapshot never changes";
  // A change that answers an error leaves the store as it was.
  std::string held = read_file(path_);
  // modify passes on the error its callback returns and then writes nothing, although the callback
  // has already removed a root key from the tree it was given.
  EXPECT_EQ(reg->modify([](RegKey& root) {
    root.remove_child("HKEY_LOCAL_MACHINE");
    return kErrInvalidData;
  }),
            kErrInvalidData);
  EXPECT_EQ(read_file(path_), held);
}

// Reads by path take only the part of the file they ask for, yet a store with a fault
// anywhere fails them all, and changes by this store or another are seen at once.
TEST_F(FileRegistryTest, PartsReadAloneStillSeeTheWholeStore) {
  const std::string broken =
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"n\"=dword:00000001\n"
      "[HKEY_LOCAL_MACHINE\\B]\n\"x\"=dword:zz\n";
  write_file(path_, broken);
  auto reg = open_file_registry(path_);
  RegValue v;
  EXPECT_EQ(reg_get_value(*reg, "HKEY_LOCAL_MACHINE\\A", "n", v), kErrBadDatabase);
  EXPECT_NE(reg->error_text().find("line 5: bad digit in dword value"), std::string::npos) << reg->error_text();
  // Mended by hand: read again.
  write_file(path_, utf16le_with_bom("Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"n\"=dword:00000001\r\n"));
  ASSERT_EQ(reg_get_value(*reg, "HKEY_LOCAL_MACHINE\\A", "n", v), 0u) << reg->error_text();
  EXPECT_EQ(v.number, 1u);
  ASSERT_EQ(reg_set_value(*reg, "HKEY_LOCAL_MACHINE\\A", "n", RegValue::dword(2)), 0u);
  ASSERT_EQ(reg_get_value(*reg, "HKEY_LOCAL_MACHINE\\A", "n", v), 0u);
  EXPECT_EQ(v.number, 2u);
  // A second store changes the file, and the first store's next listing and part snapshot see the
  // change at once.
  auto other = open_file_registry(path_);
  ASSERT_EQ(reg_set_value(*other, "HKEY_LOCAL_MACHINE\\A\\C", "m", RegValue::dword(3)), 0u);
  std::vector<std::string> names;
  ASSERT_EQ(reg_list_subkeys(*reg, "HKEY_LOCAL_MACHINE\\A", names), 0u);
  EXPECT_EQ(names, std::vector<std::string>{"C"});
  std::shared_ptr<const RegKey> part;
  ASSERT_EQ(reg->snapshot_below("HKEY_LOCAL_MACHINE\\A\\C", part), 0u);
  EXPECT_EQ(part->find("HKEY_LOCAL_MACHINE\\A\\C")->value("m")->number, 3u);
}

// A store that is no regular file (a pipe nobody writes into, a device) is refused at once
// by readers and writers alike: no reader waits for it or swallows it whole.
TEST_F(FileRegistryTest, StoreThatIsNoRegularFileIsRefusedAtOnce) {
  // Two kinds of path that are not regular files: a pipe with no writer, on which a blocking open
  // would wait forever, and a link to an endless device.
  struct Case {
    const char* what;
    int (*make)(const std::string& path);
  } cases[] = {
      {"a pipe", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600); }},
      {"a link to /dev/zero", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(path_.c_str());
    ASSERT_EQ(c.make(path_), 0);
    // In a child with 1 GiB of address space, so a wait or an endless read fails the test instead
    // of hanging it or filling memory. The body returns a separate code for each check.
    EXPECT_EQ(in_child([&] {
                limit_memory(size_t{1} << 30);
                auto reg = open_file_registry(path_);
                RegValue v;
                if (reg_get_value(*reg, "HKEY_LOCAL_MACHINE\\A", "n", v) != kErrBadDatabase) return 1;
                if (reg->error_text().find("not a regular file") == std::string::npos) return 2;
                if (reg_set_value(*reg, "HKEY_LOCAL_MACHINE\\A", "n", RegValue::dword(1)) != kErrBadDatabase) return 3;
                std::shared_ptr<const RegKey> root;
                if (reg->snapshot(root) != kErrBadDatabase) return 4;
                return 0;
              }),
              "");
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    // lstat shows that neither the reads nor the refused write replaced the pipe or the link with
    // a regular file.
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "left as it was";
  }
}

// A store larger than the limit is refused before it is read, with a reason that names the
// limit; a change that would make it larger is refused too and the store stays as it was.
TEST_F(FileRegistryTest, StoreLargerThanTheLimitIsRefused) {
  write_file(path_, kHeader);
  // Extends the file to one byte past the limit without writing data, so the test stays cheap.
  ASSERT_EQ(::truncate(path_.c_str(), static_cast<off_t>(kRegMaxStoreBytes) + 1), 0);  // sparse
  {
    auto reg = open_file_registry(path_);
    RegValue v;
    EXPECT_EQ(reg_get_value(*reg, "HKEY_LOCAL_MACHINE\\A", "n", v), kErrBadDatabase);
    EXPECT_NE(reg->error_text().find("larger than the 64 MiB"), std::string::npos) << reg->error_text();
    EXPECT_EQ(reg_set_value(*reg, "HKEY_LOCAL_MACHINE\\A", "n", RegValue::dword(1)), kErrBadDatabase);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // The refused change left the size as it was.
    EXPECT_EQ(st.st_size, static_cast<off_t>(kRegMaxStoreBytes) + 1);
  }
  // The same with a small limit, also for what a change would write.
  ::unlink(path_.c_str());
  // The second argument sets the store's size limit, here 4096 bytes.
  auto reg = open_file_registry(path_, 4096);
  ASSERT_EQ(reg_set_value(*reg, "HKEY_LOCAL_MACHINE\\A", "small", RegValue::string("x")), 0u) << reg->error_text();
  const std::string held = read_file(path_);
  // A change whose text would pass the limit answers kErrNotEnoughMemory, and the file keeps its
  // bytes.
  EXPECT_EQ(reg_set_value(*reg, "HKEY_LOCAL_MACHINE\\A", "big", RegValue::string(std::string(5000, 'b'))),
            kErrNotEnoughMemory);
  EXPECT_NE(reg->error_text().find("larger than the 4096 bytes"), std::string::npos) << reg->error_text();
  EXPECT_EQ(read_file(path_), held);
  // held.size() + 1 + (4096 - held.size()) makes a file of 4097 bytes, one over the limit, so the
  // next read is refused.
  write_file(path_, held + ";" + std::string(4096 - held.size(), 'c'));
  RegValue v;
  EXPECT_EQ(reg_get_value(*reg, "HKEY_LOCAL_MACHINE\\A", "small", v), kErrBadDatabase);
}

// The new file is made afresh: whatever sits at its name (a link planted there, a file left
// by a writer that died) is replaced, never written through.
TEST_F(FileRegistryTest, NewFileIsNeverWrittenThroughWhatSitsAtItsName) {
  // The name the test plants at: the store's file name followed by .new. and this process id.
  const std::string temp = path_ + ".new." + std::to_string(::getpid());
  const std::string victim = folder_ / "victim";
  struct Case {
    const char* what;
    int (*plant)(const char* target, const char* name);
  } cases[] = {{"hard link", ::link}, {"symbolic link", ::symlink}, {"left-over file", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(victim, "precious");
    if (c.plant) {
      ASSERT_EQ(c.plant(victim.c_str(), temp.c_str()), 0);
    } else {
      write_file(temp, "stale");
    }
    auto reg = open_file_registry(path_);
    EXPECT_EQ(reg_set_value(*reg, "HKEY_LOCAL_MACHINE\\A", c.what, RegValue::dword(1)), 0u) << reg->error_text();
    // The planted target keeps its bytes, so the write did not go through the link.
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_NE(read_file(path_).find(c.what), std::string::npos);
    struct stat st {};
    EXPECT_NE(::lstat(temp.c_str(), &st), 0) << "nothing is left at the new file's name";
    ::unlink(temp.c_str());
  }
}

// A change keeps the store's mode: a store its owner keeps to itself stays so.
TEST_F(FileRegistryTest, ChangeKeepsTheStoresMode) {
  // Each mode must come through a change unaltered.
  for (mode_t mode : {0600, 0640, 0660}) {
    SCOPED_TRACE(mode);
    write_file(path_, kHeader);
    ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
    auto reg = open_file_registry(path_);
    ASSERT_EQ(reg_set_value(*reg, "HKEY_LOCAL_MACHINE\\A", "n", RegValue::dword(mode)), 0u) << reg->error_text();
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

// Root changing another user's private store leaves it that user's, who can still read it.
TEST_F(FileRegistryTest, RootChangingAnotherUsersStoreLeavesItTheirs) {
  // The test needs root and a second user; it is skipped with the reason otherwise.
  if (std::string why = nvtest::other_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
  // Lets the other user reach the folder later in the test.
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
  write_file(path_, std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\A]\n\"n\"=dword:00000001\n");
  // Handing the file to another user needs root, which the skip check above ensures.
  ASSERT_EQ(::chown(path_.c_str(), nvtest::kOtherUser, nvtest::kOtherUser), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  auto reg = open_file_registry(path_);
  ASSERT_EQ(reg_set_value(*reg, "HKEY_LOCAL_MACHINE\\A", "n", RegValue::dword(2)), 0u) << reg->error_text();
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nvtest::kOtherUser);
  EXPECT_EQ(st.st_gid, nvtest::kOtherUser);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::optional<bool> reachable =
      nvtest::as_other_user([&] { return ::access(folder_.path().c_str(), X_OK) == 0; });
  // Without access to the folder, the owner's read below could not run.
  if (!reachable || !*reachable) GTEST_SKIP() << "the other user cannot reach " << folder_.path();
  EXPECT_EQ(nvtest::as_other_user([&] {
              auto own = open_file_registry(path_);
              RegValue v;
              return reg_get_value(*own, "HKEY_LOCAL_MACHINE\\A", "n", v) == 0 && v.number == 2;
            }),
            std::optional<bool>(true))
      << "the owner reads the store after root's change";
}

TEST_F(FileRegistryTest, TwoProcessesChangingAtOnceLoseNothing) {
  // Four processes each set 25 values and bump one shared counter 25 times, so the counter must
  // end at exactly 100.
  constexpr int kWriters = 4, kEach = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto reg = open_file_registry(path_);
      for (int i = 0; i < kEach; ++i) {
        std::string key = "HKEY_LOCAL_MACHINE\\W" + std::to_string(w);
        // The exit codes 1 and 2 tell a failed set from a failed modify.
        if (reg_set_value(*reg, key, "v" + std::to_string(i), RegValue::dword(static_cast<uint32_t>(i))) != 0) {
          ::_exit(1);
        }
        // Read-modify-write of one shared counter.
        uint32_t rc = reg->modify([](RegKey& root) {
          // make_child returns an existing key, so every writer reaches the same Shared key.
          RegKey& k = root.make_child("HKEY_LOCAL_MACHINE").make_child("Shared");
          const RegValue* c = k.value("Count");
          // A missing counter starts at 1.
          k.set_value("Count", RegValue::dword(c ? c->number + 1 : 1));
          return 0u;
        });
        if (rc != 0) ::_exit(2);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto reg = open_file_registry(path_);
  RegValue v;
  ASSERT_EQ(reg_get_value(*reg, "HKEY_LOCAL_MACHINE\\Shared", "Count", v), 0u);
  // Any update lost to a concurrent writer would leave the count below 100.
  EXPECT_EQ(v.number, static_cast<uint32_t>(kWriters * kEach));
  for (int w = 0; w < kWriters; ++w) {
    std::shared_ptr<const RegKey> root;
    // Each writer's key must hold all 25 of its values.
    ASSERT_EQ(reg->snapshot(root), 0u);
    EXPECT_EQ(root->find("HKEY_LOCAL_MACHINE\\W" + std::to_string(w))->values().size(), static_cast<size_t>(kEach));
  }
}

TEST_F(FileRegistryTest, ProtectedKeysAreDeletedOnlyAfterTheGrant) {
  // Only instance 1 is marked system; the keys above it carry no access comment.
  write_file(path_,
             "Windows Registry Editor Version 5.00\n"
             "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB]\n"
             "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_f3d1&Pid_0011]\n"
             "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_f3d1&Pid_0011\\1]\n"
             "; access: system\n"
             "\"Service\"=\"usbser\"\n"
             "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_f3d1&Pid_0011\\1\\Device Parameters]\n");
  auto reg = open_file_registry(path_);
  const std::string id_key = std::string(kEnum) + "\\USB\\Vid_f3d1&Pid_0011";
  // The protected instance below makes the whole tree undeletable; nothing goes.
  EXPECT_EQ(reg_delete_tree(*reg, id_key), kErrAccessDenied);
  EXPECT_EQ(reg_delete_tree(*reg, id_key + "\\1\\Device Parameters"), kErrAccessDenied) << "inherited";
  // Opening a protected key is allowed; only deleting it is refused.
  EXPECT_EQ(reg_open_key(*reg, id_key + "\\1\\Device Parameters"), 0u);
  // A missing key answers kErrFileNotFound before any access check, both for delete and for grant.
  EXPECT_EQ(reg_delete_tree(*reg, id_key + "\\missing"), kErrFileNotFound);
  EXPECT_EQ(reg_grant_delete(*reg, id_key + "\\missing"), kErrFileNotFound);
  // Opening up the id key opens the tree below it.
  ASSERT_EQ(reg_grant_delete(*reg, id_key), 0u);
  // The grant is written into the file as an access comment.
  EXPECT_NE(read_file(path_).find("; access: everyone"), std::string::npos);
  EXPECT_EQ(reg_delete_tree(*reg, id_key), 0u);
  // The whole tree is gone, while its parent stays.
  EXPECT_EQ(reg_open_key(*reg, id_key), kErrFileNotFound);
  EXPECT_EQ(reg_open_key(*reg, std::string(kEnum) + "\\USB"), 0u);
  // Root keys are refused even with nothing protected below them.
  EXPECT_EQ(reg_delete_tree(*reg, "HKEY_LOCAL_MACHINE"), kErrAccessDenied) << "the roots stay";
}

TEST_F(FileRegistryTest, BadPathsAndNames) {
  auto reg = open_file_registry(path_);
  RegValue v;
  // The paths are empty, end in a backslash, start with one, or have a 256-character part; every
  // operation refuses them with kErrInvalidParameter.
  for (std::string path : {std::string(), std::string("HKEY_LOCAL_MACHINE\\"), std::string("\\HKEY_LOCAL_MACHINE"),
                           "HKEY_LOCAL_MACHINE\\" + std::string(256, 'x')}) {
    EXPECT_EQ(reg_get_value(*reg, path, "a", v), kErrInvalidParameter) << path;
    EXPECT_EQ(reg_set_value(*reg, path, "a", RegValue::dword(1)), kErrInvalidParameter) << path;
    EXPECT_EQ(reg_delete_tree(*reg, path), kErrInvalidParameter) << path;
  }
  // A value name one character past kRegMaxValueName is refused.
  EXPECT_EQ(reg_set_value(*reg, "HKEY_LOCAL_MACHINE\\A", std::string(kRegMaxValueName + 1, 'n'), RegValue::dword(1)),
            kErrInvalidParameter);
  // 255 characters is the longest key name part that is accepted.
  EXPECT_EQ(reg_set_value(*reg, "HKEY_LOCAL_MACHINE\\" + std::string(255, 'x'), "a", RegValue::dword(1)), 0u);
  // As deep as the platform allows, and no deeper.
  const std::string deepest = nested_path(kRegMaxDepth, 1);
  EXPECT_EQ(reg_set_value(*reg, deepest, "a", RegValue::dword(1)), 0u);
  EXPECT_EQ(reg_get_value(*reg, deepest, "a", v), 0u);
  // One level past the limit is refused alike when setting a value, creating a key and reading a
  // value.
  EXPECT_EQ(reg_set_value(*reg, deepest + "\\z", "a", RegValue::dword(1)), kErrInvalidParameter);
  EXPECT_EQ(reg_create_key(*reg, nested_path(kRegMaxDepth + 1, 1)), kErrInvalidParameter);
  EXPECT_EQ(reg_get_value(*reg, deepest + "\\z", "a", v), kErrInvalidParameter);
}

// Each block sets NORVALE_SYSTEM_ROOT in turn, and system_registry is looked up anew every time.
TEST(SystemRegistry, FollowsTheEmulatedRoot) {
  nvtest::TempFolder a, b;
  {
    nvtest::ScopedEnv env("NORVALE_SYSTEM_ROOT", (a.path() + "/").c_str());
    // The trailing slash given in the variable is dropped.
    EXPECT_EQ(*emulated_system_root(), a.path());
    EXPECT_EQ(*windows_directory(), a.path() + "/Windows");
    ASSERT_EQ(reg_set_value(system_registry(), "HKEY_LOCAL_MACHINE\\A", "n", RegValue::dword(7)), 0u);
    // The system store is the file registry.reg directly in the emulated root.
    EXPECT_NE(read_file(a / "registry.reg").find("dword:00000007"), std::string::npos);
  }
  {
    nvtest::ScopedEnv env("NORVALE_SYSTEM_ROOT", b.path().c_str());
    // Another root has its own store, so the key written under the first root is not there.
    EXPECT_EQ(reg_open_key(system_registry(), "HKEY_LOCAL_MACHINE\\A"), kErrFileNotFound);
  }
  {
    nvtest::ScopedEnv env("NORVALE_SYSTEM_ROOT", nullptr);
    EXPECT_FALSE(emulated_system_root());
    EXPECT_FALSE(windows_directory());
    // With no emulated root there is no folder to use, and a change is refused with
    // kErrAccessDenied.
    EXPECT_EQ(reg_set_value(system_registry(), "HKEY_LOCAL_MACHINE\\A", "n", RegValue::dword(7)), kErrAccessDenied);
  }
}

}  // namespace
