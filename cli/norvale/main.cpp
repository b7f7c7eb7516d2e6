// norvale: one command for people and scripts to find, check, talk to, retrieve from and
// upgrade Norvale armbands (see the man page, norvale(1)).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "completion.h"
#include "norvale/cli/exit_status.h"
#include "norvale/platform/stop_requests.h"
#include "subcommands.h"

namespace {

using namespace nv::cli;

// Numbers as C writes them (decimal, 0x hex), for the packet addresses.
uint32_t parse_address(const std::string& text, const char* name) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // Base 0 accepts 14, 0x10 (16) and 010 (8). The empty check is needed because strtoull leaves
  // end at the terminator on "" and would yield 0. "-1" wraps to the largest value and fails the
  // range test.
  if (text.empty() || *end || v > 0xFFFFFFFFull)
    throw CLI::ValidationError(name, "takes a 32-bit number, not '" + text + "'");
  return static_cast<uint32_t>(v);
}

// The targets CLI11 writes into. host and armband stay text until parse_address turns them into
// numbers after parsing.
struct Parsed {
  bool json = false, verbose = false, quiet = false;
  PortsOptions ports;
  DoctorOptions doctor;
  CmdOptions cmd;
  std::string host, armband;
  RetrieveOptions retrieve;
  ConvertOptions convert;
  UpgradeOptions upgrade;
  RestartOptions restart;
  std::string shell;
};

// The recordings' forms, on retrieve and convert.
void add_form_options(CLI::App& sub, RecordingForms& forms, const std::string& archive_with_all) {
  sub.add_option("--edf", forms.edf, "also write each session as EDF+ files into this folder");
  // Only the --sqlite help gets the suffix, because with --all that archive becomes a folder.
  sub.add_option("--sqlite", forms.sqlite, "also add the sessions to this SQLite archive" + archive_with_all);
  sub.add_option("--csv", forms.csv, "also write a CSV file per channel into this folder");
}

void define(CLI::App& app, Parsed& p) {
  app.set_version_flag("--version", "norvale " NORVALE_PROGRAM_VERSION);
  app.add_flag("--json", p.json, "print one JSON object per line (the last one the result)");
  app.add_flag("-v,--verbose", p.verbose, "say more: the libraries loaded, every step");
  app.add_flag("-q,--quiet", p.quiet, "say only what was asked for; no progress");
  // Exactly one subcommand must be given.
  app.require_subcommand(1);

  CLI::App* ports = app.add_subcommand("ports", "list the armbands' ports (name, device node, model, generation)");
  ports->add_flag("--watch", p.ports.watch, "keep watching and report ports that come and go (until Ctrl-C)");

  CLI::App* doctor = app.add_subcommand("doctor", "check what stands between this computer and the armband");
  // Unlike the other port arguments, doctor's port is optional; without it every armband is
  // checked.
  doctor->add_option("port", p.doctor.port, "the armband's port (default: every armband found)");

  CLI::App* cmd = app.add_subcommand("cmd", "send text commands; without commands, one per line as typed");
  cmd->add_option("port", p.cmd.port, "the armband's port: COM7, 7, /dev/ttyACM0 or auto")->required();
  cmd->add_option("command", p.cmd.commands, "command lines, each one quoted");
  cmd->add_option("--library", p.cmd.target.library,
                  "the library to send through (default qlcomm5, which finds the generation)");
  cmd->add_option("--host", p.host, "this host's packet address (default 14)");
  cmd->add_option("--armband", p.armband, "the armband's packet address (default 0xFFFFFFFF)");
  // The flag stores no bool; its callback sets the medium to 1.
  cmd->add_flag_callback("--radio", [&] { p.cmd.target.medium = 1; }, "use radio mode instead of the cradle");
  cmd->add_flag("--list", p.cmd.list, "send all commands as one list over one opening of the port");

  CLI::App* retrieve = app.add_subcommand("retrieve", "save the armband's recordings as export text");
  retrieve->add_option("port", p.retrieve.port, "the armband's port: COM7, 7, /dev/ttyACM0 or auto");
  retrieve->add_option("-o,--output", p.retrieve.output, "the file to write (a folder with --all)")->required();
  // The port-or-all rule for --all is checked after parsing by require_port_or_all.
  retrieve->add_flag("--all", p.retrieve.all, "every armband found, at once, each into FOLDER/COM<n>.txt");
  add_form_options(*retrieve, p.retrieve.forms, " (with --all: a folder of COM<n>.db)");

  CLI::App* convert = app.add_subcommand("convert", "export a saved storage image or export text (no armband)");
  convert->add_option("file", p.convert.input, "the storage image or export text")->required();
  convert->add_option("-o,--output", p.convert.output, "also write its export text to this file");
  add_form_options(*convert, p.convert.forms, "");

  CLI::App* upgrade = app.add_subcommand("upgrade", "upgrade the armband's firmware (the wizard's steps, unattended)");
  upgrade->add_option("port", p.upgrade.port, "the armband's port: COM7, 7, /dev/ttyACM0 or auto");
  upgrade->add_option("--image", p.upgrade.image, "a firmware image file instead of the one carried for the model");
  upgrade->add_flag("--force", p.upgrade.force, "upgrade even when the armband runs that firmware already");
  upgrade->add_flag("--assume-bootloader", p.upgrade.assume_bootloader,
                    "treat the armband as being in its bootloader (ask it nothing before the upload)");
  // Two long names for the same flag.
  upgrade->add_flag("--resume,--restore-settings", p.upgrade.resume,
                    "finish an unfinished upgrade of this armband: transfer, restart, the settings kept written back");
  upgrade->add_flag("--all", p.upgrade.all, "every armband found, at once");

  CLI::App* restart = app.add_subcommand("restart", "restart the armband");
  restart->add_option("port", p.restart.port, "the armband's port: COM7, 7, /dev/ttyACM0 or auto")->required();

  CLI::App* completion = app.add_subcommand("completion", "print the shell completion script");
  // The membership check guarantees that completion_script never gets an unknown shell here.
  completion->add_option("shell", p.shell, "bash, zsh or fish")->required()->check(CLI::IsMember({"bash", "zsh", "fish"}));

  // The global options may also follow the subcommand ("norvale ports --json").
  for (CLI::App* sub : app.get_subcommands({})) sub->fallthrough();
}

