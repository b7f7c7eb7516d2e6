// Any reply texts: every parser of the wizard, then the armband record fed those texts as
// the replies of its batches (identification, clock, settings and their write-back).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "norvale/wizard/armband_info.h"
#include "norvale/wizard/reply_parsing.h"

namespace {

using namespace nv::wizard;

// Answers entry i of every batch with piece i (cycling); a piece beginning with '!' fails.
class ReplyComm : public CommApi {
 public:
  explicit ReplyComm(const std::vector<std::string>& pieces) : pieces_(pieces) {}
  // Single commands always succeed with an empty reply; only batches draw on the pieces.
  int32_t send_command(const std::string&, const std::string&, std::string& reply) override {
    reply.clear();
    return 0;
  }
  // Entry i gets piece i modulo the number of pieces, so three pieces answer entries 0, 1, 2, 0, 1
  // of a five-entry batch; the whole count is returned even when entries were skipped.
  int32_t send_commands(const std::string&, CommandList* list) override {
    for (int32_t i = 0; i < list->count; ++i) {
      const std::string& piece = pieces_[static_cast<size_t>(i) % pieces_.size()];
      if (!piece.empty() && piece[0] == '!') continue;  // no reply for this entry
      // The extra zeroed byte from calloc terminates the copy; the memory is handed to the entry
      // and not freed here.
      char* text = static_cast<char*>(std::calloc(piece.size() + 1, 1));
      std::memcpy(text, piece.data(), piece.size());
      list->entries[i].reply = text;
    }
    return list->count;
  }
  const std::string& error_text() const override { return error_; }

 private:
  // Held by reference, so the vector must outlive every ReplyComm made from it; here it lives for
  // the whole fuzzer call.
  const std::vector<std::string>& pieces_;
  std::string error_;
};

class ReplyLibraries : public LibrarySet {
 public:
  explicit ReplyLibraries(const std::vector<std::string>& pieces) : pieces_(pieces) {}
  std::unique_ptr<CommApi> comm() override { return std::make_unique<ReplyComm>(pieces_); }
  // No firmware or USB library is supplied, so only the comm path can be exercised.
  std::unique_ptr<FirmwareApi> firmware() override { return nullptr; }
  std::unique_ptr<UsbApi> usb() override { return nullptr; }

 private:
  const std::vector<std::string>& pieces_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces;
  // Splits on NUL bytes: "a\0b" gives "a" and "b", a trailing NUL adds an empty piece, and empty
  // input gives one empty piece, so pieces[0] always exists.
  for (size_t start = 0;;) {
    size_t end = text.find('\0', start);
    pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const char* reply = pieces[0].c_str();
  std::string out, error;
  uint32_t u = 0;
  int32_t s = 0;
  parse::Version v;
  parse::Clock c;
  parse::ZoneChange z;
  parse::clean_text(reply, false, out, error);
  parse::unsigned_after(reply, ": ", true, u);
  parse::signed_after(reply, "zone ", false, s);
  parse::battery(reply, u, error);
  parse::version(reply, v, error);
  // The second piece, when there is one, is the second text capabilities reads; otherwise it gets
  // null.
  parse::capabilities(reply, pieces.size() > 1 ? pieces[1].c_str() : nullptr, u, error);
  parse::serial_number(reply, u, error);
  parse::clock(reply, c, error);
  parse::zone_change(reply, z, error);
  parse::transient_lines(reply);

  ReplyLibraries libraries(pieces);
  ArmbandInfo info(libraries);
  info.set_port_name("COM7");
  // A fixed host clock keeps each input's run repeatable.
  info.set_host_clock([] { return int64_t{1800000000}; });
  // The write-backs run only after both reads returned 0, so they restore values taken from the
  // pieces.
  if (info.read_clock() == 0 && info.read_settings() == 0) {
    info.restore_clock();
    info.restore_settings();
  }
  return 0;
}
