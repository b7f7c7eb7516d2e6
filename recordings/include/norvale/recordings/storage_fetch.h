// The whole storage of an armband through a protocol library's "retrieve RAW" command,
// in parts that each fit the library's retrieval buffer, so that a storage of any size
// up to the capacity the armband reports can be had. Each part is one call of the
// library (the same UPLOAD requests as one "retrieve", with its re-requests).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nv::recordings {

// Sends one command line and gives the reply: the library's result (below 0 a failure)
// and its text.
using CommandSender = std::function<int32_t(const std::string& command, std::string* reply)>;

struct FetchedStorage {
  std::vector<uint8_t> image;
  uint64_t in_use = 0;       // what the armband reported, and the image's size
  uint64_t capacity = 0;
  int32_t serial = -1;       // the serial number slot the library reads
  int generation = 26;
  std::string model;         // "VX31" (from the product code), empty when unknown
  std::string firmware;      // "11.00.03", empty when unknown
};

// A part's reply: "CRB_FILE: <in use> bytes of <capacity>", "RAW <offset> <count> SERIAL
// <serial> GENERATION <g>", then the bytes in hexadecimal.
struct RawPart {
  uint64_t in_use = 0, capacity = 0, offset = 0;
  int32_t serial = -1;
  int generation = 0;
  std::vector<uint8_t> bytes;
};
bool parse_raw_reply(std::string_view reply, RawPart* part, std::string* error);

// Bytes in each part: whole requests of 8800 bytes that fit the 3145728-byte buffer.
inline constexpr uint32_t kPartBytes = 357 * 8800;

// part_progress(low, high) is told, before each part, the share of the whole (0..100)
// that the library's progress of that part stands for.
bool fetch_storage(const CommandSender& send, FetchedStorage* storage, std::string* error,
                   const std::function<void(int low, int high)>& part_progress = {});

// "retrieve"'s reply for the storage: its size line, then "No Data" or the export text.
std::string retrieve_text(const FetchedStorage& storage);

}  // namespace nv::recordings
