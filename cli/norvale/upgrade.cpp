// norvale upgrade PORT: the wizard's upgrade, unattended, through the same engine as
// bandwizard --unattended (console texts or JSON events). norvale restart PORT: the
// armband restarted through qlfirmware5.
#include <fstream>
#include <iterator>

#include "norvale/cli/exit_status.h"
#include "norvale/platform/stop_requests.h"
#include "norvale/platform/dynlib.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/port_name.h"
#include "norvale/upgrade.h"
#include "norvale/wizard/engine.h"
#include "norvale/wizard/unattended.h"
#include "subcommands.h"

namespace nv::cli {
namespace {

// Larger than any image the armbands take.
constexpr std::streamsize kImageLimit = 16 << 20;

// Reads a firmware image file; false with `why`.
bool read_image(const std::string& path, nv::wizard::FirmwareImage& image, std::string& why) {
  // Binary mode keeps the image bytes unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read " + path;
    return false;
  }
  // The whole file is read before its size is checked against kImageLimit.
  image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::string version;
  // Refused when larger than 16 MiB (16 << 20) or when image_version returns nonzero; the version
  // found is not used here.
  if (image.bytes.size() > static_cast<size_t>(kImageLimit) || nv::wizard::image_version(image, version) != 0) {
    why = path + " is no firmware image (it must begin with a \"KR\" header holding its version)";
    return false;
  }
  return true;
}

// Only the flags are rebuilt for each fleet child; run_fleet supplies the port, so neither the
// port nor --all appears.
std::vector<std::string> upgrade_arguments(const UpgradeOptions& o) {
  std::vector<std::string> args;
  if (!o.image.empty()) args.insert(args.end(), {"--image", o.image});
  if (o.force) args.push_back("--force");
  if (o.assume_bootloader) args.push_back("--assume-bootloader");
  if (o.resume) args.push_back("--resume");
  return args;
}

}  // namespace

int run_upgrade(Output& out, const UpgradeOptions& options) {
  if (options.all)
    return run_fleet(out, {"upgrade", [options](const PortInfo&) { return upgrade_arguments(options); }});

  nv::wizard::UnattendedOptions run;
  if (int status = resolve_port_or_say(out, options.port, run.port)) return status;
  // A port with no number and a port numbered 0 are both refused.
  if (nv::platform::port_number(run.port).value_or(0) == 0) {
    out.error(run.port + ": the upgrade needs a COM port that the USB library knows");
    return out.result(kExitUsage, {{"error", "no COM port"}});
  }
  if (!options.image.empty()) {
    nv::wizard::FirmwareImage image;
    std::string why;
    if (!read_image(options.image, image, why)) {
      out.error(why);
      return out.result(kExitUsage, {{"error", why}});
    }
    // Without --image, run.image is left as default-constructed.
    run.image = std::move(image);
  }
  run.force = options.force;
  run.json = out.json();
  run.assume_bootloader = options.assume_bootloader;
  run.resume = options.resume;

  nv::wizard::BoundLibraries libraries;
  nv::wizard::SystemNotices notices;
  // The libraries' own console lines must not mix with the run's JSON lines.
  LibraryLinesAside library_lines(out);
  // JSON sends the run's lines into out's own stream, quiet sends them to a temporary file that is
  // thrown away, and otherwise they go to stdout; if tmpfile fails, stdout is used at the call
  // below.
  std::FILE* lines = out.json() ? out.stream() : out.quiet() ? std::tmpfile() : stdout;
  // The run decides when a request to stop is safe to follow (it warns while the armband
  // is being changed), as bandwizard --unattended does.
  nv::platform::defer_stop_requests(true);
  const int status = nv::wizard::run_unattended(run, libraries, notices, lines ? lines : stdout);
  nv::platform::defer_stop_requests(false);
  // Only the temporary file is closed: in JSON mode the stream belongs to out, and stdout is never
  // closed.
  if (lines && lines != stdout && !out.json()) std::fclose(lines);
  // Quiet mode hid the run's own lines, so a nonzero status is reported in one error line.
  if (!out.json() && out.quiet() && status != kExitOk)
    out.error(run.port + ": the upgrade did not finish (status " + std::to_string(status) + ")");
  return status;
}

int run_restart(Output& out, const RestartOptions& options) {
  std::string port;
  if (int status = resolve_port_or_say(out, options.port, port)) return status;
  nv::platform::DynamicLibrary firmware;
  // restart stays null if either the load or the symbol lookup fails.
  auto restart = firmware.load("qlfirmware5.dll") ? firmware.function<decltype(&doRestart)>("doRestart") : nullptr;
  if (!restart) {
    const std::string why = "cannot load qlfirmware5 or its doRestart (error " +
                            std::to_string(nv::platform::last_error()) + "): " + firmware.error_text();
    out.error(why);
    return out.result(kExitUnavailable, {{"error", why}});
  }
  out.detail("restarting through " + nv::platform::module_path_of(reinterpret_cast<const void*>(restart)));
  int32_t r;
  {
    LibraryLinesAside library_lines(out);
    // The port is given as a Windows device path, for example COM12 becoming \\.\COM12.
    r = restart(("\\\\.\\" + port).c_str());
  }
  // Any nonzero result counts as failure, and the raw value is put in the result object either
  // way.
  if (r != 0) {
    const std::string why = "the restart failed (" + std::to_string(r) + "); see nvupgrade.txt in the temporary folder";
    out.error(port + ": " + why);
    return out.result(kExitFailed, {{"port", port}, {"result", r}, {"error", why}});
  }
  out.info(port + ": restarted");
  return out.result(kExitOk, {{"port", port}, {"result", r}});
}

}  // namespace nv::cli
