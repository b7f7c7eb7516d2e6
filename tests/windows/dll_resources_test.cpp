// The deliverable DLLs' resources, read from each loaded DLL as the DLL itself reads them:
// every string table text, firmware image and driver file with the bytes of the file the
// Linux build compiles in, and the Linux codes for what is not there. This program
// carries an image 101 of its own, which no DLL may take for its default image.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "norvale/platform/last_error.h"
#include "norvale/platform/resources.h"
#include "norvale/platform/text_file.h"
#include "norvale/upgrade.h"
#include "resources_win32.h"

namespace {

using namespace nv::platform;

std::string bytes_of(const Resource* r) {
  return r ? std::string(reinterpret_cast<const char*>(r->data), r->size) : "<none>";
}

// An unreadable file fails the check with its path and returns an empty string.
std::string file(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(read_whole_file(path, bytes)) << path;
  return bytes;
}

struct Dll {
  // The name is widened one char at a time, which converts only ASCII names correctly. A failed
  // load leaves module null, and the destructor then frees nothing.
  explicit Dll(const char* name) : module(::LoadLibraryW(std::wstring(name, name + strlen(name)).c_str())) {
    EXPECT_NE(module, nullptr) << name;
  }
  ~Dll() {
    if (module) ::FreeLibrary(module);
  }
  HMODULE module;
};

TEST(WineResources, EveryDllCarriesItsFilesWithTheirBytes) {
  const std::string source = NVTEST_SOURCE_DIR "/";
  const std::string build = NVTEST_BUILD_DIR "/";
  const std::string drivers = build + "usb/drivers/";
  struct Case {
    const char* dll;
    const char* type;
    uint32_t id;
    uint16_t language;
    std::string file;
  } cases[] = {
      {"qlcomm5.dll", "STRING", 1, 1033, source + "dispatch/strings/qlusb5.txt"},
      {"qlcomm5.dll", "STRING", 3, 1033, source + "dispatch/strings/qlserial24.txt"},
      {"qlcomm5.dll", "STRING", 4, 1033, source + "dispatch/strings/qlserial25.txt"},
      {"qlcomm5.dll", "STRING", 5, 1033, source + "dispatch/strings/qlserial26.txt"},
      {"qlfirmware5.dll", "STRING", 1, 1033, source + "dispatch/strings/qlusb5.txt"},
      {"qlfirmware5.dll", "STRING", 3, 1033, source + "dispatch/strings/qlupgrade24.txt"},
      {"qlfirmware5.dll", "STRING", 4, 1033, source + "dispatch/strings/qlupgrade25.txt"},
      {"qlfirmware5.dll", "STRING", 5, 1031, source + "dispatch/strings/qlupgrade26.txt"},
      {"qlupgrade24.dll", "IMAGE", 101, 0, build + "firmware/qlupgrade24.img"},
      {"qlupgrade25.dll", "IMAGE", 101, 0, build + "firmware/qlupgrade25.img"},
      {"qlupgrade26.dll", "IMAGE", 101, 0, build + "firmware/qlupgrade26.img"},
      {"qlusb5.dll", "WINMIDGE2", 127, 0, drivers + "NorvaleCDC.inf"},
      {"qlusb5.dll", "WINMIDGE2", 128, 0, drivers + "NorvaleCDC.cat"},
      {"qlusb5.dll", "FTDI2", 105, 0, drivers + "ftdi/FTDIBUS.INF"},
      {"qlusb5.dll", "FTDI2", 107, 0, drivers + "ftdi/FTDIPORT.INF"},
      {"qlusb5.dll", "FTDI2", 121, 0, drivers + "ftdi/FTDIBUS.CAT"},
      {"qlusb5.dll", "FTDI2", 122, 0, drivers + "ftdi/FTDIPORT.CAT"},
      {"qlusb5.dll", "FTDI2_I386", 104, 0, drivers + "ftdi/i386/ftcserco.dll"},
      {"qlusb5.dll", "FTDI2_I386", 106, 0, drivers + "ftdi/i386/ftdibus.sys"},
      {"qlusb5.dll", "FTDI2_I386", 110, 0, drivers + "ftdi/i386/ftlang.dll"},
      {"qlusb5.dll", "FTDI2_I386", 111, 0, drivers + "ftdi/i386/ftser2k.sys"},
      {"qlusb5.dll", "FTDI2_I386", 112, 0, drivers + "ftdi/i386/ftserui2.dll"},
      {"qlusb5.dll", "FTDI2_I386", 124, 0, drivers + "ftdi/i386/ftbusui.dll"},
      {"qlusb5.dll", "FTDI2_I386", 125, 0, drivers + "ftdi/i386/ftd2xx.dll"},
      {"qlusb5.dll", "FTDI2_I386", 126, 0, drivers + "ftdi/i386/ftd2xx.lib"},
      {"qlusb5.dll", "FTDI2_AMD64", 104, 0, drivers + "ftdi/amd64/ftcserco.dll"},
      {"qlusb5.dll", "FTDI2_AMD64", 106, 0, drivers + "ftdi/amd64/ftdibus.sys"},
      {"qlusb5.dll", "FTDI2_AMD64", 110, 0, drivers + "ftdi/amd64/ftlang.dll"},
      {"qlusb5.dll", "FTDI2_AMD64", 111, 0, drivers + "ftdi/amd64/ftser2k.sys"},
      {"qlusb5.dll", "FTDI2_AMD64", 112, 0, drivers + "ftdi/amd64/ftserui2.dll"},
      {"qlusb5.dll", "FTDI2_AMD64", 124, 0, drivers + "ftdi/amd64/ftbusui.dll"},
      {"qlusb5.dll", "FTDI2_AMD64", 125, 0, drivers + "ftdi/amd64/ftd2xx64.dll"},
      {"qlusb5.dll", "FTDI2_AMD64", 126, 0, drivers + "ftdi/amd64/ftd2xx.lib"},
  };
  // Each DLL stays loaded while its resources are looked at.
  std::map<std::string, std::unique_ptr<Dll>> loaded;
  // Rows for the same DLL reuse the entry in loaded. The map's null entry is filled on the first
  // use, and every DLL stays loaded until the test ends.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dll) + " " + c.type + " " + std::to_string(c.id));
    auto& dll = loaded[c.dll];
    if (!dll) dll = std::make_unique<Dll>(c.dll);
    ASSERT_NE(dll->module, nullptr);
    // Type, id and language are passed as given. Non-string resources use language 0.
    const Resource* r = win32::find_module_resource(dll->module, c.type, c.id, c.language);
    // On a miss the test stops with the last error, because the byte comparison would mean
    // nothing.
    ASSERT_NE(r, nullptr) << last_error();
    EXPECT_EQ(bytes_of(r), file(c.file));
  }
}

