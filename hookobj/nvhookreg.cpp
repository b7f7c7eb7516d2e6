// nvhookreg: registers the automation objects of this folder in the system's registry
// (the emulated one that NORVALE_SYSTEM_ROOT names), as their installer would, so that
// the protocol libraries find them by program identifier.
//   nvhookreg register QuilletHook.MockArmband1 --config mock.conf
//   nvhookreg unregister QuilletHook.CmdHook4
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "norvale/platform/automation.h"
#include "norvale/platform/dynlib.h"
#include "norvale/platform/registry.h"
#include "norvale/platform/system_root.h"
#include "server.h"

namespace {

struct Known {
  const nv::platform::ServedClass& served;
  const char* library;
};
const Known kKnown[] = {
    {nv::hookobj::kMockArmbandClass, "nvmockarmband.so"},
    {nv::hookobj::kCmdHook4Class, "nvcmdhook.so"},
    {nv::hookobj::kCmdHook3Class, "nvcmdhook.so"},
};

const Known* find_known(const std::string& progid) {
  for (const auto& k : kKnown)
    if (nv::platform::reg_equal(k.served.progid, progid)) return &k;
  return nullptr;
}

std::string absolute(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

int run(int argc, char** argv) {
  CLI::App app{"Registers the armband stand-in and command hook automation objects"};
  app.require_subcommand(1);
  std::string progid, config, library;
  auto* reg_cmd = app.add_subcommand("register", "register an object under its program identifier");
  reg_cmd->add_option("progid", progid, "QuilletHook.MockArmband1, QuilletHook.CmdHook4 or QuilletHook.CmdHook3")
      ->required();
  reg_cmd->add_option("--config", config, "the object's configuration file");
  reg_cmd->add_option("--library", library, "the shared object serving it (default: the one installed with this program)");
  auto* unreg_cmd = app.add_subcommand("unregister", "remove an object's registration");
  unreg_cmd->add_option("progid", progid, "the program identifier")->required();
  CLI11_PARSE(app, argc, argv);

  if (!nv::platform::emulated_system_root()) {
    std::fprintf(stderr, "nvhookreg: NORVALE_SYSTEM_ROOT names no system whose registry could hold classes\n");
    return 1;
  }
  const Known* known = find_known(progid);
  if (!known) {
    std::fprintf(stderr, "nvhookreg: unknown program identifier %s\n", progid.c_str());
    return 2;
  }
  auto& reg = nv::platform::system_registry();
  uint32_t rc;
  if (reg_cmd->parsed()) {
    if (library.empty()) {
      // Beside this program in the build tree, in <prefix>/lib/norvale once installed.
      for (const std::string& folder : nv::platform::library_folders()) {
        library = folder + known->library;
        if (std::filesystem::exists(library)) break;
      }
    }
    rc = nv::platform::register_class(reg, known->served.progid, known->served.clsid, absolute(library),
                                      config.empty() ? "" : absolute(config));
  } else {
    rc = nv::platform::unregister_class(reg, known->served.progid);
  }
  if (rc != 0) {
    std::fprintf(stderr, "nvhookreg: the registry was not changed (error %u) %s\n", rc, reg.error_text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// Nothing escapes to the shell as an abort: what went wrong is said and the answer is 1.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nvhookreg: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "nvhookreg: unexpected failure\n");
  }
  return 1;
}
