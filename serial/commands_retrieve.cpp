// "retrieve": the armband's whole storage through streamed UPLOAD requests, then its
// export text. One request of up to 8800 bytes makes the armband stream up to 200
// blocks of 44 bytes without acknowledgement; blocks that do not come are asked for
// again one by one, a bounded number of layers deep.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "norvale/link/bytes.h"
#include "norvale/platform/clock.h"
#include "norvale/serial/command_context.h"
#include "norvale/stored/format.h"
#include "norvale/stored/stored_export.h"
#include "reply.h"

namespace nv::serial {

using namespace nv::link;

namespace {

constexpr uint32_t kRequestSize = 8800;
constexpr int kLevels = 6;
constexpr uint64_t kBlockWaitMs = 1000;  // from the last block received

class Retrieval {
 public:
  Retrieval(CommandContext& cx, Reply& reply) : cx_(cx), state_(cx.state()), reply_(reply) {}

  // 0 with the bytes obtained in *obtained, or -1 after the failure text.
  int fetch(uint8_t* buffer, size_t capacity, uint32_t* obtained);
  // The storage's bytes in use and capacity (FILE size): 0, or -1 after the failure text.
  int storage_size(uint32_t* total, uint32_t* capacity);
  // count bytes from offset into buffer: 0 with the bytes obtained, or -1 after "Retrieve failed".
  int fetch_range(uint8_t* buffer, uint32_t offset, uint32_t count, uint32_t* obtained);
  // The armband's serial number from the parameter cache into the serial number slot.
  void take_serial();

 private:
  int get_bytes(uint8_t* destination, uint32_t n, uint32_t offset, int level);
  void load_param_cache();
  void say(const char* format, ...) NV_PRINTF(2, 3);

