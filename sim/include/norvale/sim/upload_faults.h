// Faults of the streamed storage upload, on top of the reply faults of faults.h: one
// UPLOAD request makes the armband stream many blocks without acknowledgement, so its
// faults are about single blocks of a stream.
#pragma once
#include <cstdint>
#include <set>

namespace nv::sim {

struct UploadFaults {
  std::set<uint32_t> lose_once{};  // storage block numbers (offset / 44) lost the first time they are sent
  uint32_t loss_per_mille = 0;     // every sent block is lost with this chance (seeded, repeatable)
  uint32_t seed = 12345;
  bool reorder = false;            // neighbouring blocks swap places
  int64_t wrong_id_block = -1;     // this storage block carries another upload id (once)
  int64_t misaligned_block = -1;   // this storage block's offset is 10 bytes off (once)
  uint32_t silent_requests = 0;    // this many UPLOAD requests get no answer at all
};

}  // namespace nv::sim
