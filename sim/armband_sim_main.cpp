// armband-sim: a virtual armband on a pseudo-terminal, for host software without hardware.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "norvale/platform/background.h"
#include "norvale/platform/clock.h"
#include "norvale/platform/console.h"
#include "norvale/platform/files.h"
#include "norvale/platform/state_files.h"
#include "norvale/platform/stop_requests.h"
#include "norvale/platform/system_root.h"
#include "norvale/platform/temp_dir.h"
#include "norvale/sim/cli_options.h"
#include "norvale/sim/models.h"
#include "norvale/sim/pty_transport.h"
#include "norvale/sim/storage_generator.h"
#include "norvale/sim/virtual_armband.h"

namespace {

using nv::sim::CliOptions;

// Reports a failure on stderr under the program's prefix and yields exit status 1, so main can
// return it directly; usage errors use 2 instead.
int fail(const std::string& message) {
  std::fprintf(stderr, "armband-sim: %s\n", message.c_str());
  return 1;
}

// The text in single quotes for a POSIX shell.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  // Each embedded single quote closes the quoting, adds an escaped quote and reopens: it's becomes
  // 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Until an interrupt or terminate request (held from every thread, taken here), or the
// time is up.
void wait_for_end(const CliOptions& options, nv::sim::PtyTransport& transport) {
  const auto start = std::chrono::steady_clock::now();
  std::string shown = transport.slave_path();
  // Polls every 200 ms; shown keeps the last path reported, so each change of slave_path is
  // printed once, and an empty path means the pseudo-terminal is down while the armband restarts.
  for (;;) {
    if (nv::platform::wait_for_stop_request(std::chrono::milliseconds(200))) return;
    // With a limit of, say, 2.5 seconds the loop ends at the first poll at or after 2.5 s, so up
    // to about 200 ms late.
    if (options.seconds) {
      std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      if (elapsed.count() >= *options.seconds) return;
    }
    std::string now = transport.slave_path();
    if (now != shown && !options.quiet) {
      if (now.empty()) std::printf("armband-sim: %s is gone while the armband restarts\n", transport.port_name().c_str());
      else std::printf("armband-sim: %s is back on %s\n", transport.port_name().c_str(), now.c_str());
      std::fflush(stdout);
    }
    shown = now;
  }
}

}  // namespace

