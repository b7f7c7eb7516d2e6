#include "port_dispatch.h"

#include <cstring>

#include "norvale/dispatch/library_loader.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/resources.h"

namespace nv::dispatch {
namespace {
constexpr uint16_t kStringLanguage = 1033;
// Exported by the USB library: the type of the armband on a COM port number, or -1.
using GetPortTypeFn = int32_t (*)(int32_t port);
}  // namespace

std::string library_file_name(uint32_t id) {
  const nv::platform::Resource* text = nv::platform::find_resource("STRING", id, kStringLanguage);
  if (!text) return {};
  std::string name(reinterpret_cast<const char*>(text->data), text->size);
  // Tolerate a line end left in the resource file.
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == '\0')) name.pop_back();
  return name;
}

std::optional<int32_t> com_port_number(const char* port_name) {
  if (!port_name) return std::nullopt;
  const char* com = std::strstr(port_name, "COM");
  if (!com) return std::nullopt;
  int64_t number = 0;
  for (const char* p = com + 3; *p >= '0' && *p <= '9'; ++p) {
    number = number * 10 + (*p - '0');
    if (number > INT32_MAX) return std::nullopt;
  }
  return static_cast<int32_t>(number);
}

int32_t port_type(const char* port_name, nv::diag::RotatingLog& log) {
  const std::optional<int32_t> number = com_port_number(port_name);
  if (!number) return kNoType;
  nv::platform::DynamicLibrary usb;
  if (!load_by_id(usb, kUsbLibrary, log)) return kNoType;
  auto get_port_type = usb.function<GetPortTypeFn>("GetPortType");
  return get_port_type ? get_port_type(*number) : kNoType;
}

bool load_by_id(nv::platform::DynamicLibrary& lib, uint32_t id, nv::diag::RotatingLog& log) {
  return load_library(lib, library_file_name(id), log);
}

}  // namespace nv::dispatch
