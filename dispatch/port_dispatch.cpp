/*
 * Reads library file names from the module's string table and asks the USB library for a port's
 * type. port_type parses the port number, loads the USB library with load_by_id, which resolves
 * the name through library_file_name and hands it to load_library, and then calls GetPortType. The
 * DynamicLibrary lives only for that one call.
 */
#include "port_dispatch.h"

#include <cstring>

#include "norvale/dispatch/library_loader.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/port_name.h"
#include "norvale/platform/resources.h"

namespace nv::dispatch {
namespace {
constexpr uint16_t kStringLanguage = 1033;
using GetPortTypeFn = decltype(&GetPortType);
}  // namespace

std::string library_file_name(uint32_t id) {
  const nv::platform::Resource* text = nv::platform::find_resource("STRING", id, kStringLanguage);
  // With no such entry, an empty name is passed on to the loader as it is.
  if (!text) return {};
  std::string name(reinterpret_cast<const char*>(text->data), text->size);
  // Tolerate a line end left in the resource file.
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == '\0')) name.pop_back();
  return name;
}

int32_t port_type(const char* port_name, nv::diag::RotatingLog& log) {
  if (!port_name) return NV_PORT_TYPE_NONE;
  const auto number = nv::platform::port_number(port_name, nv::platform::PortNumberRule::kDigitsAfterCom);
  // A name with no number returns before any library is loaded.
  if (!number) return NV_PORT_TYPE_NONE;
  nv::platform::DynamicLibrary usb;
  if (!load_by_id(usb, kUsbLibrary, log)) return NV_PORT_TYPE_NONE;
  auto get_port_type = usb.function<GetPortTypeFn>("GetPortType");
  // A missing GetPortType yields NV_PORT_TYPE_NONE without a log line.
  return get_port_type ? get_port_type(*number) : NV_PORT_TYPE_NONE;
}

bool load_by_id(nv::platform::DynamicLibrary& lib, uint32_t id, nv::diag::RotatingLog& log) {
  return load_library(lib, library_file_name(id), log);
}

}  // namespace nv::dispatch