int main(int argc, char** argv) {
  CliOptions options;
  std::string error;
  if (!nv::sim::parse_cli(argc, argv, &options, &error)) {
    std::fprintf(stderr, "armband-sim: %s\nTry 'armband-sim --help'.\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(nv::sim::cli_usage().c_str(), stdout);
    return 0;
  }

  // Split off the background process before any thread starts.
  nv::platform::Background background;
  if (options.background) {
    // The background process prints no progress or transcript lines.
    options.quiet = true;
    if (!background.start(error)) return fail("cannot go to the background: " + error);
  }
  // Says why the armband does not serve, to whoever started it.
  auto give_up = [&](const std::string& message) {
    // A background start also hands the reason to background.failed, so the starter sees it too.
    if (options.background) background.failed("armband-sim: " + message + "\n");
    return fail(message);
  };
  const auto system_root = nv::platform::emulated_system_root();
  // Only a warning: without a system root the armband still serves, but the port and library must
  // be named by hand.
  if (!system_root && !options.quiet)
    std::fprintf(stderr,
                 "armband-sim: NORVALE_SYSTEM_ROOT is not set, so the armband is registered as no USB device: "
                 "norvale, qlusb5 and the dispatch libraries will not find it (set NORVALE_SYSTEM_ROOT to a "
                 "folder before starting it, or name the port and a protocol library: nvcmd --port COM%d "
                 "--library qlserial%d.dll)\n",
                 options.port, nv::sim::model_traits(options.armband.model).generation);

  // The emulated system starts empty: its registry is written when the armband plugs in.
  if (std::string reason; system_root && !nv::platform::make_state_folders(*system_root, reason))
    return give_up("NORVALE_SYSTEM_ROOT names no usable folder: " + reason);

  // From here on interrupt and terminate requests are held, to be taken by the polling in
  // wait_for_end.
  nv::platform::hold_stop_requests();

  std::string private_dir;
  // The device folder comes from the command line, else NORVALE_DEVICE_DIR when non-empty, else a
  // fresh private temporary folder, which alone is removed at the end, and only if empty.
  if (options.device_dir.empty()) {
    const char* env = std::getenv("NORVALE_DEVICE_DIR");
    if (env && *env) {
      options.device_dir = env;
    } else {
      private_dir = nv::platform::make_temp_folder("armband-sim", &error);
      if (private_dir.empty()) return give_up("cannot create a device folder: " + error);
      options.device_dir = private_dir;
    }
  }
  if (std::string reason; !nv::platform::make_state_folders(options.device_dir, reason)) return give_up(reason);

  std::FILE* transcript = nullptr;
  if (!options.transcript_path.empty()) {
    // The transcript file is truncated; each line is flushed as written, so it stays readable
    // while the simulator runs.
    transcript = std::fopen(options.transcript_path.c_str(), "w");
    if (!transcript) return give_up("cannot write " + options.transcript_path + ": " + std::strerror(errno));
  }

  auto armband = std::make_shared<nv::sim::VirtualArmband>(options.armband);
  // Seeded storage uses the armband's serial number.
  if (options.storage_bytes) armband->set_storage(nv::sim::default_storage(*options.storage_bytes, armband->serial()));
  for (const auto& fault : options.faults) armband->arm_fault(fault);
  for (const auto& fault : options.boot_faults) armband->arm_boot_fault(fault);
  // The observer captures options by reference and the raw FILE pointer, so it is cleared before
  // fclose at shutdown; every line goes to the transcript, record lines also to stderr unless
  // quiet.
  armband->set_transcript_observer([&options, transcript](const std::string& line, bool record) {
    if (transcript) {
      std::fprintf(transcript, "%s\n", line.c_str());
      std::fflush(transcript);
    }
    if (record && !options.quiet) std::fprintf(stderr, "%s\n", line.c_str());
  });

  nv::sim::PtyTransport transport(armband, {options.port, options.device_dir, options.pace});
  if (!transport.start(&error)) {
    // The private folder made above is removed (if empty) before the failure is reported.
    if (!private_dir.empty()) nv::platform::remove_empty_folder(private_dir);
    return give_up(error);
  }
  const std::string serving = "armband-sim: " + armband->description() + " serving " + transport.port_name() + " on " +
                              transport.slave_path() + " via " + transport.link_path();
  if (options.background) {
    // For eval in a shell, as an agent prints its settings.
    background.ready("NORVALE_DEVICE_DIR=" + shell_quoted(transport.device_dir()) +
                     "; export NORVALE_DEVICE_DIR;\nARMBAND_SIM_PID=" + std::to_string(::getpid()) +
                     "; export ARMBAND_SIM_PID;\necho " + shell_quoted(serving) + ";\n");
  } else {
    std::printf("%s\n", serving.c_str());
    std::printf("NORVALE_DEVICE_DIR=%s\n", transport.device_dir().c_str());
    std::fflush(stdout);
  }

  wait_for_end(options, transport);
  // Shutdown order matters: the observer is detached after the transport stops and before its
  // transcript file is closed.
  transport.stop();
  armband->set_transcript_observer({});
  if (transcript) std::fclose(transcript);
  if (!private_dir.empty()) nv::platform::remove_empty_folder(private_dir);

  // The counters and each recorded line violation are printed on every normal exit, background
  // included.
  auto counters = armband->counters();
  std::printf("armband-sim: %llu packets, %llu replies, %llu malformed, %llu line violations\n",
              static_cast<unsigned long long>(counters.packets_decoded),
              static_cast<unsigned long long>(counters.replies_sent),
              static_cast<unsigned long long>(counters.malformed),
              static_cast<unsigned long long>(counters.line_violations));
  for (const auto& violation : armband->line_violations()) {
    std::printf("armband-sim: line violation at packet %llu: %s\n",
                static_cast<unsigned long long>(violation.packet_index), violation.text.c_str());
  }
  std::fflush(stdout);
  return 0;
}
