// The subcommands of norvale, each a function from its options to an exit status
// (exit_status.h). main.cpp parses the command line; each file here does one subcommand.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "norvale/cli/command_session.h"
#include "norvale/cli/output.h"
#include "norvale/cli/ports.h"

namespace nv::cli {

struct PortsOptions {
  bool watch = false;
};
int run_ports(Output& out, const PortsOptions& options);

struct DoctorOptions {
  std::string port;  // empty: every armband found
};
int run_doctor(Output& out, const DoctorOptions& options);

struct CmdOptions {
  std::string port;
  CommandTarget target;  // port filled in once resolved
  bool list = false;
  std::vector<std::string> commands;  // none: interactive, or lines from the standard input
};
int run_cmd(Output& out, const CmdOptions& options);

// The recordings' forms besides the export text (empty: not wanted).
struct RecordingForms {
  std::string edf;     // a folder of EDF+ files
  std::string sqlite;  // the SQLite archive (a folder of COM<n>.db with --all)
  std::string csv;     // a folder of CSV files
};

struct RetrieveOptions {
  std::string port;
  std::string output;  // a file; a folder with --all
  RecordingForms forms;
  bool all = false;
};
int run_retrieve(Output& out, const RetrieveOptions& options);

// A saved storage image or export text into the same forms, without an armband.
struct ConvertOptions {
  std::string input;
  std::string output;  // the export text (optional)
  RecordingForms forms;
};
int run_convert(Output& out, const ConvertOptions& options);

struct UpgradeOptions {
  std::string port;
  std::string image;  // a firmware image file instead of the one carried for the model
  bool force = false;
  bool assume_bootloader = false;
  bool resume = false;
  bool all = false;
};
int run_upgrade(Output& out, const UpgradeOptions& options);

struct RestartOptions {
  std::string port;
};
int run_restart(Output& out, const RestartOptions& options);

// Fleet: the subcommand's own command line run once per armband found, each in a process
// of its own, all at once; `per_port` gives the arguments after the port for one of them.
struct FleetJob {
  std::string subcommand;  // "retrieve", "upgrade"
  std::function<std::vector<std::string>(const PortInfo& port)> arguments;
};
int run_fleet(Output& out, const FleetJob& job);

// Resolves options.port (see resolve_port); on failure says why and returns the status.
int resolve_port_or_say(Output& out, const std::string& text, std::string& port);

}  // namespace nv::cli
