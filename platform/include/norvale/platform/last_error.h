// A thread-local "last error" in the numbering of the platform our callers know
// (the numbers the log texts print), set where a backend turns errno into it.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace nv::platform {

enum : uint32_t {
  kErrSuccess = 0,
  kErrFileNotFound = 2,       // no such file or device
  kErrPathNotFound = 3,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrInvalidData = 13,
  kErrNotEnoughMemory = 8,
  kErrGenFailure = 31,
  kErrSharingViolation = 32,  // the port is open elsewhere
  kErrNotSupported = 50,
  kErrInvalidParameter = 87,
  kErrBusy = 170,             // the library is in a call on this very thread
  kErrInsufficientBuffer = 122,
  kErrDirNotEmpty = 145,
  kErrModNotFound = 126,      // library file not found
  kErrProcNotFound = 127,     // entry point not found
  kErrBadExeFormat = 193,     // not a loadable library
  kErrMoreData = 234,
  kErrNoMoreItems = 259,
  kErrInvalidFlags = 1004,
  kErrBadDatabase = 1009,     // a registry store that does not parse
  kErrTimeout = 1460,
  kErrResourceDataNotFound = 1812,
  kErrResourceNameNotFound = 1814,
  kErrResourceTypeNotFound = 1813,
};

// One row of a log's table of the codes it names.
struct ErrorName {
  uint32_t code;
  const char* name;  // "ERROR_FILE_NOT_FOUND"
};
// A code as a log shows it: "0x2 (ERROR_FILE_NOT_FOUND)" when `names` names it, else
// "0x57", or "0x57 (87)" with `decimal_when_unnamed`.
std::string error_text(uint32_t code, std::span<const ErrorName> names, bool decimal_when_unnamed);

uint32_t last_error();
// Sets the code and clears the detail.
void set_last_error(uint32_t code);
// A few words beside the code for the user ("held by armband-sim, pid 4242"); empty
// when there are none. Set after the code.
std::string last_error_detail();
void set_last_error_detail(const std::string& detail);
// Maps an errno value to the codes above (unknown ones to kErrGenFailure) and stores it.
uint32_t set_last_error_from_errno(int err);

}  // namespace nv::platform
