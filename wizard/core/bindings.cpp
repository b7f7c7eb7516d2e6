/*
 * Loads the armband's helper libraries at run time and calls them through typed function pointers.
 * LibraryBinding keeps a file name, a folder and a list of named entry slots; bind loads the
 * library on first use and fills every slot, or fails and clears them all. CommLibrary,
 * FirmwareLibrary and UsbLibrary register their entries in their constructors, call bind before
 * each library call and turn failures into error text. BoundLibraries hands out a fresh, unbound
 * object set to its folder on each request, and upload progress reaches the caller through a
 * thread-local receiver set for the length of each upload.
 */
#include "norvale/wizard/bindings.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "norvale/platform/text_format.h"
#include "norvale/platform/dynlib.h"
#include "norvale/upgrade.h"
#include "norvale/usb.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/paths.h"
#include "norvale/platform/serial_port.h"
#include "norvale/wizard/strings.h"


// The bindings call through these types, so they must be the libraries' own.
static_assert(std::is_same_v<nv::wizard::UsbLibrary::GetArmbandPortsFn, decltype(&GetArmbandPorts)>);
static_assert(std::is_same_v<nv::wizard::UsbLibrary::GetPortTypeFn, decltype(&GetPortType)>);
static_assert(std::is_same_v<nv::wizard::FirmwareLibrary::DoUpgrade, decltype(&doUpgrade)>);
static_assert(std::is_same_v<nv::wizard::FirmwareLibrary::DoUpgradeEx, decltype(&doUpgradeEx)>);
static_assert(std::is_same_v<nv::wizard::FirmwareLibrary::DoRestart, decltype(&doRestart)>);
static_assert(std::is_same_v<nv::wizard::FirmwareLibrary::DoRestartEx, decltype(&doRestartEx)>);
namespace nv::wizard {
namespace {

// The system's message for an error code, in the words our callers know.
const char* system_message(uint32_t code) {
  using namespace nv::platform;
  // An unknown code gives nullptr, which set_error_from_system turns into "Error N.".
  switch (code) {
    case kErrSuccess: return "The operation completed successfully.";
    case kErrFileNotFound: return "The system cannot find the file specified.";
    case kErrPathNotFound: return "The system cannot find the path specified.";
    case kErrAccessDenied: return "Access is denied.";
    case kErrNotEnoughMemory: return "Not enough memory resources are available to process this command.";
    case kErrModNotFound: return "The specified module could not be found.";
    case kErrProcNotFound: return "The specified procedure could not be found.";
    case kErrBadExeFormat: return "The file is not a valid application.";
    case kErrResourceNameNotFound: return "The specified resource name cannot be found in the image file.";
    case kErrResourceTypeNotFound: return "The specified resource type cannot be found in the image file.";
    default: return nullptr;
  }
}

// The libraries' progress callback carries no context of its own; it is called on the
// thread of the upload call, so each thread's running upload names its receiver here.
thread_local const UploadProgress* t_upload_progress = nullptr;

// Forwards a percentage to this thread's receiver; a report that arrives with no receiver, or with
// an empty one, is dropped.
void report_upload_progress(int32_t percent) {
  if (t_upload_progress && *t_upload_progress) (*t_upload_progress)(percent);
}

// The receiver of this thread's progress reports while an upload runs.
class ProgressScope {
 public:
  // Keeps the receiver that was set before, so nested scopes restore it on exit.
  explicit ProgressScope(const UploadProgress& progress) : outer_(t_upload_progress) {
    t_upload_progress = &progress;
  }
  // Restores the receiver on every exit from the upload, early returns included.
  ~ProgressScope() { t_upload_progress = outer_; }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  const UploadProgress* outer_;
};

}  // namespace

LibraryBinding::LibraryBinding() : library_(std::make_unique<nv::platform::DynamicLibrary>()) {}
LibraryBinding::~LibraryBinding() = default;

void LibraryBinding::set_library_name(const std::string& file_name) {
  if (!file_name.empty()) file_name_ = file_name;
}

void LibraryBinding::set_library_folder(const std::string& folder) { folder_ = folder; }

bool LibraryBinding::bound() const { return library_->loaded(); }

// Registers name for bind to resolve into *slot. The call is refused when kMaxEntries are already
// held or either pointer is null. Entries must be added before the first successful bind, because
// a loaded library is not resolved again.
bool LibraryBinding::add_entry(const char* name, void** slot, uint32_t flags) {
  if (entries_.size() >= kMaxEntries || !name || !slot) return false;
  entries_.push_back({name, slot, flags});
  return true;
}

void LibraryBinding::set_error(const char* format, ...) {
  if (!format) {
    error_text_.clear();
    return;
  }
  va_list args;
  va_start(args, format);
  error_text_ = nv::platform::vformat(format, args);
  va_end(args);
}

void LibraryBinding::set_error_from_system(uint32_t code) {
  const char* text = system_message(code);
  // Example: a code with no known text, such as 42, gives "Error 42.".
  error_text_ = text ? text : format_text("Error %u.", code);
}

// Loads the library once, and returns true at once if it is already loaded. The path is file_name_
// inside folder_ when a folder is set; otherwise it is the bare file name.
bool LibraryBinding::bind() {
  if (library_->loaded()) return true;
  std::string path = file_name_;
  if (!folder_.empty()) path = nv::platform::join_path(folder_, file_name_);
  if (!library_->load(path)) {
    uint32_t code = nv::platform::last_error();
    set_error("Error: LoadLibrary(%s) returned error code %d (0x%lX)", file_name_.c_str(), static_cast<int>(code),
              static_cast<unsigned long>(code));
    return false;
  }
  for (Entry& entry : entries_) {
    void* address = library_->symbol(entry.name.c_str());
    *entry.slot = address;
    if (address || (entry.flags & kOptional)) continue;
    uint32_t code = nv::platform::last_error();
    set_error("Error: GetProcAddress(%s) returned error code %d (0x%lX)", entry.name.c_str(), static_cast<int>(code),
              static_cast<unsigned long>(code));
    // A missing required entry clears every slot and unloads the library, so bound() is false and
    // the next bind starts again from the beginning.
    for (Entry& e : entries_) *e.slot = nullptr;
    library_->unload();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------

CommLibrary::CommLibrary() {
  set_library_name("qlcomm5.dll");
  add_entry("SendCommand", reinterpret_cast<void**>(&send_command_));
  add_entry("SendCommands", reinterpret_cast<void**>(&send_commands_));
  add_entry("DebugArmband", &debug_armband_);
  add_entry("DebugStream", &debug_stream_);
}

// NV_CMD_PORT_NOT_OPENED gets its own message, and every other result gets the generic one.
void CommLibrary::set_send_error(int32_t result) {
  if (result == NV_CMD_PORT_NOT_OPENED)
    set_error("Could not communicate with the Armband, error code %d.", result);
  else
    set_error("Error sending command to armband, error code %d.", result);
}

// Sends one command and returns the library's result. On success, reply holds the text up to its
// first NUL and at most kReplyCapacity bytes. reply is cleared first, so every failure leaves it
// empty.
int32_t CommLibrary::send_command(const std::string& port, const std::string& command, std::string& reply) {
  reply.clear();
  if (!bind()) return kBindFailed;
  // One byte more than the capacity given: the library ends the reply with a NUL.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReplyCapacity + 1]);
  if (!buffer) {
    set_error_from_system(nv::platform::kErrNotEnoughMemory);
    return NV_CMD_OUT_OF_MEMORY;
  }
  buffer[0] = '\0';
  int32_t result = send_command_(port.c_str(), kHostAddress, kArmbandAddress, kCradleMedium, nullptr, command.c_str(),
                                 buffer.get(), kReplyCapacity);
  if (result < 0) {
    set_send_error(result);
    return result;
  }
  // A non-negative result is used as the reply length but clamped to the buffer, so a result above
  // kReplyCapacity reads only kReplyCapacity bytes.
  size_t length = static_cast<size_t>(result) < kReplyCapacity ? static_cast<size_t>(result) : kReplyCapacity;
  reply.assign(buffer.get(), strnlen(buffer.get(), length));
  return result;
}

// Sends the whole list in one call; the replies and failedIndex come back through list itself.
int32_t CommLibrary::send_commands(const std::string& port, CommandList* list) {
  if (!bind()) return kBindFailed;
  int32_t result = send_commands_(port.c_str(), kHostAddress, kArmbandAddress, kCradleMedium, nullptr, list);
  if (result < 0) set_send_error(result);
  return result;
}

// ---------------------------------------------------------------------------------------

FirmwareLibrary::FirmwareLibrary() {
  set_library_name("qlfirmware5.dll");
  add_entry("doUpgrade", reinterpret_cast<void**>(&do_upgrade_));
  add_entry("getDefaultVersion", &get_default_version_);
  add_entry("getImageVersion", &get_image_version_);
  add_entry("doRestart", reinterpret_cast<void**>(&do_restart_));
  add_entry("doUpgradeEx", reinterpret_cast<void**>(&do_upgrade_ex_), kOptional);
  add_entry("doRestartEx", reinterpret_cast<void**>(&do_restart_ex_), kOptional);
}

// flags 0 uses doUpgrade; any other flags need the optional doUpgradeEx, and without it the call
// returns kNoExEntryPoint. A nonzero result is returned as is, with error text naming the call,
// the result and the system's last error.
int32_t FirmwareLibrary::upload(uint32_t flags, const std::string& port, const UploadProgress& progress,
                                const uint8_t* image, uint32_t size) {
  if (!bind()) return kBindFailed;
  const char* file = library_name().c_str();
  // Must outlive the library call so that report_upload_progress finds this receiver.
  ProgressScope scope(progress);
  // No callback is passed when there is no receiver.
  UpgradeProgress callback = progress ? report_upload_progress : nullptr;
  if (flags == 0) {
    int32_t result = do_upgrade_(nullptr, image, size, port.c_str(), callback);
    if (result != 0)
      set_error("%s::doUpgrade() returned error code %d, %d.", file, result,
                static_cast<int>(nv::platform::last_error()));
    return result;
  }
  if (!do_upgrade_ex_) {
    set_error("%s::doUpgradeEx() not supported.", file);
    return kNoExEntryPoint;
  }
  int32_t result = do_upgrade_ex_(flags, nullptr, image, size, port.c_str(), callback);
  if (result != 0)
    set_error("%s::doUpgradeEx(0x%X) returned error code %d, %d.", file, flags, result,
              static_cast<int>(nv::platform::last_error()));
  return result;
}

// Makes the same choice as upload: doRestart for flags 0, and the optional doRestartEx otherwise.
int32_t FirmwareLibrary::restart(uint32_t flags, const std::string& port) {
  if (!bind()) return kBindFailed;
  const char* file = library_name().c_str();
  if (flags == 0) {
    int32_t result = do_restart_(port.c_str());
    if (result != 0)
      set_error("%s::doRestart() returned error code %d, %d.", file, result,
                static_cast<int>(nv::platform::last_error()));
    return result;
  }
  if (!do_restart_ex_) {
    set_error("%s::doRestartEx() not supported.", file);
    return kNoExEntryPoint;
  }
  int32_t result = do_restart_ex_(flags, port.c_str());
  if (result != 0)
    set_error("%s::doRestartEx(0x%X,...) returned error code %d, %d.", file, flags, result,
              static_cast<int>(nv::platform::last_error()));
  return result;
}

// ---------------------------------------------------------------------------------------

UsbLibrary::UsbLibrary(uint32_t driver_mode) : mode_(driver_mode) {
  set_library_name("qlusb5.dll");
  // Every entry is required, also those the wizard never calls: a library without one of
  // them is not the library the wizard was built for.
  static const char* const kNames[] = {"InstallDriver", "RemoveDriver", "SetDriverSourceDir", "IsDriverInstalled",
                                       "IsDriverCurrent", "CanInstallDriver"};
  // others_ receives fifteen addresses in registration order; only GetArmbandPorts and GetPortType
  // get typed pointers here.
  size_t other = 0;
  for (const char* name : kNames) add_entry(name, &others_[other++]);
  add_entry("GetArmbandPorts", reinterpret_cast<void**>(&get_armband_ports_));
  static const char* const kMore[] = {"GetWirelessPorts", "GetPortsAndTypes"};
  for (const char* name : kMore) add_entry(name, &others_[other++]);
  add_entry("GetPortType", reinterpret_cast<void**>(&get_port_type_));
  static const char* const kRest[] = {"GetPortTypeAndDevice",   "IsArmbandDriverLoaded",     "IsWirelessDriverLoaded",
                                      "IsArmbandDriverZombied", "IsWirelessDriverZombied",   "RemoveArmbandDriverZombie",
                                      "RemoveWirelessDriverZombie"};
  for (const char* name : kRest) add_entry(name, &others_[other++]);
}

// Fills ports with up to capacity port numbers from the library. ports is cleared first, so a
// failure leaves it empty. count goes in as the array's size and comes back as the number the
// library reports.
int32_t UsbLibrary::armband_ports(std::vector<uint32_t>& ports, uint32_t capacity) {
  ports.clear();
  if (!bind()) return kBindFailed;
  std::vector<uint32_t> array(capacity);
  uint32_t count = capacity;
  int32_t result = get_armband_ports_(mode_, array.data(), &count);
  if (result != 0) {
    set_error("Error: GetArmbandPorts returned error code %d.", static_cast<int>(nv::platform::last_error()));
    return result;
  }
  // A library that reports more ports than the array holds is not believed past its end.
  if (count > capacity) count = capacity;
  ports.assign(array.begin(), array.begin() + count);
  return result;
}

uint32_t UsbLibrary::port_type(uint32_t port_number) {
  if (!bind()) return static_cast<uint32_t>(kBindFailed);
  uint32_t type = static_cast<uint32_t>(get_port_type_(static_cast<int32_t>(port_number)));
  // kNoPortType is returned unchanged along with error text, and a bind failure returns
  // kBindFailed converted to unsigned.
  if (type == kNoPortType)
    set_error("Error: GetPortType(%d) returned error code %d (%u).", static_cast<int>(port_number), -1,
              nv::platform::last_error());
  return type;
}

// ---------------------------------------------------------------------------------------

bool program_version(std::string& out, size_t max_chars) {
#ifdef NORVALE_PROGRAM_VERSION
  std::string text = NORVALE_PROGRAM_VERSION;
  if (text.empty()) return false;
  // Keeps at most max_chars - 1 characters, and max_chars 0 gives an empty string while still
  // returning true. Example: max_chars 4 with "abcdef" gives "abc".
  out = text.substr(0, max_chars ? max_chars - 1 : 0);
  return true;
#else
  (void)out;
  (void)max_chars;
  // Without a built-in program version there is nothing to report.
  return false;
#endif
}

// Each call builds a new unbound library object, whose library loads on the first call made
// through it.
std::unique_ptr<CommApi> BoundLibraries::comm() {
  auto lib = std::make_unique<CommLibrary>();
  lib->set_library_folder(folder_);
  return lib;
}

std::unique_ptr<FirmwareApi> BoundLibraries::firmware() {
  auto lib = std::make_unique<FirmwareLibrary>();
  lib->set_library_folder(folder_);
  return lib;
}

std::unique_ptr<UsbApi> BoundLibraries::usb() {
  auto lib = std::make_unique<UsbLibrary>(kArmbandDriverMode);
  lib->set_library_folder(folder_);
  return lib;
}

// Returns an empty string when the port opens, and otherwise the platform's explanation of why it
// did not.
std::string BoundLibraries::port_problem(const std::string& port) {
  if (nv::platform::open_serial_port(port)) return {};
  return nv::platform::explain_open_failure(port);
}

}  // namespace nv::wizard
