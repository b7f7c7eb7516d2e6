// norvale doctor [PORT]: what stands between this computer and the armband, one check at a
// time, each with its verdict and what to do about it. Exit status 0 when no check failed
// (warnings allowed), 1 when one did.
#include <cstdio>

#include "norvale/cli/exit_status.h"
#include "norvale/platform/port_name.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/serial_port.h"
#include "norvale/platform/state_files.h"
#include "norvale/platform/system_checks.h"
#include "norvale/platform/system_root.h"
#include "norvale/platform/temp_dir.h"
#include "norvale/wizard/engine.h"
#include "norvale/wizard/firmware_images.h"
#include "norvale/wizard/reply_parsing.h"
#include "subcommands.h"

namespace nv::cli {
namespace {

// The udev rules file name: it is searched for among the installed rules and named in the copy
// advice.
constexpr const char* kRulesFile = "70-norvale-armband.rules";

// Fail counts toward failed_ and Warning toward warnings_; Ok, Info and Skipped count toward
// neither, so they never change the exit status.
enum class Verdict { Ok, Info, Warning, Fail, Skipped };

// The same label goes into the JSON "verdict" field and the first text column; "?" is returned
// only for a value outside the enum.
const char* verdict_name(Verdict v) {
  switch (v) {
    case Verdict::Ok: return "ok";
    case Verdict::Info: return "info";
    case Verdict::Warning: return "warning";
    case Verdict::Fail: return "fail";
    case Verdict::Skipped: return "skipped";
  }
  return "?";
}

// Collects check results across system() and port() calls, and finish() turns the counts into the
// exit status. system() must run first, because it sets rules_installed_ and modem_manager_, which
// later port checks read.
class Doctor {
 public:
  // The system counts as live when no emulated system root is set. Several verdicts depend on
  // this: udev rules and ModemManager probing matter only on a live system.
  explicit Doctor(Output& out) : out_(out), live_(!nv::platform::emulated_system_root()) {}

  // Every check is emitted as a JSON event whatever the mode. Text is printed only outside JSON
  // mode, and in quiet mode only for failures and warnings.
  void check(const std::string& port, const char* name, Verdict verdict, const std::string& detail,
             const std::string& advice = {}) {
    if (verdict == Verdict::Fail) ++failed_;
    if (verdict == Verdict::Warning) ++warnings_;
    Json o = {{"event", "check"}, {"check", name}, {"verdict", verdict_name(verdict)}, {"detail", detail}};
    // Checks of the whole computer pass an empty port, which becomes null in JSON and "-" in text.
    o["port"] = port.empty() ? Json(nullptr) : Json(port);
    if (!advice.empty()) o["advice"] = advice;
    out_.emit(o);
    if (out_.json() || (out_.quiet() && verdict != Verdict::Fail && verdict != Verdict::Warning)) return;
    // The columns are 8, 7 and 15 characters wide, each followed by a space, so details start at
    // column 8+1+7+1+15+1 = 33. That is why the advice is indented by 33 spaces.
    char head[96];
    std::snprintf(head, sizeof head, "%-8s %-7s %-15s ", verdict_name(verdict), port.empty() ? "-" : port.c_str(),
                  name);
    out_.text(head + detail);
    if (!advice.empty()) out_.text(std::string(33, ' ') + "-> " + advice);
  }

  // The computer: libraries, udev rules, programs that probe serial ports, folders.
  void system(UsbPorts& usb) {
    if (live_) check("", "system", Verdict::Info, "live system: armbands found through the kernel's device tree");
    else check("", "system", Verdict::Info, "emulated system in " + *nv::platform::emulated_system_root());
    libraries(usb);
    // rules_installed_ is set here, before probing_programs reads it to judge whether ModemManager
    // is a risk.
    const std::vector<std::string> rules = nv::platform::installed_udev_rules(kRulesFile);
    rules_installed_ = !rules.empty();
    if (rules_installed_) check("", "udev-rules", Verdict::Ok, "installed: " + rules[0]);
    else
      check("", "udev-rules", live_ ? Verdict::Warning : Verdict::Info, std::string(kRulesFile) + " is not installed",
            "sudo cp " + rules_source() + " " + nv::platform::system_udev_rules_dir() +
                "/ && sudo udevadm control --reload && sudo udevadm trigger (they give the logged-in user the "
                "armband's port and keep ModemManager away from it)");
    probing_programs();
    folder("logs-folder", nv::platform::temp_dir(), "logs (nvcomm.txt, nvupgrade.txt, nvlog.txt) go here",
           "set TMPDIR to a folder you can write");
    const std::string state = nv::platform::state_dir();
    std::string reason;
    // With no state folder the result is a warning; a folder that cannot be created is a failure
    // with the reason make_state_folders gives.
    if (state.empty()) check("", "state-folder", Verdict::Warning, "no state folder (neither XDG_STATE_HOME nor HOME is set)",
                             "set HOME: an unfinished upgrade keeps the armband's settings there");
    else if (!nv::platform::make_state_folders(state, reason))
      check("", "state-folder", Verdict::Fail, reason, "an unfinished upgrade keeps the armband's settings there");
    else folder("state-folder", state, "upgrade journals are kept here", "make the folder yours");
  }