  CommandContext& cx_;
  CommandState& state_;
  Reply& reply_;
};

void Retrieval::say(const char* format, ...) {
  std::FILE* out = cx_.out();
  if (!out) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
}

void Retrieval::load_param_cache() {
  if (state_.param_cache_loaded) return;
  for (auto& entry : state_.param_cache) {
    uint8_t command[kBlockSize], answer[kBlockSize];
    start_block(command, CRB_PARAMGET);
    put_le16(command, kParamGetCodeOffset, entry.code);
    if (cx_.exchange(command, answer, 0) == 0 && static_cast<int8_t>(answer[kParamGetStatus]) >= 0) {
      std::memcpy(entry.value.data(), answer + kParamGetValueOffset, entry.value.size());
      entry.valid = true;
    }
  }
  state_.param_cache_loaded = true;
}

int Retrieval::get_bytes(uint8_t* destination, uint32_t n, uint32_t offset, int level) {
  const uint8_t id = ++state_.upload_counter;
  if (level <= 0) return -1;
  if (n == 0) return 0;
  const bool chatty = cx_.traits().retrieve_chatty;
  const uint32_t blocks = (n + kUploadChunk - 1) / kUploadChunk;
  std::vector<bool> arrived(blocks);
  std::memset(destination, 0, std::min<uint32_t>(n, 4));

  uint8_t command[kBlockSize];
  start_block(command, CRB_UPLOAD);
  command[kIdAt] = id;
  put_le32(command, kUploadOffsetAt, offset);
  put_le32(command, kUploadCountAt, n);

  uint32_t received = 0, bytes = 0;
  for (int retry = 1;;) {
    if (cx_.send(command) < 0) return -1;
    uint64_t last = nv::platform::tick_ms();
    bool silent = true;
    while (received < blocks) {
      if (nv::platform::tick_ms() - last > kBlockWaitMs) {
        if (chatty) say("get_bytes(): time limit exceeded\r\n");
        break;
      }
      uint8_t block[kBlockSize];
      if (cx_.receive(block) != 0) {
        if (received == 0 && silent) break;
        continue;
      }
      silent = false;
      last = nv::platform::tick_ms();
      if (block[kKindAt] != CRB_UPLOAD || block[kIdAt] != id) {
        if (chatty) say("wrong id\n");
        continue;
      }
      const int64_t d = static_cast<int64_t>(get_le32(block, kUploadOffsetAt)) - offset;
      if (d % kUploadChunk != 0) {
        say("get_samples(): non-integral offset off: %d offset %d spp: %d\r\n",
            static_cast<int32_t>(get_le32(block, kUploadOffsetAt)), static_cast<int32_t>(offset),
            static_cast<int>(kUploadChunk));
        return -1;
      }
      // A block outside the request cannot be placed; one that came twice is counted once.
      if (d < 0 || d >= n) continue;
      const auto j = static_cast<uint32_t>(d / kUploadChunk);
      uint32_t length = std::min<uint32_t>({block[kUploadLengthAt], kUploadChunk, n - static_cast<uint32_t>(d)});
      std::memcpy(destination + d, block + kUploadDataAt, length);
      if (arrived[j]) continue;
      arrived[j] = true;
      ++received;
      bytes += length;
      state_.retrieved = std::min(state_.total_size, state_.retrieved + length);
    }
    if (received > 0 || !silent) break;
    if (chatty) say("Retrying initial packet: %d retry\n", retry);
    if (++retry > cx_.traits().retrieve_initial_retries) return -1;
  }
  for (uint32_t j = 0; j < blocks; ++j) {
    if (arrived[j]) continue;
    if (chatty) say("Re-requesting packet %d from level %d\r\n", static_cast<int>(j), level);
    // The last block of a request may be short: ask for no more than it holds.
    uint32_t at = j * kUploadChunk;
    int r = get_bytes(destination + at, std::min(kUploadChunk, n - at), offset + at, level - 1);
    if (r < 0) return -1;
    arrived[j] = true;
    bytes += static_cast<uint32_t>(r);
  }
  return static_cast<int>(bytes);
}

int Retrieval::fetch(uint8_t* buffer, size_t capacity, uint32_t* obtained) {
  int32_t serial = state_.serial_slot;
  uint32_t total = 0, length = 0;
  int hook = cx_.stand_in_data(&serial, &total, &length, buffer, capacity);
  if (hook == CommandHooks::kDataSupplied) {
    state_.serial_slot = serial;
    state_.total_size = total;
    reply_.append("CRB_FILE: %ld bytes\r\n", static_cast<long>(static_cast<int32_t>(total)));
    *obtained = length;
    return 0;
  }
  if (hook < 0) {  // kDataFailed, or any other failure
    reply_.append_text("CRB_FILE failed\r\n");
    return -1;
  }

  state_.retrieved = 0;
  uint32_t storage_capacity = 0;
  if (storage_size(&total, &storage_capacity) != 0) return -1;
  state_.total_size = total;
  reply_.append("CRB_FILE: %ld bytes\r\n", static_cast<long>(static_cast<int32_t>(total)));
  // Never a part of the storage passed off as the whole.
  if (total > capacity) {
    reply_.append("Retrieve failed: the storage holds %lu bytes, more than the %lu bytes the retrieval buffer takes\r\n",
                  static_cast<unsigned long>(total), static_cast<unsigned long>(capacity));
    return -1;
  }
  take_serial();
  return fetch_range(buffer, 0, total, obtained);
}

int Retrieval::storage_size(uint32_t* total, uint32_t* capacity) {
  cx_.progress(0, 0, "Executing command");
  uint8_t command[kBlockSize], answer[kBlockSize];
  start_block(command, CRB_FILE);
  put_le16(command, kFileFunctionOffset, kFileSize);
  if (cx_.exchange(command, answer, 0) != 0) {
    reply_.append_text("cui_retrieve(): exchange(CRB_FILE) failed\r\n");
    return -1;
  }
  if (static_cast<int8_t>(answer[kFileStatus]) < 0) {
    reply_.append_text("CRB_FILE failed\r\n");
    return -1;
  }
  *total = get_le32(answer, kFileWord0Offset);
  *capacity = get_le32(answer, kFileWord1Offset);
  return 0;
}

void Retrieval::take_serial() {
  load_param_cache();
  const auto& serial_entry = state_.param_cache[2];
  state_.serial_slot = static_cast<int32_t>(serial_entry.valid ? get_le32(serial_entry.value.data(), 0) : 0);
}

int Retrieval::fetch_range(uint8_t* buffer, uint32_t first, uint32_t count, uint32_t* obtained) {
  cx_.progress(0, 0, "Retrieving data");
  uint32_t got = 0;
  uint32_t offset = 0;
  for (; offset + kRequestSize <= count; offset += kRequestSize) {
    int r = get_bytes(buffer + offset, kRequestSize, first + offset, kLevels);
    if (r < 0) {
      reply_.append_text("Retrieve failed\r\n");
      return -1;
    }
    got += static_cast<uint32_t>(r);
    cx_.progress(0, static_cast<int32_t>(state_.retrieved * 100u / count), "Retrieving data");
  }
  if (count % kRequestSize) {
    int r = get_bytes(buffer + offset, count % kRequestSize, first + offset, kLevels);
    if (r < 0) {
      reply_.append_text("Retrieve failed\r\n");
      return -1;
    }
    got += static_cast<uint32_t>(r);
  }
  *obtained = got;
  return 0;
}

// "retrieve RAW offset count": a part of the storage as it is stored, in hexadecimal, for
// programs that keep or decode the storage themselves and fetch one larger than the
// retrieval buffer in parts:
//   CRB_FILE: <in use> bytes of <capacity>
//   RAW <offset> <count> SERIAL <serial number> GENERATION <24|25|26>
//   <2 x count hexadecimal digits>
// count is cut to what is in use and to the retrieval buffer; the result is the bytes
// obtained. A stand-in armband's data are served the same way.
int retrieve_raw(CommandContext& cx, Reply& reply, size_t outsize, uint8_t* buffer, int argc, char** argv) {
  // Plain decimal numbers only (strtoull would take "-1" as a huge one).
  auto number = [](const char* text, unsigned long long* value) {
    char* end = nullptr;
    if (*text < '0' || *text > '9') return false;
    *value = std::strtoull(text, &end, 10);
    return !*end && *value <= UINT32_MAX;
  };
  unsigned long long offset = 0, wanted = 0;
  if (argc != 4 || !number(argv[2], &offset) || !number(argv[3], &wanted)) {
    reply.append("# usage: %s RAW <offset> <count>\r\n", argv[0]);
    return -1;
  }
  CommandState& state = cx.state();
  Retrieval retrieval(cx, reply);
  uint32_t total = 0, capacity = 0, obtained = 0, count = 0;
  int32_t serial = state.serial_slot;
  uint32_t hook_length = 0;
  const int hook = cx.stand_in_data(&serial, &total, &hook_length, buffer, CommandState::kRetrievalBufferSize);
  if (hook < 0) {
    reply.append_text("CRB_FILE failed\r\n");
    return -1;
  }
  if (hook == CommandHooks::kDataSupplied) {
    state.serial_slot = serial;
    capacity = total;
  } else {
    state.retrieved = 0;
    if (retrieval.storage_size(&total, &capacity) != 0) return -1;
  }
  reply.append("CRB_FILE: %lu bytes of %lu\r\n", static_cast<unsigned long>(total), static_cast<unsigned long>(capacity));
  const uint32_t available = hook == CommandHooks::kDataSupplied ? hook_length : total;
  count = static_cast<uint32_t>(std::min<unsigned long long>(
      {wanted, offset < available ? available - offset : 0, CommandState::kRetrievalBufferSize}));
  if (reply.to_buffer() && reply.length() + 80 + size_t{count} * 2 >= outsize) {
    reply.append("Retrieve failed: the reply buffer is too small for %lu bytes\r\n", static_cast<unsigned long>(count));
    return -1;
  }
  if (hook == CommandHooks::kDataSupplied) {
    if (count) std::memmove(buffer, buffer + offset, count);
    obtained = count;
  } else {
    retrieval.take_serial();
    state.total_size = count;
    if (count && retrieval.fetch_range(buffer, static_cast<uint32_t>(offset), count, &obtained) != 0) return -1;
  }
  reply.append("RAW %lu %lu SERIAL %ld GENERATION %d\r\n", static_cast<unsigned long>(offset),
               static_cast<unsigned long>(count), static_cast<long>(state.serial_slot), cx.traits().generation);
  char hex[129];
  for (uint32_t at = 0; at < count; at += 64) {
    uint32_t n = std::min<uint32_t>(64, count - at);
    for (uint32_t i = 0; i < n; ++i) {
      hex[2 * i] = "0123456789abcdef"[buffer[at + i] >> 4];
      hex[2 * i + 1] = "0123456789abcdef"[buffer[at + i] & 0xF];
    }
    hex[2 * n] = '\0';
    reply.append_text(hex);
  }
  reply.append_text("\r\n");
  return static_cast<int>(obtained);
}

}  // namespace

int cui_retrieve(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  const bool raw = argc > 1 && std::strcmp(argv[1], "RAW") == 0;
  if (!raw && ((argc > 1 && argv[1][0] != 'P') || (argc > 2 && argv[2][0] != 'P'))) {
    reply.append("# usage: %s PDP\r\n", argv[0]);
    return -1;
  }
  CommandState& state = cx.state();
  if (!state.retrieval_buffer) state.retrieval_buffer = std::make_unique<uint8_t[]>(CommandState::kRetrievalBufferSize);
  uint8_t* buffer = state.retrieval_buffer.get();
  if (argc > 1 && std::strcmp(argv[1], "RAW") == 0) return retrieve_raw(cx, reply, outsize, buffer, argc, argv);

  cx.progress_range(0, 70);
  uint32_t obtained = 0;
  if (Retrieval(cx, reply).fetch(buffer, CommandState::kRetrievalBufferSize, &obtained) != 0) return -1;
  cx.progress(0, 100, "");
  if (state.total_size <= nv::stored::kNoDataBytes) {
    reply.append_text("No Data\r\n");
    return static_cast<int>(obtained);
  }

  cx.progress_range(70, 100);
  nv::stored::ExportSettings settings;
  settings.serial = state.serial_slot;
  settings.diagnostics = cx.traits().export_diagnostics;
  auto progress = [&](int32_t done, int32_t percent) { cx.progress(done, percent, ""); };
  // Without a reply buffer the text goes to the console.
  std::vector<char> own;
  char* text = out;
  size_t size = outsize;
  size_t used = reply.length();
  if (!out) {
    own.resize(kReplyAreaSize);
    text = own.data();
    size = own.size();
    used = 0;
  }
  nv::stored::ExportOutcome outcome =
      nv::stored::export_stored(buffer, std::min<size_t>(obtained, CommandState::kRetrievalBufferSize), text, size,
                                &used, settings, progress);
  state.serial_slot = outcome.serial;
  if (!out && cx.out()) std::fputs(text, cx.out());
  return outcome.fits ? static_cast<int>(obtained) : -1;
}

}  // namespace nv::serial
