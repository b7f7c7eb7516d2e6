// What the automation objects here share: the C object around a C++ server, argument
// helpers and the small configuration file each object is set up from.
//
// Configuration: one "key = value" per line; '#' starts a comment line; in values "\r",
// "\n", "\t" and "\\" are escapes. Keys may hold spaces ("reply get serial = ..."): the
// key ends at the first " = ".
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "norvale/automation.h"
#include "norvale/platform/class_server.h"

namespace nv::hookobj {

// Class ids of the objects.
inline constexpr const char* kMockArmbandClsid = "{6E0A41D2-3B57-4C8E-9A1F-2D7C5B80E101}";
inline constexpr const char* kCmdHook3Clsid = "{6E0A41D2-3B57-4C8E-9A1F-2D7C5B80E103}";
inline constexpr const char* kCmdHook4Clsid = "{6E0A41D2-3B57-4C8E-9A1F-2D7C5B80E104}";

// The classes with their program identifiers and method names (by dispatch id from 1).
inline constexpr const char* kMockArmbandMethods[] = {"IsActive", "OnCommand", "GetData"};
inline constexpr const char* kCmdHookMethods[] = {"OnFileInit", "GetProductCode", "GetSerialNumber",
                                                  "GetChargeLevel", "GetChargeStatus"};
inline constexpr nv::platform::ServedClass kMockArmbandClass{"QuilletHook.MockArmband1", kMockArmbandClsid,
                                                             kMockArmbandMethods};
inline constexpr nv::platform::ServedClass kCmdHook4Class{"QuilletHook.CmdHook4", kCmdHook4Clsid, kCmdHookMethods};
// The older hook has no charge methods.
inline constexpr nv::platform::ServedClass kCmdHook3Class{"QuilletHook.CmdHook3", kCmdHook3Clsid,
                                                          std::span(kCmdHookMethods).first(3)};

struct Config {
  std::map<std::string, std::string> values;
  std::string folder;  // of the file with its closing separator ("" for none), for relative paths in it

  std::optional<std::string> text(const std::string& key) const;
  std::optional<int32_t> number(const std::string& key) const;  // decimal, 0x hex or "yes"/"no"
  // Appends one line to the file named by "log", when there is one (tests read it).
  void log(const std::string& line) const;
};

// Reads the file; false when it is named but cannot be read or a line does not parse.
bool load_config(const std::string& path, Config& config);

// Argument access: the kind without the in/out flag, the text or "" and the number.
int32_t kind_of(const NvVariant& v);
std::string text_of(const NvVariant& v);
// Writes an in/out argument; false when it is not one.
bool set_number(NvVariant& v, int32_t n);
bool set_text(NvVariant& v, const std::string& text);
void return_number(NvVariant* result, int32_t n);
void return_bool(NvVariant* result, bool b);

class Server {
 public:
  virtual ~Server() = default;
  virtual int32_t invoke(int32_t dispid, NvVariant* args, int32_t count, NvVariant* result) = 0;
};

// A new C object with one reference, serving through `server`.
NvDispatch* make_object(std::unique_ptr<Server> server);

// NvCreateObject of a shared object: checks the arguments, reads the configuration and
// asks `make` for the server of the class (nullptr: a class this object does not serve).
int32_t create_object(const char* clsid, const char* config, NvDispatch** object,
                      const std::function<std::unique_ptr<Server>(const std::string& clsid, Config config)>& make);

}  // namespace nv::hookobj