  // One armband's port.
  void port(const std::string& name, UsbPorts& usb) {
    // Each device-node failure returns early: the later checks all need a device that exists and
    // is a character device.
    const std::optional<std::string> device = nv::platform::resolve_port_name(name);
    if (!device) {
      check(name, "device-node", Verdict::Fail, "'" + name + "' names no device");
      return;
    }
    const nv::platform::DeviceNode node = nv::platform::inspect_device_node(*device);
    if (!node.exists) {
      check(name, "device-node", Verdict::Fail, "no device " + *device + " for " + name,
            "connect the armband (norvale ports lists the ports found; dmesg tells whether the kernel saw it)");
      return;
    }
    if (!node.character_device) {
      check(name, "device-node", Verdict::Fail, node.path + " is no serial device", "name the armband's serial port");
      return;
    }
    check(name, "device-node", Verdict::Ok, node.path);
    // access and holder stop the remaining checks when they fail, because nothing further can talk
    // to a port this user cannot open. probing and latency only report and never stop armband().
    if (!access(name, node)) return;
    if (!holder(name)) return;
    probing(name, node);
    latency(name, node);
    armband(name, usb);
  }

  // Warnings never fail the run. For example, failed_ 0 with warnings_ 2 prints "no check failed
  // (2 warnings)" and answers kExitOk, while failed_ 1 prints "1 check failed" and answers
  // kExitFailed.
  int finish() {
    if (!out_.json()) {
      if (failed_) out_.text(std::to_string(failed_) + " check" + (failed_ == 1 ? "" : "s") + " failed");
      else out_.info(warnings_ ? "no check failed (" + std::to_string(warnings_) + " warning" +
                                     (warnings_ == 1 ? ")" : "s)")
                               : "every check passed");
    }
    return out_.result(failed_ ? kExitFailed : kExitOk, {{"failed", failed_}, {"warnings", warnings_}});
  }

 private:
  // Climbs from the second library folder to the share folder. For example, "/usr/lib/norvale/"
  // becomes "/usr/lib/norvale/../../share/norvale/", which is /usr/share/norvale. With fewer than
  // two folders it shows a placeholder prefix.
  std::string rules_source() const {
    std::vector<std::string> folders = nv::platform::library_folders();
    // <prefix>/lib/norvale/ -> <prefix>/share/norvale/
    std::string share = folders.size() > 1 ? folders[1] + "../../share/norvale/" : "<prefix>/share/norvale/";
    return share + kRulesFile;
  }

  void libraries(UsbPorts& usb) {
    std::string missing;
    // Tries each library by its base name and collects, for the message, the platform's file name
    // of each one that fails to load.
    for (const char* name : {"qlusb5.dll", "qlcomm5.dll", "qlfirmware5.dll"}) {
      nv::platform::DynamicLibrary lib;
      if (!lib.load(name)) missing += (missing.empty() ? "" : ", ") + nv::platform::platform_library_name(name);
    }
    // usb.load() runs only when all three libraries loaded. The folder shown is the library path
    // up to and including its last slash.
    if (missing.empty() && usb.load()) {
      std::string at = usb.library_path();
      check("", "libraries", Verdict::Ok, "qlusb5, qlcomm5, qlfirmware5 in " + at.substr(0, at.rfind('/') + 1));
    } else {
      check("", "libraries", Verdict::Fail, "cannot load " + missing,
            "install norvale again: its libraries belong in <prefix>/lib/norvale beside <prefix>/bin/norvale");
    }
  }

  void probing_programs() {
    const auto programs = nv::platform::running_programs({"ModemManager", "brltty"});
    // Reset before the scan so that a later call reflects only the programs running now; probing()
    // later reads this flag.
    modem_manager_ = false;
    if (programs.empty()) {
      check("", "port-probing", Verdict::Ok, "neither ModemManager nor brltty runs");
      return;
    }
    // Reports one check for each running program found.
    for (const auto& p : programs) {
      const std::string who = p.name + " (pid " + std::to_string(p.pid) + ")";
      if (p.name == "ModemManager") {
        modem_manager_ = true;
        check("", "port-probing", rules_installed_ ? Verdict::Ok : Verdict::Warning,
              who + " runs" + (rules_installed_ ? "; the udev rules keep it away from armbands" : " and may probe armband ports"),
              rules_installed_ ? "" : "install the udev rules (above)");
      } else {
        check("", "port-probing", Verdict::Warning, who + " runs: it claims USB serial converters (GL24, Midge)",
              "sudo apt remove brltty, unless a braille display needs it");
      }
    }
  }