// The port is required unless --all names every armband.
void require_port_or_all(const std::string& port, bool all, const char* subcommand) {
  if (port.empty() && !all) throw CLI::ValidationError(subcommand, "name the armband's port, or --all");
  if (!port.empty() && all) throw CLI::ValidationError(subcommand, "--all takes no port");
}

}  // namespace

int main(int argc, char** argv) {
  // Set up before parsing, so stop requests are watched for the whole run.
  nv::platform::watch_stop_requests();
  CLI::App app{"Norvale armbands: find, check, talk to, retrieve from and upgrade them", "norvale"};
  Parsed p;
  define(app, p);
  try {
    app.parse(argc, argv);
    // Thrown inside the try block, so this and the checks below are reported like parse errors,
    // with kExitUsage.
    if (p.verbose && p.quiet) throw CLI::ValidationError("--verbose", "cannot go with --quiet");
    if (!p.host.empty()) p.cmd.target.host = parse_address(p.host, "--host");
    if (!p.armband.empty()) p.cmd.target.armband = parse_address(p.armband, "--armband");
    // Each port-or-all rule applies only to the subcommand that was given.
    if (app.got_subcommand("retrieve")) require_port_or_all(p.retrieve.port, p.retrieve.all, "retrieve");
    if (app.got_subcommand("upgrade")) require_port_or_all(p.upgrade.port, p.upgrade.all, "upgrade");
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);  // help and --version print and answer 0
    // Every nonzero CLI11 code maps to kExitUsage.
    return code == 0 ? kExitOk : kExitUsage;
  }

  // --verbose and --quiet are known not to be combined at this point, so the order of the tests
  // does not matter.
  Output out("norvale", p.json, p.quiet ? Verbosity::Quiet : p.verbose ? Verbosity::Verbose : Verbosity::Normal);
  if (app.got_subcommand("ports")) return run_ports(out, p.ports);
  if (app.got_subcommand("doctor")) return run_doctor(out, p.doctor);
  if (app.got_subcommand("cmd")) return run_cmd(out, p.cmd);
  if (app.got_subcommand("retrieve")) return run_retrieve(out, p.retrieve);
  if (app.got_subcommand("convert")) return run_convert(out, p.convert);
  if (app.got_subcommand("upgrade")) return run_upgrade(out, p.upgrade);
  if (app.got_subcommand("restart")) return run_restart(out, p.restart);
  if (app.got_subcommand("completion")) {
    // The script is written straight to standard output rather than through Output, so --json does
    // not wrap it.
    std::fputs(completion_script(app, p.shell).c_str(), stdout);
    return kExitOk;
  }
  // Reached only when none of the subcommands above matched.
  return kExitUsage;
}
