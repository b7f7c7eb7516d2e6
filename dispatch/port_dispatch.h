// What the two dispatch libraries share: the file names in their string tables, and the
// type of the armband behind a port, asked of a freshly loaded USB library on every call
// (so a replaced USB library is taken at once, and nothing stays loaded between calls).
#pragma once
#include <cstdint>
#include <string>

#include "norvale/diag/log.h"
#include "norvale/platform/dynlib.h"
#include "norvale/usb.h"

namespace nv::dispatch {

// Ids of the file names in a dispatch library's string table.
enum LibraryString : uint32_t {
  kUsbLibrary = 1,
  kGeneration24 = 3,
  kGeneration25 = 4,
  kGeneration26 = 5,
};

// The file name with that id in the calling module's string table ("qlusb5.dll"), empty
// when there is none.
std::string library_file_name(uint32_t id);

// The port type of the named port through GetPortType of the USB library, which is loaded
// for this call only; the port number is read as the digits after "COM". NV_PORT_TYPE_NONE
// without "COM" in the name, or when the library or its entry point is missing (the loader
// logs the former).
int32_t port_type(const char* port_name, nv::diag::RotatingLog& log);

// Loads the library with that string id through the library loader; on failure false, with
// last_error() the system's code.
bool load_by_id(nv::platform::DynamicLibrary& lib, uint32_t id, nv::diag::RotatingLog& log);

}  // namespace nv::dispatch