  void folder(const char* name, const std::string& path, const std::string& what, const std::string& advice) {
    if (nv::platform::folder_writable(path)) check("", name, Verdict::Ok, path + ": " + what);
    else check("", name, Verdict::Fail, "cannot write " + path, advice);
  }

  bool access(const std::string& name, const nv::platform::DeviceNode& node) {
    if (node.read_write) {
      check(name, "access", Verdict::Ok, "this user may open " + node.path);
      return true;
    }
    const std::string user = nv::platform::user_name();
    std::string advice = "install the udev rules (they give the logged-in user the port)";
    // When the node belongs to a group the user is not in, joining that group is offered before
    // the udev rules.
    if (!node.group.empty() && !node.group_member)
      advice = "sudo usermod -aG " + node.group + " " + user + " and log in again, or " + advice;
    check(name, "access", Verdict::Fail,
          "permission denied on " + node.path + (node.group.empty() ? "" : " (group " + node.group + ")") + " for " + user,
          advice);
    return false;
  }

  bool holder(const std::string& name) {
    // Opening the port is the actual test of whether another program holds it.
    std::unique_ptr<nv::platform::SerialPort> port = nv::platform::open_serial_port(name);
    if (port) {
      check(name, "in-use", Verdict::Ok, "no other program holds the port");
      return true;
    }
    // The error code is read right after the failed open, before the explanation is built. A
    // sharing violation gets its own message; every other failure uses explain_open_failure's
    // text.
    const uint32_t code = nv::platform::last_error();
    const std::string why = nv::platform::explain_open_failure(name);
    if (code == nv::platform::kErrSharingViolation)
      check(name, "in-use", Verdict::Fail, "in use by another program (" + nv::platform::last_error_detail() + ")",
            "close that program and try again");
    else check(name, "in-use", Verdict::Fail, "cannot open the port: " + why);
    return false;
  }

  void probing(const std::string& name, const nv::platform::DeviceNode& node) {
    // Skipped unless the system is live and ModemManager runs. The port is left alone only when
    // its udev property ID_MM_DEVICE_IGNORE is exactly "1".
    if (!live_ || !modem_manager_) return;
    auto ignore = nv::platform::device_property(node.path, "ID_MM_DEVICE_IGNORE");
    if (ignore && *ignore == "1") check(name, "modem-manager", Verdict::Ok, "ModemManager leaves the port alone");
    else check(name, "modem-manager", Verdict::Warning, "ModemManager may probe the port while the armband talks",
               "install the udev rules (above)");
  }

  void latency(const std::string& name, const nv::platform::DeviceNode& node) {
    std::optional<int> timer = nv::platform::latency_timer(node.path);
    // A timer of 1 ms or less passes; anything higher is a warning.
    if (!timer) return;  // not an FTDI converter
    if (*timer <= 1) {
      check(name, "latency-timer", Verdict::Ok, "the converter's latency timer is " + std::to_string(*timer) + " ms");
      return;
    }
    // The sysfs path in the advice uses the node's base name: /dev/ttyUSB0 gives ttyUSB0.
    const std::string dev = node.path.substr(node.path.rfind('/') + 1);
    check(name, "latency-timer", Verdict::Warning,
          "the converter's latency timer is " + std::to_string(*timer) + " ms: uploads run slower",
          "echo 1 | sudo tee /sys/bus/usb-serial/devices/" + dev + "/latency_timer (the udev rules set it at plug-in)");
  }

  void armband(const std::string& name, UsbPorts& usb) {
    // A name without a port number asks for type -1. The type is judged only after the session
    // loads, so a load failure reports Skipped first.
    const int32_t type = usb.port_type(nv::platform::port_number(name).value_or(-1));
    CommandTarget target;
    target.port = name;
    CommandSession session(target);
    if (!session.load()) {
      check(name, "answers", Verdict::Skipped, session.error());
      return;
    }
    if (type < 0) {
      check(name, "answers", Verdict::Fail, "the USB library knows no armband on " + name,
            "norvale ports lists the armbands it knows");
      return;
    }
    std::string version_reply, battery_reply;
    int32_t r;
    {
      LibraryLinesAside library_lines(out_);
      r = session.send("get version", version_reply, nullptr);
      if (r >= 0) session.send("get battery", battery_reply, nullptr);
    }
    if (r < 0) {
      check(name, "answers", Verdict::Fail, "the armband does not answer: " + session.explain(r),
            "check the cable; unplug the armband and plug it in again");
      return;
    }
    check(name, "answers", Verdict::Ok, "the armband answers");
    firmware(name, type, version_reply);
    battery(name, type, battery_reply);
  }

