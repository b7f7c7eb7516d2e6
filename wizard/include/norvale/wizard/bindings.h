// The wizard links against none of the system's libraries: it binds qlcomm5, qlfirmware5 and
// qlusb5 at run time by file name and entry-point name. A binding loads its library at its
// first operation, resolves its whole entry table at once, turns every failure into an error
// text for the caller to show or log, and frees the library when it is destroyed. An absent
// library or entry point makes the operation fail with -100; nothing ends the program.
//
// The worker and the armband record reach the libraries only through the interfaces
// CommApi, FirmwareApi and UsbApi, handed out by a LibrarySet, so that one upgrade can be
// run against the real libraries (BoundLibraries) or against a stand-in.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "norvale/armband.h"
#include "norvale/platform/compiler.h"
#include "norvale/usb.h"

namespace nv::platform {
class DynamicLibrary;
}

namespace nv::wizard {

// The upload libraries' progress callback: percent of the image sent so far.
typedef void (*UpgradeProgress)(int32_t percent);
// What an upload reports its progress to, on the thread that called FirmwareApi::upload.
using UploadProgress = std::function<void(int32_t percent)>;

// Results of the bindings themselves (library results pass through unchanged).
enum : int32_t {
  kBindFailed = -100,      // library or required entry point missing
  kNoExEntryPoint = -101,  // optional Ex entry point missing
};

// The wizard sends every command with these addresses over the cradle.
inline constexpr uint32_t kHostAddress = 14;
inline constexpr uint32_t kArmbandAddress = 0xFFFFFFFF;
inline constexpr int32_t kCradleMedium = 0;
// The reply buffer handed to SendCommand, as large as the protocol library's own.
inline constexpr uint32_t kReplyCapacity = 0x1C00000;
// Driver mode for listing armband ports: the bits of the four armband port types.
inline constexpr uint32_t kArmbandDriverMode = NV_DRIVER_MODE_ANY;
inline constexpr uint32_t kNoPortType = static_cast<uint32_t>(NV_PORT_TYPE_NONE);

class LibraryBinding {
 public:
  static constexpr size_t kMaxEntries = 100;
  static constexpr uint32_t kOptional = 0x1;

  LibraryBinding();
  virtual ~LibraryBinding();
  LibraryBinding(const LibraryBinding&) = delete;
  LibraryBinding& operator=(const LibraryBinding&) = delete;

  // Loads and resolves (once); false with the error text set.
  virtual bool bind();
  // Ignored when empty.
  void set_library_name(const std::string& file_name);
  // Where to look first: empty (the default) uses the platform's search order, which
  // begins with the program's own folder.
  void set_library_folder(const std::string& folder);
  const std::string& library_name() const { return file_name_; }
  bool bound() const;

  const std::string& error_text() const { return error_text_; }
  // A null format empties the text.
  NV_PRINTF(2, 3) void set_error(const char* format, ...);
  void set_error_from_system(uint32_t code);

 protected:
  // Adds an entry to resolve into *slot; false when the table is full.
  bool add_entry(const char* name, void** slot, uint32_t flags = 0);

 private:
  struct Entry {
    std::string name;
    void** slot;
    uint32_t flags;
  };
  std::string error_text_;
  std::string file_name_;
  std::string folder_;
  std::unique_ptr<nv::platform::DynamicLibrary> library_;
  std::vector<Entry> entries_;
};

// One text command or a batch through qlcomm5.
class CommApi {
 public:
  virtual ~CommApi() = default;
  // The library's result: the reply length (reply holds the text) or a negative code
  // (reply emptied, error text set).
  virtual int32_t send_command(const std::string& port, const std::string& command, std::string& reply) = 0;
  // The library's result; the replies stay in the list.
  virtual int32_t send_commands(const std::string& port, CommandList* list) = 0;
  virtual const std::string& error_text() const = 0;
};

// Upload and restart through qlfirmware5. Flags 0 use doUpgrade/doRestart, other flags the
// Ex entry points (kNoExEntryPoint when the library has none).
class FirmwareApi {
 public:
  virtual ~FirmwareApi() = default;
  virtual int32_t upload(uint32_t flags, const std::string& port, const UploadProgress& progress,
                         const uint8_t* image, uint32_t size) = 0;
  virtual int32_t restart(uint32_t flags, const std::string& port) = 0;
  virtual const std::string& error_text() const = 0;
};

// Port listing and port types through qlusb5.
class UsbApi {
 public:
  virtual ~UsbApi() = default;
  // 0 with ports filled, or the library's (or binding's) failure.
  virtual int32_t armband_ports(std::vector<uint32_t>& ports, uint32_t capacity) = 0;
  // The port type, or kNoPortType on failure (error text set); kBindFailed as
  // 0xFFFFFF9C when the library cannot be bound.
  virtual uint32_t port_type(uint32_t port_number) = 0;
  virtual const std::string& error_text() const = 0;
};

// Hands out a fresh binding for each use (each is freed right after).
class LibrarySet {
 public:
  virtual ~LibrarySet() = default;
  virtual std::unique_ptr<CommApi> comm() = 0;
  virtual std::unique_ptr<FirmwareApi> firmware() = 0;
  virtual std::unique_ptr<UsbApi> usb() = 0;
  // Why the port cannot be opened at all (no such device, access denied, held by another
  // program), in words for the user with what to do; empty when it opens. An armband that
  // opens but keeps quiet is no concern of this: the upgrade may take it to be in its
  // bootloader. The default has no port to try.
  virtual std::string port_problem(const std::string& port) {
    (void)port;
    return {};
  }
};

class CommLibrary : public LibraryBinding, public CommApi {
 public:
  CommLibrary();
  int32_t send_command(const std::string& port, const std::string& command, std::string& reply) override;
  int32_t send_commands(const std::string& port, CommandList* list) override;
  const std::string& error_text() const override { return LibraryBinding::error_text(); }

