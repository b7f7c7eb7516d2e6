// bandwizard: the firmware upgrade wizard. This entry offers the two modes that need no
// window: the version listing ("version" or "version:<file>") and the unattended upgrade
// (--unattended, see norvale/wizard/unattended.h).
#include <cctype>
#include <cstdio>
#include <string>

#include "norvale/wizard/engine.h"
#include "norvale/wizard/unattended.h"
#ifdef NV_WIZARD_SESSION_NOTICES
#include "session_notices.h"
#endif

namespace {

// The option "version" in any parameter (a leading '/' or '-' dropped, any case), with an
// output file after the first ':'.
bool version_option(int argc, char** argv, std::string& output) {
  bool found = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!arg.empty() && (arg[0] == '/' || arg[0] == '-')) arg.erase(0, 1);
    if (arg.size() < 7) continue;
    std::string head = arg.substr(0, 7);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head != "version") continue;
    found = true;
    size_t colon = arg.find(':');
    if (colon != std::string::npos && colon + 1 < arg.size()) {
      std::string path = arg.substr(colon + 1);
      size_t b = path.find_first_not_of(" \t\r\n");
      size_t e = path.find_last_not_of(" \t\r\n");
      output = b == std::string::npos ? std::string() : path.substr(b, e - b + 1);
    }
  }
  return found;
}

class SilentDialogs : public nv::wizard::Dialogs {
 public:
  void show_message(const nv::wizard::MessageBoxRequest& request) override {
    std::fprintf(stderr, "%s\n", request.text.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (nv::wizard::wants_unattended(argc, argv)) {
#ifdef NV_WIZARD_SESSION_NOTICES
    nv::wizard::SessionNotices notices;
#else
    nv::wizard::SystemNotices notices;
#endif
    return nv::wizard::unattended_main(argc, argv, notices);
  }
  std::string output;
  if (version_option(argc, argv, output)) {
    nv::wizard::BoundLibraries libraries;
    SilentDialogs dialogs;
    nv::wizard::SystemNotices notices;
    nv::wizard::Wizard wizard(libraries, dialogs, notices);
    nv::wizard::write_version_listing(wizard, output);
    return 0;
  }
  std::fprintf(stderr,
               "bandwizard: this build has no window; use --unattended to upgrade an armband "
               "(--unattended --help lists the options) or 'version' to list the firmware it carries\n");
  return 64;
}
