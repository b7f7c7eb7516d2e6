// The store as the platform's own registry editor takes it: the editor (regedit, run under
// Wine) imports a store we wrote and exports it again, and what we read of its export is
// what we wrote. Skipped where Wine is not installed.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "norvale/platform/last_error.h"
#include "norvale/platform/registry.h"
#include "test_support.h"

namespace {

using namespace nv::platform;

// A program on the PATH, or "".
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One Wine prefix for the whole test (making one takes tens of seconds), in a folder of its
// own; its server is stopped when the test ends.
class Wine {
 public:
  Wine() : wine_(on_path("wine").empty() ? on_path("wine64") : on_path("wine")), server_(on_path("wineserver")) {}
  ~Wine() {
    if (!available()) return;
    const std::string server = environment() + shell_quoted(server_);
    std::system((server + " -k; " + server + " -w").c_str());
  }
  Wine(const Wine&) = delete;
  Wine& operator=(const Wine&) = delete;

  bool available() const { return !wine_.empty() && !server_.empty(); }
  const std::string& folder() const { return work_.path(); }

  // Runs `regedit <arguments>` in the work folder (file names are given relative to it);
  // true when it answered 0. What Wine says goes to a log shown on failure.
  bool regedit(const std::string& arguments) {
    const std::string command = "cd " + shell_quoted(work_.path()) + " && " + environment() + shell_quoted(wine_) +
                                " regedit " + arguments + " >>" + shell_quoted(work_ / "wine.log") + " 2>&1";
    return std::system(command.c_str()) == 0;
  }
  std::string log() const { return read_file(work_ / "wine.log"); }

 private:
  // Quiet, without a display, without the optional parts a new prefix would offer to
  // install, and with the server's socket folder in a temporary folder of its own.
  std::string environment() const {
    return "env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=" + shell_quoted(prefix_.path()) +
           " TMPDIR=" + shell_quoted(scratch_.path()) + " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
  }

  std::string wine_, server_;
  nvtest::TempFolder prefix_, scratch_, work_;
};

// Every key's values by name (the editor lists them in an order of its own).
using Flat = std::map<std::string, std::map<std::string, RegValue>>;
void flatten(const RegKey& key, const std::string& path, Flat& out) {
  auto& values = out[path];
  for (const auto& [name, value] : key.values()) values[name] = value;
  for (const RegKey* child : key.children()) flatten(*child, path + "\\" + child->name(), out);
}

Flat flat_below(const RegKey& root, const std::string& path) {
  Flat out;
  if (const RegKey* key = root.find(path)) flatten(*key, path, out);
  return out;
}

std::vector<uint8_t> utf16z(std::u16string_view text) {
  std::vector<uint8_t> out;
  for (char16_t u : text) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Values of every kind the store holds. Texts with NULs inside are left out: the editor
// exports a text only up to its first NUL.
void fill(RegKey& key) {
  key.set_value("", RegValue::string("default \"quoted\" C:\\Program Files\\"));
  key.set_value("Text", RegValue::string("plain"));
  key.set_value("Unicode", RegValue::string("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80"));
  key.set_value("Lines", RegValue::string("one\ntwo\r\nthree\\n"));
  key.set_value("Controls", RegValue::string("tab\there\x01"));  // written as hex(1)
  key.set_value("EmptyText", RegValue::string(""));
  key.set_value("Gr\xC3\xB6\xC3\x9F" "e", RegValue::dword(1));
  key.set_value("two\nlines \"name\"", RegValue::string("v"));
  key.set_value("Number", RegValue::dword(0x1e));
  key.set_value("Max", RegValue::dword(0xFFFFFFFF));
  key.set_value("Expand", RegValue::binary(utf16z(u"%SystemRoot%\\Gr\u00FC\u00DFe"), kRegExpandString));
  key.set_value("Multi", RegValue::binary(utf16z(std::u16string(u"a\0b\u20AC\0", 5)), kRegMultiString));
  std::vector<uint8_t> blob(300);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 37);
  key.set_value("Blob", RegValue::binary(blob));
  key.set_value("EmptyBlob", RegValue::binary({}));
  key.set_value("Qword", RegValue::binary({1, 2, 3, 4, 5, 6, 7, 8}, kRegQword));
  key.set_value("None", RegValue::binary({0xAB}, kRegNone));
}

TEST(RegistryEditor, ImportsOurStoreAndExportsWhatWeRead) {
  Wine wine;
  if (!wine.available()) GTEST_SKIP() << "Wine (wine, wineserver) is not installed: the registry editor cannot run";
  const std::string top = "HKEY_LOCAL_MACHINE\\Software\\Norvale Test";

  // Our store, made afresh through the API.
  const std::string ours = wine.folder() + "/ours.reg";
  auto store = open_file_registry(ours);
  ASSERT_EQ(store->modify([&](RegKey& root) {
    RegKey& key = root.make_child("HKEY_LOCAL_MACHINE").make_child("Software").make_child("Norvale Test");
    fill(key);
    key.make_child("Sub Key").make_child("Tief \xC3\xBC").set_value("", RegValue::string("below"));
    key.make_child("Empty");
    RegKey& locked = key.make_child("Locked");
    locked.set_access(RegAccess::SystemOnly);  // a comment the editor passes over
    locked.set_value("Service", RegValue::string("usbser"));
    return kErrSuccess;
  }),
            kErrSuccess)
      << store->error_text();
  std::shared_ptr<const RegKey> written;
  ASSERT_EQ(store->snapshot(written), kErrSuccess);

  ASSERT_TRUE(wine.regedit("/S ours.reg")) << wine.log();
  ASSERT_TRUE(wine.regedit("/E theirs.reg " + shell_quoted(top))) << wine.log();

  auto theirs = open_file_registry(wine.folder() + "/theirs.reg");
  std::shared_ptr<const RegKey> exported;
  ASSERT_EQ(theirs->snapshot(exported), kErrSuccess) << theirs->error_text();
  const Flat expected = flat_below(*written, top);
  const Flat got = flat_below(*exported, top);
  EXPECT_EQ(got.size(), expected.size());
  for (const auto& [path, values] : expected) {
    SCOPED_TRACE(path);
    auto found = got.find(path);
    ASSERT_NE(found, got.end()) << read_file(wine.folder() + "/theirs.reg");
    EXPECT_EQ(found->second.size(), values.size());
    for (const auto& [name, value] : values) {
      auto it = found->second.find(name);
      ASSERT_NE(it, found->second.end()) << "value \"" << name << "\" is missing";
      EXPECT_EQ(it->second, value) << "value \"" << name << "\"";
    }
  }
}

}  // namespace