 private:
  void set_send_error(int32_t result);
  decltype(&SendCommand) send_command_ = nullptr;
  decltype(&SendCommands) send_commands_ = nullptr;
  void* debug_armband_ = nullptr;
  void* debug_stream_ = nullptr;
};

class FirmwareLibrary : public LibraryBinding, public FirmwareApi {
 public:
  typedef int32_t (*DoUpgrade)(void* reserved, const uint8_t* image, uint32_t image_length, const char* port_name,
                               UpgradeProgress progress);
  typedef int32_t (*DoUpgradeEx)(uint32_t flags, void* reserved, const uint8_t* image, uint32_t image_length,
                                 const char* port_name, UpgradeProgress progress);
  typedef int32_t (*DoRestart)(const char* port_name);
  typedef int32_t (*DoRestartEx)(uint32_t flags, const char* port_name);

  FirmwareLibrary();
  int32_t upload(uint32_t flags, const std::string& port, const UploadProgress& progress, const uint8_t* image,
                 uint32_t size) override;
  int32_t restart(uint32_t flags, const std::string& port) override;
  const std::string& error_text() const override { return LibraryBinding::error_text(); }

 private:
  DoUpgrade do_upgrade_ = nullptr;
  void* get_default_version_ = nullptr;
  void* get_image_version_ = nullptr;
  DoRestart do_restart_ = nullptr;
  DoUpgradeEx do_upgrade_ex_ = nullptr;
  DoRestartEx do_restart_ex_ = nullptr;
};

class UsbLibrary : public LibraryBinding, public UsbApi {
 public:
  // The exported types of qlusb5 exactly: a call through any other type is undefined.
  typedef int32_t (*GetArmbandPortsFn)(uint32_t mode, uint32_t* ports, uint32_t* count);
  typedef int32_t (*GetPortTypeFn)(int32_t port_number);

  explicit UsbLibrary(uint32_t driver_mode = kArmbandDriverMode);
  int32_t armband_ports(std::vector<uint32_t>& ports, uint32_t capacity) override;
  uint32_t port_type(uint32_t port_number) override;
  const std::string& error_text() const override { return LibraryBinding::error_text(); }

 private:
  uint32_t mode_;
  GetArmbandPortsFn get_armband_ports_ = nullptr;
  GetPortTypeFn get_port_type_ = nullptr;
  void* others_[15] = {};
};

// The program's own version text ("1, 2, 0, 0" style, as file versions read). On this
// platform it is the version the build embeds in the program; false when none is.
bool program_version(std::string& out, size_t max_chars = 100);

// The real libraries, each loaded by name for one use (from `folder` first when set).
class BoundLibraries : public LibrarySet {
 public:
  explicit BoundLibraries(std::string folder = {}) : folder_(std::move(folder)) {}
  std::unique_ptr<CommApi> comm() override;
  std::unique_ptr<FirmwareApi> firmware() override;
  std::unique_ptr<UsbApi> usb() override;
  // Opens the port as the protocol libraries do, and closes it at once.
  std::string port_problem(const std::string& port) override;

 private:
  std::string folder_;
};

}  // namespace nv::wizard
