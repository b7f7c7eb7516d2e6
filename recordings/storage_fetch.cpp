/*
 * Reads an armband's storage through "retrieve RAW <offset> <count>" commands: a first request for
 * 0 bytes gives the sizes, serial and generation, then parts of at most kPartBytes are appended
 * until in_use bytes are held, each part checked against that first reply. take_line and match
 * parse the line-based replies. Afterwards the product code and version are asked for, and an
 * armband that does not answer them is still a success. retrieve_text rebuilds "retrieve"'s text
 * from an image.
 */
#include "norvale/recordings/storage_fetch.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "norvale/stored/format.h"
#include "norvale/stored/stored_export.h"

namespace nv::recordings {
namespace {

// Removes the first line and its '\n' from text and drops a trailing '\r'; a text without '\n' is
// taken whole and left empty.
std::string_view take_line(std::string_view& text) {
  size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The words of a line matched against a pattern of fixed words and numbers ("#").
bool match(std::string_view line, std::initializer_list<std::string_view> pattern, std::vector<int64_t>* numbers) {
  // Words are split on single spaces, so a doubled space yields an empty word that fails. A "#"
  // word must be a whole decimal integer, and numbers are appended even when a later word fails.
  // The line must have no words left over.
  for (std::string_view expected : pattern) {
    size_t space = line.find(' ');
    std::string_view word = line.substr(0, space);
    line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    if (expected == "#") {
      int64_t v = 0;
      auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
      if (ec != std::errc() || end != word.data() + word.size()) return false;
      numbers->push_back(v);
    } else if (word != expected) {
      return false;
    }
  }
  return line.empty();
}

std::string model_of_product_code(int code) {
  switch (code) {
    case 2: return "GL24";
    case 4: return "Midge";
    case 8: return "VX35";
    case 16: return "VX31";
    // An unknown code gives an empty model, which the archive stores as NULL.
    default: return {};
  }
}

}  // namespace

bool parse_raw_reply(std::string_view reply, RawPart* part, std::string* error) {
  std::vector<int64_t> n;
  // Numbers from both lines collect in n: n[0] in use, n[1] capacity, n[2] offset, n[3] count,
  // n[4] serial and n[5] generation.
  if (!match(take_line(reply), {"CRB_FILE:", "#", "bytes", "of", "#"}, &n) ||
      !match(take_line(reply), {"RAW", "#", "#", "SERIAL", "#", "GENERATION", "#"}, &n)) {
    *error = "the library answered \"retrieve RAW\" with something else";
    return false;
  }
  part->in_use = static_cast<uint64_t>(n[0]);
  part->capacity = static_cast<uint64_t>(n[1]);
  part->offset = static_cast<uint64_t>(n[2]);
  part->serial = static_cast<int32_t>(n[4]);
  part->generation = static_cast<int>(n[5]);
  const auto count = static_cast<size_t>(n[3]);
  std::string hex(take_line(reply));
  size_t length = count;
  part->bytes.assign(count, 0);
  // The hex line must hold exactly two digits per announced byte, so a count of 3 needs 6
  // characters, and decode_hex must return 0.
  if (hex.size() != 2 * count || nv::stored::decode_hex(hex.c_str(), part->bytes.data(), &length) != 0) {
    *error = "the library's \"retrieve RAW\" reply does not hold the bytes it announces";
    return false;
  }
  return true;
}

bool fetch_storage(const CommandSender& send, FetchedStorage* storage, std::string* error,
                   const std::function<void(int, int)>& part_progress) {
  std::string reply;
  FetchedStorage& s = *storage;
  s = FetchedStorage{};
  // On a failed send the error is the reply with its trailing line ends removed, or "retrieve
  // failed" when the reply is empty.
  auto ask = [&](uint64_t offset, uint64_t count, RawPart* part) {
    const std::string command = "retrieve RAW " + std::to_string(offset) + " " + std::to_string(count);
    if (send(command, &reply) < 0) {
      *error = reply.empty() ? "retrieve failed" : reply;
      while (!error->empty() && (error->back() == '\n' || error->back() == '\r')) error->pop_back();
      return false;
    }
    return parse_raw_reply(reply, part, error);
  };
  // The sizes first, so that the parts and their progress are known from the start.
  RawPart sizes;
  // A count of 0 asks for no bytes, only the two header lines.
  if (!ask(0, 0, &sizes)) return false;
  s.in_use = sizes.in_use;
  s.capacity = sizes.capacity;
  s.serial = sizes.serial;
  s.generation = sizes.generation;
  // Only what exceeds the capacity the armband itself reports is refused.
  if (s.in_use > s.capacity) {
    *error = "the armband reports " + std::to_string(s.in_use) + " bytes in use, more than its capacity of " +
             std::to_string(s.capacity) + " bytes";
    return false;
  }
  s.image.reserve(s.in_use);
  // The offset advances by the bytes actually returned, which may be fewer than asked for; an
  // empty part ends with an error, so the loop cannot stall.
  for (uint64_t offset = 0; offset < s.in_use;) {
    // With 5000000 bytes in use and kPartBytes of 3141600, the first part is told (0, 62) and the
    // second (62, 100).
    if (part_progress)
      part_progress(static_cast<int>(offset * 100 / s.in_use),
                    static_cast<int>(std::min<uint64_t>(offset + kPartBytes, s.in_use) * 100 / s.in_use));
    RawPart part;
    if (!ask(offset, kPartBytes, &part)) return false;
    if (part.in_use != s.in_use) {
      *error = "the storage changed while it was read (" + std::to_string(s.in_use) + " bytes, then " +
               std::to_string(part.in_use) + "): retrieve it again";
      return false;
    }
    if (part.offset != offset) {
      *error = "the library gave another part of the storage than the one asked for";
      return false;
    }
    if (part.bytes.empty()) {
      *error = "the storage ended at byte " + std::to_string(offset) + " of the " + std::to_string(s.in_use) +
               " reported in use";
      return false;
    }
    // The serial is taken from the latest part.
    s.serial = part.serial;
    s.image.insert(s.image.end(), part.bytes.begin(), part.bytes.end());
    offset += part.bytes.size();
  }
  // What the archive keeps of the armband; an armband that does not say is kept without.
  std::vector<int64_t> n;
  // The shared reply buffer is reused; a failed or unmatched answer leaves the model or firmware
  // empty.
  if (send("get productcode", &reply) >= 0) {
    std::string_view r = reply;
    if (match(take_line(r), {"Product", "code:", "#"}, &n)) s.model = model_of_product_code(static_cast<int>(n[0]));
  }
  if (send("get version", &reply) >= 0) {
    std::string_view r = reply;
    std::string_view line = take_line(r);
    if (line.substr(0, 9) == "Version: ") s.firmware = std::string(line.substr(9));
  }
  return true;
}

std::string retrieve_text(const FetchedStorage& storage) {
  char line[64];
  // The size is written as in_use converted to int32_t.
  std::snprintf(line, sizeof line, "CRB_FILE: %ld bytes\r\n", static_cast<long>(static_cast<int32_t>(storage.in_use)));
  std::string text = line;
  // A storage at or below kNoDataBytes is reported as "No Data" and is not decoded.
  if (storage.in_use <= nv::stored::kNoDataBytes) return text + "No Data\r\n";
  nv::stored::ExportSettings settings;
  settings.serial = storage.serial;
  // Diagnostics are exported for every generation except 24.
  settings.diagnostics = storage.generation != 24;
  nv::stored::export_text(storage.image.data(), storage.image.size(), text, settings);
  return text;
}

}  // namespace nv::recordings
