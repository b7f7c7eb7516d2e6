// QuilletHook.MockArmband1: stands in for an armband so that host software can run
// without one. Set up from its configuration file:
//   active = yes|no            whether it reports itself active (default yes)
//   reply <command line> = T   OnCommand answers 10 with text T for exactly that line
//   result <command line> = N  OnCommand answers N (with an empty text) for that line
//   default-reply = T          the answer to every other line (result 10) ...
//   default-result = N         ... or this result (default 0: not answered)
//   data-file = PATH           the storage that GetData serves (relative to the file) ...
//   data-hex = HEX             ... or given as hexadecimal digits
//   data-serial = N            the serial number GetData hands back (default: unchanged)
//   data-total = N             the total byte count it reports (default: the data's size)
//   data-result = N            GetData's result (default 10 with data, else -1)
//   log = PATH                 every call is appended there
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "norvale/platform/compiler.h"
#include "server.h"

namespace nv::hookobj {
namespace {

constexpr int32_t kSuccess = 10;
constexpr int32_t kError = -1;

class MockArmband final : public Server {
 public:
  explicit MockArmband(Config config) : config_(std::move(config)) {}

  int32_t invoke(int32_t dispid, NvVariant* args, int32_t count, NvVariant* result) override {
    switch (dispid) {
      case 1:
        if (count != 0) return NV_E_BAD_ARGUMENTS;
        config_.log("IsActive");
        return_bool(result, config_.number("active").value_or(1) != 0);
        return NV_S_OK;
      case 2: return on_command(args, count, result);
      case 3: return get_data(args, count, result);
      default: return NV_E_MEMBER_NOT_FOUND;
    }
  }

 private:
  int32_t on_command(NvVariant* args, int32_t count, NvVariant* result) {
    if (count != 2 || kind_of(args[0]) != NV_VT_TEXT || !(args[1].type & NV_VT_BYREF)) return NV_E_BAD_ARGUMENTS;
    const std::string line = text_of(args[0]);
    config_.log("OnCommand " + line);
    int32_t code;
    std::string reply;
    if (auto r = config_.number("result " + line)) {
      code = *r;
    } else if (auto t = config_.text("reply " + line)) {
      code = kSuccess;
      reply = *t;
    } else if (auto d = config_.text("default-reply")) {
      code = kSuccess;
      reply = *d;
    } else {
      code = config_.number("default-result").value_or(0);
    }
    if (!set_text(args[1], reply)) return NV_E_FAILED;
    return_number(result, code);
    return NV_S_OK;
  }

  int32_t get_data(NvVariant* args, int32_t count, NvVariant* result) {
    if (count != 3 || !(args[0].type & NV_VT_BYREF) || !(args[1].type & NV_VT_BYREF) || !(args[2].type & NV_VT_BYREF))
      return NV_E_BAD_ARGUMENTS;
    config_.log("GetData");
    std::string hex;
    bool have = true;
    size_t bytes = 0;
    if (auto path = config_.text("data-file")) {
      const std::string& p = *path;
      const bool absolute = !p.empty() && (p[0] == '/' || p[0] == '\\' || (p.size() > 1 && p[1] == ':'));
      std::string full = absolute ? p : config_.folder + p;
      std::ifstream file(full, std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      have = static_cast<bool>(file) || file.eof();
      static const char digits[] = "0123456789ABCDEF";
      hex.reserve(data.size() * 2);
      for (unsigned char c : data) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
      }
      bytes = data.size();
    } else if (auto text = config_.text("data-hex")) {
      hex = *text;
      bytes = hex.size() / 2;
    } else {
      have = false;
    }
    int32_t code = config_.number("data-result").value_or(have ? kSuccess : kError);
    if (auto serial = config_.number("data-serial")) set_number(args[0], *serial);
    set_number(args[1], config_.number("data-total").value_or(static_cast<int32_t>(bytes)));
    if (!set_text(args[2], hex)) return NV_E_FAILED;
    return_number(result, code);
    return NV_S_OK;
  }

  Config config_;
};

}  // namespace
}  // namespace nv::hookobj

std::span<const nv::platform::ServedClass> nv::platform::served_classes() {
  static const ServedClass classes[] = {nv::hookobj::kMockArmbandClass};
  return classes;
}

NV_EXPORT int32_t NvCreateObject(const char* clsid, const char* config, NvDispatch** object) {
  using namespace nv::hookobj;
  return create_object(clsid, config, object, [](const std::string& id, Config c) -> std::unique_ptr<Server> {
    if (id != kMockArmbandClsid) return nullptr;
    return std::make_unique<MockArmband>(std::move(c));
  });
}
