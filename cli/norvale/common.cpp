/*
 * Resolves a port argument with a fresh UsbPorts; on failure it prints the reason and returns that
 * status with an error result.
 */
#include "norvale/cli/exit_status.h"
#include "subcommands.h"

namespace nv::cli {

int resolve_port_or_say(Output& out, const std::string& text, std::string& port) {
  UsbPorts usb;
  std::string why;
  const int status = resolve_port(text, usb, port, why);
  if (status == kExitOk) return kExitOk;
  out.error(why);
  return out.result(status, {{"error", why}});
}

}  // namespace nv::cli
