/*
 * Wraps the qlusb5 USB library. UsbPorts loads it on demand, lists armband and communicator ports
 * in two passes merged by COM number, and asks for the type behind one port. model_name and
 * generation_of translate a port type. resolve_port turns a user's port text into the COM name the
 * command libraries take; it lists ports only for 'auto' and otherwise returns an exit status with
 * a reason.
 */
#include "norvale/cli/ports.h"

#include <algorithm>
#include <cctype>

#include "norvale/cli/exit_status.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/port_name.h"
#include "norvale/platform/system_checks.h"
#include "norvale/usb.h"

namespace nv::cli {

const char* model_name(int32_t port_type) {
  switch (port_type) {
    case 2: return "GL24";
    case 4: return "Midge";
    case 8: return "VX35";
    case 16: return "VX31";
    default: return "unknown";
  }
}

int generation_of(int32_t port_type) {
  switch (port_type) {
    case 2: return 24;
    case 4: return 25;
    case 8:
    // Types 8 and 16 share generation 26; any other type, -1 included, gives 0.
    case 16: return 26;
    default: return 0;
  }
}

std::string com_name(int number) { return "COM" + std::to_string(number); }

bool UsbPorts::load() {
  // The library is loaded once, so list() and port_type() can each call load() freely.
  if (lib_.loaded()) return true;
  if (lib_.load("qlusb5.dll")) return true;
  error_ = "cannot load qlusb5 (error " + std::to_string(nv::platform::last_error()) + "): " + lib_.error_text();
  return false;
}

std::string UsbPorts::library_path() const {
  if (!lib_.loaded()) return {};
  return nv::platform::module_path_of(lib_.symbol("GetPortType"));
}

bool UsbPorts::list_kind(bool armbands, std::vector<PortInfo>& ports) {
  auto get = lib_.function<decltype(&GetPortsAndTypes)>("GetPortsAndTypes");
  if (!get) {
    error_ = "qlusb5 has no GetPortsAndTypes";
    return false;
  }
  // Ports may come and go between the count and the listing: ask again when they grew.
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint32_t count = 0;
    // The first call passes no arrays and only learns the count; if it fails, the attempts end
    // with the error below.
    if (get(NV_DRIVER_MODE_ANY, nullptr, nullptr, &count, armbands ? 1 : 0) != 0) break;
    // One spare slot leaves room for a port that appears between the two calls; places goes in as
    // the room and is what the loop then reads up to.
    std::vector<uint32_t> numbers(count + 1), types(count + 1);
    uint32_t places = count + 1;
    // A failed listing call retries with a fresh count, up to three attempts in all.
    if (get(NV_DRIVER_MODE_ANY, numbers.data(), types.data(), &places, armbands ? 1 : 0) != 0) continue;
    for (uint32_t i = 0; i < places; ++i) {
      PortInfo p;
      p.number = static_cast<int>(numbers[i]);
      p.name = com_name(p.number);
      p.port_type = static_cast<int32_t>(types[i]);
      p.kind = armbands ? "armband" : "communicator";
      // device is filled in only when the port name resolves to a node that exists; otherwise it
      // stays empty.
      if (auto device = nv::platform::resolve_port_name(p.name)) {
        nv::platform::DeviceNode node = nv::platform::inspect_device_node(*device);
        if (node.exists) p.device = node.path;
      }
      ports.push_back(std::move(p));
    }
    return true;
  }
  error_ = std::string("qlusb5 could not list the ") + (armbands ? "armband" : "communicator") +
           " ports (see nvlog.txt in the temporary folder)";
  return false;
}

bool UsbPorts::list(std::vector<PortInfo>& ports) {
  ports.clear();
  if (!load()) return false;
  // Armbands are listed before communicators, and the stable sort keeps that order among entries
  // with the same COM number.
  if (!list_kind(true, ports) || !list_kind(false, ports)) return false;
  std::stable_sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return a.number < b.number; });
  return true;
}

int32_t UsbPorts::port_type(int number) {
  if (!load()) return -1;
  auto get = lib_.function<decltype(&GetPortType)>("GetPortType");
  return get ? get(number) : -1;
}

int resolve_port(const std::string& text, UsbPorts& usb, std::string& port, std::string& why) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "auto") {
    std::vector<PortInfo> ports;
    if (!usb.list(ports)) {
      why = usb.error();
      // Only load() writes an error starting with 'cannot load', which separates a missing library
      // (kExitUnavailable) from a failed listing.
      return usb.error().rfind("cannot load", 0) == 0 ? kExitUnavailable : kExitScanFailed;
    }
    std::vector<std::string> armbands;
    for (const PortInfo& p : ports)
      if (p.kind == "armband") armbands.push_back(p.name);
    if (armbands.size() == 1) {
      port = armbands[0];
      return kExitOk;
    }
    if (armbands.empty()) {
      why = "no armband found (norvale doctor tells why)";
      return kExitNoArmband;
    }
    why = "more than one armband (";
    for (size_t i = 0; i < armbands.size(); ++i) why += (i ? ", " : "") + armbands[i];
    why += "): name one";
    return kExitSeveralArmbands;
  }
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    // More than nine digits is refused before stoi, which keeps the value inside int range, and
    // '0' is refused too; '007' gives 'COM7'.
    if (text.size() > 9 || std::stoi(text) == 0) {
      why = "'" + text + "' names no port";
      return kExitUsage;
    }
    port = com_name(std::stoi(text));
    return kExitOk;
  }
  if (auto number = nv::platform::port_number(text)) {
    port = com_name(*number);
    return kExitOk;
  }
  if (!text.empty() && text[0] == '/') {
    auto number = nv::platform::port_number_of_device(text);
    // A device path with no COM number behind it is passed on exactly as typed.
    port = number ? com_name(*number) : text;
    return kExitOk;
  }
  why = "'" + text + "' names no port (COM7, 7, a device path such as /dev/ttyACM0, or auto)";
  return kExitUsage;
}

}  // namespace nv::cli
