// bandwizard: the firmware upgrade wizard. Three modes: the version listing ("version" or
// "version:<file>"), the unattended upgrade (--unattended, see norvale/wizard/unattended.h)
// and, otherwise, the wizard's window (in a build that has one).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "norvale/wizard/engine.h"
#include "norvale/platform/stop_requests.h"
#include "norvale/wizard/unattended.h"
#include "norvale/wizard/version_option.h"
#ifdef NV_WIZARD_WINDOW
#include "norvale/wizard/ui/startup.h"
#endif
#ifdef NV_WIZARD_SESSION_NOTICES
#include "norvale/wizard/ui/session_notices.h"
#endif

namespace {

class SilentDialogs : public nv::wizard::Dialogs {
 public:
  void show_message(const nv::wizard::MessageBoxRequest& request) override {
    std::fprintf(stderr, "%s\n", request.text.c_str());
  }
  bool ask_yes_no(const nv::wizard::MessageBoxRequest& request) override {
    show_message(request);
    return false;
  }
};

constexpr const char* kUsage =
    "usage: bandwizard                      the upgrade wizard's window\n"
    "       bandwizard --unattended [...]   upgrade the connected armband from a console\n"
    "                                       (bandwizard --unattended --help lists its options)\n"
    "       bandwizard version[:FILE]       list the firmware carried (into FILE)\n"
    "       bandwizard --help | --version\n";

#ifdef NV_WIZARD_WINDOW
bool have_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}
#endif

// The notices to the desktop session where the build has them, else none.
std::unique_ptr<nv::wizard::SystemNotices> make_notices() {
#ifdef NV_WIZARD_SESSION_NOTICES
  return std::make_unique<nv::wizard::SessionNotices>();
#else
  return std::make_unique<nv::wizard::SystemNotices>();
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (nv::wizard::wants_unattended(argc, argv)) {
    // Before the session notices start threads of their own, so that none of them dies of
    // an interruption the run means to count.
    nv::platform::watch_stop_requests();
    nv::platform::defer_stop_requests(true);
    return nv::wizard::unattended_main(argc, argv, *make_notices());
  }
  auto option = nv::wizard::parse_version_option(std::vector<std::string>(argv + 1, argv + argc));
  if (option.present) {
    nv::wizard::BoundLibraries libraries;
    SilentDialogs dialogs;
    nv::wizard::SystemNotices quiet;
    nv::wizard::Wizard wizard(libraries, dialogs, quiet);
    if (!nv::wizard::write_version_listing(wizard, option.output_path)) {
      std::fprintf(stderr, "bandwizard: %s exists and is not a version listing; it is left as it is\n",
                   option.output_path.c_str());
      return 1;
    }
    return 0;
  }
  // Answered before any window (or the lack of a display) comes into it.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    if (arg == "--version") {
      std::printf("bandwizard %s\n", NORVALE_PROGRAM_VERSION);
      return 0;
    }
    // Qt's own options have one dash ("-platform offscreen"); ours have two.
    if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr, "bandwizard: unknown option %s\n%s", arg.c_str(), kUsage);
      return 64;
    }
  }
#ifdef NV_WIZARD_WINDOW
  if (!have_display()) {
    std::fprintf(stderr,
                 "bandwizard: no display to show the wizard on; use --unattended to upgrade an armband "
                 "(--unattended --help lists the options) or 'version' to list the firmware it carries\n");
    return 64;
  }
  // The session notices are made once the window's application object exists.
  return nv::wizard::ui::run_window(argc, argv, make_notices);
#else
  std::fprintf(stderr,
               "bandwizard: this build has no window; use --unattended to upgrade an armband "
               "(--unattended --help lists the options) or 'version' to list the firmware it carries\n");
  return 64;
#endif
}
