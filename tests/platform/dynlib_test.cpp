/*
 * Tests DynamicLibrary, which loads shared objects given by Windows-style names. A final ".dll"
 * becomes ".so", a bare name is looked for beside the program, and failures are reported through
 * last_error as Windows-style codes and through error_text. module_path_of maps a code address
 * back to the file that holds it. The LibraryLoader fixture loads a probe library from a folder of
 * its own and calls its nvtest_probe_load, which uses the shared loader and logs failures under
 * the TMPDIR the fixture sets.
 */
#include "norvale/platform/dynlib.h"

#include <unistd.h>

#include <fstream>

#include "norvale/diag/log.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/temp_dir.h"
#include "test_support.h"

namespace {

using namespace nv::platform;

std::string program_dir() {
  std::string exe = module_path_of(reinterpret_cast<const void*>(&program_dir));
  // Keeps the trailing slash so a file name can be appended.
  return exe.substr(0, exe.rfind('/') + 1);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DynamicLibrary, MapsTheDllEnding) {
  // Only a final ".dll", in any case, is replaced, and the stem keeps its case. Without the dot,
  // or with more after it, the name is unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"qlusb5.dll", "qlusb5.so"}, {"QLUSB5.DLL", "QLUSB5.so"}, {"a.Dll", "a.so"},
      {"dir/x.dll", "dir/x.so"},   {".dll", ".so"},             {"x.so", "x.so"},
      {"dll", "dll"},              {"x.dllx", "x.dllx"},        {"xdll", "xdll"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(platform_library_name(in), out) << in;
}

TEST(DynamicLibrary, FindsABareNameNextToTheProgram) {
  // The plugin is built beside the test program and is on no search path.
  DynamicLibrary lib;
  ASSERT_TRUE(lib.load("nvtest_plugin.dll")) << lib.error_text();
  // A successful load sets the last error to kErrSuccess.
  EXPECT_EQ(last_error(), kErrSuccess);
  auto answer = lib.function<int (*)()>("nvtest_answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // The function's address resolves to the .so beside the program, which shows the file that was
  // loaded.
  EXPECT_EQ(module_path_of(reinterpret_cast<const void*>(answer)), program_dir() + "nvtest_plugin.so");

  EXPECT_EQ(lib.symbol("nvtest_missing"), nullptr);
  EXPECT_EQ(last_error(), kErrProcNotFound);
  EXPECT_FALSE(lib.error_text().empty());

  // The moved-from object no longer holds the library. A later unload makes symbol lookups return
  // nullptr.
  DynamicLibrary moved(std::move(lib));
  EXPECT_FALSE(lib.loaded());
  EXPECT_TRUE(moved.loaded());
  EXPECT_NE(moved.symbol("nvtest_answer"), nullptr);
  moved.unload();
  EXPECT_FALSE(moved.loaded());
  EXPECT_EQ(moved.symbol("nvtest_answer"), nullptr);
}

TEST(DynamicLibrary, ProgramPathOfItsOwnCode) {
  char exe[4096] = {};
  // readlink does not terminate its result, so the buffer starts zeroed and one byte is kept free.
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(module_path_of(reinterpret_cast<const void*>(&program_dir)), exe);
}

TEST(DynamicLibrary, ReportsWhyALoadFailed) {
  nvtest::TempFolder dir;
  std::ofstream(dir / "junk.so") << "not a shared object";
  // A missing file, a folder or an empty name gives kErrModNotFound. An existing file that is not
  // a shared object gives kErrBadExeFormat under either ending.
  const std::pair<std::string, uint32_t> cases[] = {
      {"nvtest_absent.dll", kErrModNotFound},
      {"/nonexistent/folder/nvtest_plugin.dll", kErrModNotFound},
      {dir / "junk.dll", kErrBadExeFormat},
      {dir / "junk.so", kErrBadExeFormat},
      {dir.path(), kErrModNotFound},
      {"", kErrModNotFound},
  };
  for (const auto& [name, code] : cases) {
    DynamicLibrary lib;
    EXPECT_FALSE(lib.load(name)) << name;
    EXPECT_EQ(last_error(), code) << name;
    EXPECT_FALSE(lib.loaded());
    EXPECT_FALSE(lib.error_text().empty()) << name;
  }
}

TEST(DynamicLibrary, EveryModuleSeesOnlyItsOwnResources) {
  DynamicLibrary lib;
  ASSERT_TRUE(lib.load("nvtest_plugin.dll")) << lib.error_text();
  auto count = lib.function<size_t (*)()>("nvtest_resource_count");
  ASSERT_NE(count, nullptr);
  // The plugin counts no resources, although it is loaded into this test program.
  EXPECT_EQ(count(), 0u);
}

// The shared loader, run from a library that lives in a folder of its own.
class LibraryLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    // NVTEST_BESIDE_DIR is pasted in front of the name, so it must be a string literal.
    ASSERT_TRUE(probe_lib_.load(NVTEST_BESIDE_DIR "nvtest_loader_probe.so")) << probe_lib_.error_text();
    probe_ = probe_lib_.function<int (*)(const char*, const char*)>("nvtest_probe_load");
    ASSERT_NE(probe_, nullptr);
  }

  nvtest::TempFolder tmp_;
  // Points TMPDIR at tmp_ so the probe's log lands there.
  nvtest::ScopedEnv env_{"TMPDIR", tmp_.path().c_str()};
  DynamicLibrary probe_lib_;
  int (*probe_)(const char*, const char*) = nullptr;
};

TEST_F(LibraryLoader, FindsALibraryBesideTheLoadingLibrary) {
  // nvtest_neighbour is neither next to the program nor on a search path.
  DynamicLibrary direct;
  ASSERT_FALSE(direct.load("nvtest_neighbour.dll"));
  ASSERT_EQ(last_error(), kErrModNotFound);

  // 43 and 42 tell which library the probe reached. The neighbour is reached even though a direct
  // load of it just failed.
  EXPECT_EQ(probe_("nvtest_neighbour.dll", "loader.txt"), 43);
  EXPECT_EQ(probe_("nvtest_plugin.dll", "loader.txt"), 42);
  EXPECT_EQ(::access((tmp_ / "loader.txt").c_str(), F_OK), -1) << "nothing to log on success";
}

TEST_F(LibraryLoader, LogsAFailureWithTheSystemCode) {
  // A failure comes back as the negated error code.
  EXPECT_EQ(probe_("nvtest_absent.dll", "loader.txt"), -static_cast<int>(kErrModNotFound));
  std::string text = read_all(tmp_ / "loader.txt");
  ASSERT_GT(text.size(), 21u);
  // Skips the 19-character time and compares the rest of the entry.
  EXPECT_EQ(text.substr(19), ": Cannot load library nvtest_absent.dll, rc=126\n");
}

}  // namespace
