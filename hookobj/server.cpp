/*
 * Supplies what the automation objects share: a key-value configuration read from a text file,
 * helpers that read and fill argument variants, and the dispatch object wrapping a Server.
 * create_object loads the configuration, lets the caller's factory choose the Server by class id,
 * and wraps it in an Instance whose count starts at one. Every invoke is checked for count and
 * pointers before the Server sees it, and release deletes both Server and Instance when the count
 * reaches zero.
 */
#include "server.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "norvale/platform/dynlib.h"

namespace nv::hookobj {
namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash as the last character is kept as it is; any other escaped character stands for
    // itself, so "\q" gives "q" and two backslashes give one.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    switch (s[++i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      default: out += s[i]; break;
    }
  }
  return out;
}

struct Instance {
  NvDispatch iface;  // first, so that the object's address is the instance's
  std::atomic<uint32_t> refs;
  Server* server;
};

Instance* instance_of(NvDispatch* self) { return reinterpret_cast<Instance*>(self); }

uint32_t add_ref(NvDispatch* self) { return ++instance_of(self)->refs; }

uint32_t release(NvDispatch* self) {
  Instance* in = instance_of(self);
  uint32_t left = --in->refs;
  if (left == 0) {
    delete in->server;
    delete in;
  }
  return left;
}

int32_t invoke(NvDispatch* self, int32_t dispid, NvVariant* args, int32_t count, NvVariant* result) {
  if (count < 0 || (count > 0 && !args) || !result) return NV_E_BAD_ARGUMENTS;
  return instance_of(self)->server->invoke(dispid, args, count, result);
}

const NvDispatchTable kTable = {add_ref, release, invoke};

}  // namespace

std::optional<std::string> Config::text(const std::string& key) const {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::optional<int32_t> Config::number(const std::string& key) const {
  auto t = text(key);
  if (!t) return std::nullopt;
  // Words map to 1 or 0; otherwise base 0 lets "0x1F" read as 31 and "017" as octal 15, while
  // trailing text such as "12abc" makes the key count as absent.
  if (*t == "yes" || *t == "true") return 1;
  if (*t == "no" || *t == "false") return 0;
  char* end = nullptr;
  long long v = std::strtoll(t->c_str(), &end, 0);
  if (end == t->c_str() || *end) return std::nullopt;
  return static_cast<int32_t>(v);
}

void Config::log(const std::string& line) const {
  auto path = text("log");
  if (!path) return;
  std::ofstream file(*path, std::ios::app | std::ios::binary);
  file << line << '\n';
}

bool load_config(const std::string& path, Config& config) {
  config = {};
  if (path.empty()) return true;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  config.folder = nv::platform::folder_of(path);
  std::string line;
  while (std::getline(file, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    // The separator needs its spaces: "a=b" makes the whole file fail, "key =" gives an empty
    // value, and a repeated key keeps the later value.
    size_t eq = t.find(" = ");
    if (eq == std::string::npos) {
      if (t.back() != '=') return false;
      config.values[trim(t.substr(0, t.size() - 1))] = "";  // "key =" : an empty value
      continue;
    }
    config.values[trim(t.substr(0, eq))] = unescape(trim(t.substr(eq + 3)));
  }
  return true;
}

int32_t kind_of(const NvVariant& v) { return v.type & ~NV_VT_BYREF; }

std::string text_of(const NvVariant& v) { return kind_of(v) == NV_VT_TEXT && v.text ? v.text : ""; }

bool set_number(NvVariant& v, int32_t n) {
  if (!(v.type & NV_VT_BYREF)) return false;
  // Any text the variant held is freed first, so turning a text into a number leaks nothing.
  std::free(v.text);
  v.text = nullptr;
  v.type = NV_VT_I4 | NV_VT_BYREF;
  v.number = n;
  return true;
}

bool set_text(NvVariant& v, const std::string& text) {
  if (!(v.type & NV_VT_BYREF)) return false;
  // The copy is made before the old text is freed, so a failed allocation leaves the variant
  // untouched.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return false;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  std::free(v.text);
  v.type = NV_VT_TEXT | NV_VT_BYREF;
  v.text = copy;
  return true;
}

void return_number(NvVariant* result, int32_t n) { *result = NvVariant{NV_VT_I4, n, nullptr}; }
void return_bool(NvVariant* result, bool b) { *result = NvVariant{NV_VT_BOOL, b ? 1 : 0, nullptr}; }

NvDispatch* make_object(std::unique_ptr<Server> server) {
  // The count starts at one for the reference handed to the caller.
  auto* in = new Instance{{&kTable}, {1}, server.release()};
  return &in->iface;
}

int32_t create_object(const char* clsid, const char* config, NvDispatch** object,
                      const std::function<std::unique_ptr<Server>(const std::string& clsid, Config config)>& make) {
  if (!clsid || !object) return NV_E_BAD_ARGUMENTS;
  *object = nullptr;
  Config c;
  // A null configuration path becomes empty, which load_config accepts as an empty configuration.
  if (!load_config(config ? config : "", c)) return NV_E_FAILED;
  std::unique_ptr<Server> server = make(clsid, std::move(c));
  // The factory returns null for a class id it does not serve.
  if (!server) return NV_E_NO_CLASS;
  *object = make_object(std::move(server));
  return NV_S_OK;
}

}  // namespace nv::hookobj