// The rows show three cases: an existing type with an absent id gives the name-not-found code, an
// absent type gives the type-not-found code, and a DLL with no resources at all also gives
// type-not-found.
TEST(WineResources, WhatADllDoesNotCarryGivesTheLinuxCodes) {
  struct Case {
    const char* dll;
    const char* type;
    uint32_t id;
    uint32_t code;
  } cases[] = {
      {"qlcomm5.dll", "STRING", 2, kErrResourceNameNotFound},
      {"qlcomm5.dll", "STRING", 6, kErrResourceNameNotFound},
      {"qlcomm5.dll", "STRING", 300, kErrResourceNameNotFound},
      {"qlcomm5.dll", "IMAGE", 101, kErrResourceTypeNotFound},
      {"qlupgrade26.dll", "IMAGE", 102, kErrResourceNameNotFound},
      {"qlupgrade26.dll", "STRING", 1, kErrResourceTypeNotFound},
      {"qlusb5.dll", "FTDI2", 999, kErrResourceNameNotFound},
      {"qlusb5.dll", "FTDI2_ARM", 104, kErrResourceTypeNotFound},
      {"qlserial26.dll", "IMAGE", 101, kErrResourceTypeNotFound},  // a DLL without any
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dll) + " " + c.type + " " + std::to_string(c.id));
    // Each row loads and frees its own DLL.
    Dll dll(c.dll);
    ASSERT_NE(dll.module, nullptr);
    // The error is cleared first, so the code checked below comes only from this lookup.
    set_last_error(0);
    EXPECT_EQ(win32::find_module_resource(dll.module, c.type, c.id, 0), nullptr);
    EXPECT_EQ(last_error(), c.code);
  }
}

// The DLL reads its image from its own module, the program from its own.
TEST(WineResources, EachModuleReadsItsOwn) {
  // Without a module, the lookup reads the test program's own image 101, which must match the
  // program's data file.
  const Resource* own = find_resource("IMAGE", 101);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(bytes_of(own), file(NVTEST_SOURCE_DIR "/tests/windows/data/program_image.img"));

  Dll dll("qlupgrade26.dll");
  ASSERT_NE(dll.module, nullptr);
  // The FARPROC from GetProcAddress is cast through a plain function pointer to the type of
  // getDefaultVersion declared in norvale/upgrade.h.
  auto version = reinterpret_cast<decltype(&getDefaultVersion)>(
      reinterpret_cast<void (*)()>(::GetProcAddress(dll.module, "getDefaultVersion")));
  ASSERT_NE(version, nullptr);
  char buffer[32] = {};
  // length goes in as the buffer's capacity of 32 bytes.
  uint32_t length = sizeof buffer;
  ASSERT_EQ(version("COM7", buffer, &length), 0);
  // This version string comes from the image the DLL reads inside its own module.
  EXPECT_STREQ(buffer, "0.00.00");
}

}  // namespace
