/*
 * Turns the simulator's command line into CliOptions. ArgReader walks argv one argument at a time
 * and splits "--name=value" at the first '='; otherwise it takes the next argument as the value.
 * parse_cli tests each known name in turn, keeps only the first error and stops at it. After the
 * loop it requires --model and --port, checks --storage-bytes against the model's capacity and
 * fills in a default serial from the model and port. cli_usage returns the matching help text.
 */
#include "norvale/sim/cli_options.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace nv::sim {
namespace {

// Decimal, or hexadecimal after 0x; the whole text must be the number.
bool parse_u32(std::string_view text, uint32_t* out) {
  // A "0x" or "0X" prefix switches to base 16 only when digits follow it, so "0x1F" parses as 31.
  // "0x" alone stays decimal and fails because the 'x' is left over.
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Empty text is rejected here; from_chars would also fail on it. A leading '-' is never accepted
  // for this unsigned target.
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  // Fails on overflow past 32 bits (ec is set) and on trailing text, so "12abc" is rejected rather
  // than read as 12.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Fixed help text. Keep it in step with the names parse_cli accepts and with the fault names in
// the faults table.
std::string cli_usage() {
  return "usage: armband-sim --model MODEL --port N [options]\n"
         "\n"
         "Serves a virtual armband on a pseudo-terminal reachable as <device dir>/com<N>,\n"
         "which host software opens as COM<N> with NORVALE_DEVICE_DIR set to that folder.\n"
         "\n"
         "  --model MODEL        GL24, Midge, VX35 or VX31 (or the port type 2, 4, 8, 16)\n"
         "  --port N             serve COM<N> (1-255)\n"
         "  --device-dir DIR     where com<N> is made, created when missing (default:\n"
         "                       $NORVALE_DEVICE_DIR, else a new private folder in the\n"
         "                       temporary directory)\n"
         "  --serial N           serial number (default: the model's number plus N, so that\n"
         "                       armbands on different ports differ)\n"
         "  --board N            board number (default: per model)\n"
         "  --firmware X.Y.Z     firmware version (default: GL24 8.1.12, Midge 9.1.30,\n"
         "                       VX35 10.2.5, VX31 11.0.3)\n"
         "  --address A          the armband's packet address (default 1)\n"
         "  --reboot-ms MS       silence after reboot or bootmode (default 3000; divided by\n"
         "                       NORVALE_TIME_SCALE like every wait)\n"
         "  --vanish, --no-vanish  whether com<N> disappears while the armband restarts\n"
         "                       (default: yes for VX35 and VX31)\n"
         "  --flash-ms MS        how long a VX35/VX31 bootloader writes its flash after\n"
         "                       \"END\" (default 8000)\n"
         "  --storage-bytes N    how much the armband has recorded (default: per model; at\n"
         "                       most the model's storage)\n"
         "  --pace               send replies at the line rate the host set, and let the\n"
         "                       bootloader take bytes no faster than that rate\n"
         "  --fault FAULT        arm a fault on the coming replies (repeatable):\n"
         "                         drop[:N]  corrupt-checksum[:N]  corrupt-end[:N]\n"
         "                         corrupt-length[:N]  noise[=BYTES][:N]  delay=MS[:N]\n"
         "                         stale[:N]  silence  refuse[=STATUS][:N]\n"
         "                         other-host[=ADDR][:N]  broadcast[:N]  duplicate[:N]\n"
         "                         ack[:N]  nack[:N]      (N a count or 'all')\n"
         "                       hostile devices: bogus-header[:N]  half-packet[:N]\n"
         "                         flood  garbage (endless streams from the next command)\n"
         "  --boot-fault FAULT   arm a fault of the bootloader (repeatable):\n"
         "                         silent[:N]  wrong-ack[=BYTE][:N]  lost-ack[=SKIP][:N]\n"
         "                         bad-check[:N]  never-back  slow-flash=MS\n"
         "  --transcript FILE    write every byte and decoded packet to FILE\n"
         "  --seconds N          stop after N seconds (default: run until SIGINT/SIGTERM)\n"
         "  --quiet              do not print each packet on the standard error\n"
         "  --background         serve in the background once the port is there; prints\n"
         "                       shell lines for eval that set NORVALE_DEVICE_DIR and\n"
         "                       ARMBAND_SIM_PID (kill $ARMBAND_SIM_PID stops it)\n"
         "  --help               this text\n";
}

namespace {

// One argument at a time: "--name value" or "--name=value".
class ArgReader {
 public:
  // i_ starts at 0, so the first next() reads argv[1] and the program name is never parsed.
  ArgReader(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}
  bool next() {
    if (++i_ >= argc_) return false;
    arg_ = argv_[i_];
    value_ = {};
    inline_value_ = false;
    // Only arguments that begin with "--" are split, at the first '='. "--fault=noise=4" gives the
    // name "--fault" and the value "noise=4". "-h=x" is not split and ends up as an unknown
    // option.
    if (size_t eq = arg_.find('='); arg_.substr(0, 2) == "--" && eq != std::string_view::npos) {
      value_ = arg_.substr(eq + 1);
      arg_ = arg_.substr(0, eq);
      inline_value_ = true;
    }
    return true;
  }
  // Still returns true when an inline value was given, so the caller's branch runs. "--quiet=1"
  // sets quiet, but the recorded error ends the loop and parse_cli fails.
  bool is_flag(std::string_view name) {
    if (arg_ != name) return false;
    if (inline_value_) error_ = std::string(name) + " takes no value";
    return true;
  }
  // Without an inline value it takes the next argument whatever it looks like, so "--port --quiet"
  // reads "--quiet" as the port and fails there. When no argument is left it records the error and
  // still returns true, and the branch then runs with an empty value.
  bool is_option(std::string_view name) {
    if (arg_ != name) return false;
    if (!inline_value_) {
      if (i_ + 1 >= argc_) {
        error_ = std::string(name) + " needs a value";
        return true;
      }
      value_ = argv_[++i_];
    }
    return true;
  }
  // Keeps the first error only, so the "needs a value" message from is_option is not replaced by
  // the branch's own complaint about the empty value.
  void bad(const std::string& why) {
    if (error_.empty()) error_ = std::string(arg_) + ": " + why + " ('" + std::string(value_) + "')";
  }
  // Quotes the whole original argument, "=value" included, and overwrites any earlier text.
  void unknown() { error_ = "unknown option '" + std::string(argv_[i_]) + "'"; }
  std::string_view value() const { return value_; }
  const std::string& error() const { return error_; }
  void set_error(std::string text) { error_ = std::move(text); }

 private:
  int argc_;
  const char* const* argv_;
  int i_ = 0;
  std::string_view arg_;
  std::string_view value_;
  bool inline_value_ = false;
  std::string error_;
};

}  // namespace

bool parse_cli(int argc, const char* const* argv, CliOptions* options, std::string* error) {
  bool have_model = false;
  ArgReader args(argc, argv);
  // Stops at the first recorded error, so later arguments are never looked at.
  while (args.error().empty() && args.next()) {
    uint32_t number = 0;
    if (args.is_flag("--help") || args.is_flag("-h")) {
      // help is set only when "--help" came without a value. Returning at once skips the checks
      // for the required --model and --port.
      options->help = args.error().empty();
      if (options->help) return true;
    } else if (args.is_option("--model")) {
      auto model = parse_model(args.value());
      if (!model) args.bad("unknown model, expected GL24, Midge, VX35 or VX31");
      else options->armband.model = *model;
      // Set even for an unknown model. The recorded error makes the call fail anyway, so the
      // required check below does not need to know.
      have_model = true;
    } else if (args.is_option("--port")) {
      // The number is stored even when out of range. Only the error decides the result, and any
      // error returns false before options are used.
      if (!parse_u32(args.value(), &number) || number < 1 || number > 255) args.bad("expected a port number 1-255");
      options->port = static_cast<int>(number);
    } else if (args.is_option("--device-dir")) {
      // Both "--device-dir=" and "--device-dir" given last end here with an empty value.
      if (args.value().empty()) args.bad("expected a folder");
      options->device_dir = args.value();
    } else if (args.is_option("--serial")) {
      if (!parse_u32(args.value(), &number)) args.bad("expected a number");
      options->armband.serial = number;
    } else if (args.is_option("--board")) {
      if (!parse_u32(args.value(), &number)) args.bad("expected a number");
      options->armband.board = number;
    } else if (args.is_option("--firmware")) {
      auto firmware = parse_firmware(args.value());
      if (!firmware) args.bad("expected a version like 11.0.3");
      else options->armband.firmware = *firmware;
    } else if (args.is_option("--address")) {
      if (!parse_u32(args.value(), &number)) args.bad("expected a number");
      options->armband.address = number;
    } else if (args.is_option("--reboot-ms")) {
      if (!parse_u32(args.value(), &number)) args.bad("expected a time in ms");
      options->armband.reboot_ms = number;
    } else if (args.is_flag("--vanish")) {
      options->armband.vanish_on_reboot = true;
    } else if (args.is_flag("--no-vanish")) {
      options->armband.vanish_on_reboot = false;
    } else if (args.is_option("--flash-ms")) {
      if (!parse_u32(args.value(), &number)) args.bad("expected a time in ms");
      options->armband.flash_ms = number;
    } else if (args.is_option("--storage-bytes")) {
      if (!parse_u32(args.value(), &number)) args.bad("expected a number of bytes");
      options->storage_bytes = number;
    } else if (args.is_flag("--pace")) {
      options->pace = true;
      options->armband.pace_line = true;
    } else if (args.is_option("--boot-fault")) {
      std::string why;
      // The parser's own reason is kept only if no earlier error exists, which matches the
      // first-error rule of bad().
      if (auto fault = parse_boot_fault(args.value(), &why)) options->boot_faults.push_back(*fault);
      else if (args.error().empty()) args.set_error("--boot-fault: " + why);
    } else if (args.is_option("--fault")) {
      std::string why;
      if (auto fault = parse_fault(args.value(), &why)) options->faults.push_back(*fault);
      else if (args.error().empty()) args.set_error("--fault: " + why);
    } else if (args.is_option("--transcript")) {
      if (args.value().empty()) args.bad("expected a file name");
      options->transcript_path = args.value();
    } else if (args.is_option("--seconds")) {
      std::string text(args.value());
      char* end = nullptr;
      double seconds = std::strtod(text.c_str(), &end);
      // text.empty() catches "--seconds=", where strtod would leave end at the terminator.
      // !(seconds > 0) also rejects NaN, which fails every comparison.
      if (text.empty() || *end != '\0' || !(seconds > 0)) args.bad("expected a positive number");
      options->seconds = seconds;
    } else if (args.is_flag("--quiet")) {
      options->quiet = true;
    } else if (args.is_flag("--background")) {
      options->background = true;
    } else {
      args.unknown();
    }
  }
  // Argument errors are reported before the missing-option checks, so "--model XX" reports the bad
  // model, not a missing port.
  if (!args.error().empty()) {
    *error = args.error();
    return false;
  }
  if (!have_model) {
    *error = "--model is required";
    return false;
  }
  // A port of 0 means --port was never given, since a parsed port is at least 1. This relies on
  // options->port being 0 on entry.
  if (options->port == 0) {
    *error = "--port is required";
    return false;
  }
  const ModelTraits& traits = model_traits(options->armband.model);
  // Only an explicit --storage-bytes is checked. The model comes from --model because have_model
  // was verified above.
  if (options->storage_bytes && *options->storage_bytes > traits.storage_capacity) {
    *error = "--storage-bytes: more than the " + std::string(traits.name) + "'s storage of " +
             std::to_string(traits.storage_capacity) + " bytes";
    return false;
  }
  // Two armbands of one model on one system must not share a serial number: it names
  // their device keys and their upgrade journals.
  if (!options->armband.serial)
    options->armband.serial = model_traits(options->armband.model).default_serial + static_cast<uint32_t>(options->port);
  // Once this returns true, model, port and serial are all set. For example, port 3 gives the
  // model's default_serial plus 3 unless --serial was given.
  return true;
}

}  // namespace nv::sim
