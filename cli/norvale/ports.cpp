// norvale ports [--watch]: the armbands' ports, once or as they come and go.
#include <cstdio>
#include <map>

#include "norvale/cli/exit_status.h"
#include "norvale/platform/device_watch.h"
#include "subcommands.h"

namespace nv::cli {
namespace {

// Milliseconds handed to watch.wait before each new listing in --watch mode.
constexpr uint32_t kLookAgainMs = 500;

// The event field tells a listed port ("port") from a change ("added", "removed"), and the model
// and generation are both derived from port_type.
Json port_object(const char* event, const PortInfo& p) {
  return {{"event", event},
          {"port", p.name},
          {"device", p.device},
          {"model", model_name(p.port_type)},
          {"generation", generation_of(p.port_type)},
          {"port_type", p.port_type},
          {"kind", p.kind}};
}

// Column widths 7/22/6/4/5 match the header that run_ports prints, and a port without a device
// shows "-"; snprintf cuts a row longer than 255 characters.
std::string port_line(const PortInfo& p) {
  char line[256];
  std::snprintf(line, sizeof line, "%-7s %-22s %-6s %-4d %-5d %s", p.name.c_str(),
                p.device.empty() ? "-" : p.device.c_str(), model_name(p.port_type), generation_of(p.port_type),
                static_cast<int>(p.port_type), p.kind.c_str());
  return line;
}

// The object always goes to emit; JSON stops there, quiet prints only the port name, and otherwise
// the row is printed, with the event word first in watch mode.
void show(Output& out, const char* event, const PortInfo& p, bool with_event) {
  out.emit(port_object(event, p));
  if (out.json()) return;
  if (out.quiet()) out.text(p.name);
  else out.text(with_event ? std::string(event) + " " + port_line(p) : port_line(p));
}

int listing_failed(Output& out, UsbPorts& usb) {
  out.error(usb.error());
  // rfind at position 0 is a prefix test: an error beginning "cannot load" means the USB library
  // itself was missing, and any other listing error is a failed scan.
  const bool missing = usb.error().rfind("cannot load", 0) == 0;
  return out.result(missing ? kExitUnavailable : kExitScanFailed, {{"error", usb.error()}});
}

}  // namespace

int run_ports(Output& out, const PortsOptions& options) {
  UsbPorts usb;
  std::vector<PortInfo> ports;
  if (!usb.list(ports)) return listing_failed(out, usb);
  out.detail("ports listed by " + usb.library_path());
  // The header appears only when text rows follow it.
  if (!out.json() && !out.quiet() && !ports.empty()) out.text("PORT    DEVICE                 MODEL  GEN  TYPE  KIND");
  for (const PortInfo& p : ports) show(out, "port", p, false);

  if (!options.watch) {
    if (ports.empty()) {
      out.note("no armband found (norvale doctor tells why)");
      return out.result(kExitNoArmband, {{"count", 0}});
    }
    return out.result(kExitOk, {{"count", ports.size()}});
  }

  // Until Ctrl-C: what came and what went since the last look.
  std::map<std::string, PortInfo> known;
  // Keys join name and kind, so one port name seen with two kinds is tracked as two entries.
  for (const PortInfo& p : ports) known[p.name + p.kind] = p;
  nv::platform::DeviceWatch watch;
  for (;;) {
    watch.wait(kLookAgainMs);
    std::vector<PortInfo> now;
    // A failed listing leaves known as it was, so no port is reported removed because of it.
    if (!usb.list(now)) {
      out.warning(usb.error());
      continue;
    }
    std::map<std::string, PortInfo> seen;
    for (const PortInfo& p : now) seen[p.name + p.kind] = p;
    for (const auto& [key, p] : known)
      if (!seen.count(key)) show(out, "removed", p, true);
    for (const auto& [key, p] : seen) {
      auto before = known.find(key);
      // A key whose port_type changed is reported as added only, with no removed line for the old
      // type.
      if (before == known.end() || before->second.port_type != p.port_type) show(out, "added", p, true);
    }
    // This listing becomes the baseline for the next comparison.
    known = std::move(seen);
  }
}

}  // namespace nv::cli