  void firmware(const std::string& name, int32_t type, const std::string& reply) {
    nv::wizard::parse::Version v;
    std::string error;
    if (!nv::wizard::parse::version(reply.c_str(), v, error)) {
      check(name, "firmware", Verdict::Warning, std::string(model_name(type)) + ", firmware version unreadable: " + error);
      return;
    }
    char text[48];
    // Each part is printed with at least two digits, so 3.1.7 becomes "03.01.07", the form
    // compared with the carried image's version.
    std::snprintf(text, sizeof text, "%02u.%02u.%02u", v.major, v.minor, v.build);
    std::string detail = std::string(model_name(type)) + " (generation " + std::to_string(generation_of(type)) +
                         "), firmware " + text;
    nv::wizard::FirmwareImage image;
    uint32_t code = 0;
    std::string carried;
    // When the carried image or its version cannot be read, the result is Ok without the
    // comparison. A different version is Info with the upgrade advice, not a failure.
    if (nv::wizard::load_image_resource(nv::wizard::image_id_for_port_type(static_cast<uint32_t>(type)), image, &code) == 0 &&
        nv::wizard::image_version(image, carried) == 0) {
      if (carried != text) {
        check(name, "firmware", Verdict::Info, detail + "; the upgrade carries " + carried,
              "norvale upgrade " + name);
        return;
      }
      detail += ", as the upgrade carries";
    }
    check(name, "firmware", Verdict::Ok, detail);
  }

  void battery(const std::string& name, int32_t type, const std::string& reply) {
    uint32_t level = 0;
    std::string error;
    if (!nv::wizard::parse::battery(reply.c_str(), level, error)) {
      check(name, "battery", Verdict::Warning, "battery level unreadable: " + error);
      return;
    }
    // The minimum depends on the port type. For example, level 25 against a minimum of 30 fails
    // with "25% (an upgrade needs 30%)".
    const uint32_t minimum = nv::wizard::battery_rule(static_cast<uint32_t>(type)).minimum;
    const std::string detail = std::to_string(level) + "% (an upgrade needs " + std::to_string(minimum) + "%)";
    if (level < minimum) check(name, "battery", Verdict::Fail, detail, "charge the armband before upgrading it");
    else check(name, "battery", Verdict::Ok, detail);
  }

  Output& out_;
  bool live_;
  // Both flags are written by system() and read during port checks, so system() must come first.
  bool rules_installed_ = false;
  bool modem_manager_ = false;
  int failed_ = 0;
  int warnings_ = 0;
};

}  // namespace

int run_doctor(Output& out, const DoctorOptions& options) {
  // On a system without these checks, the run fails before any check is emitted.
  if (!nv::platform::system_checks_available()) {
    const std::string why = "the check-up is not supported on this system";
    out.error(why);
    return out.result(kExitFailed, {{"error", why}});
  }
  Doctor doctor(out);
  UsbPorts usb;
  doctor.system(usb);
  if (!options.port.empty()) {
    std::string port;
    std::string why;
    // A port that cannot be resolved ends the run with resolve_port's own status, without a
    // summary.
    const int status = resolve_port(options.port, usb, port, why);
    if (status != kExitOk) {
      out.error(why);
      return out.result(status, {{"error", why}});
    }
    doctor.port(port, usb);
    return doctor.finish();
  }
  std::vector<PortInfo> ports;
  if (!usb.list(ports)) {
    doctor.check("", "armbands", Verdict::Fail, usb.error());
  } else if (ports.empty()) {
    doctor.check("", "armbands", Verdict::Fail, "no armband found",
                 "connect the armband with its cable; dmesg tells whether the kernel saw it (cdc_acm or ftdi_sio)");
  } else {
    std::string names;
    for (const PortInfo& p : ports) names += (names.empty() ? "" : ", ") + p.name;
    doctor.check("", "armbands", Verdict::Ok, std::to_string(ports.size()) + " found: " + names);
    // All ports found are counted and listed, but only those of kind "armband" get the per-port
    // checks.
    for (const PortInfo& p : ports)
      if (p.kind == "armband") doctor.port(p.name, usb);
  }
  return doctor.finish();
}

}  // namespace nv::cli
