// "retrieve": the armband's whole storage through streamed UPLOAD requests, then its
// export text. One request of up to 8800 bytes makes the armband stream up to 200
// blocks of 44 bytes without acknowledgement; blocks that do not come are asked for
// again one by one, a bounded number of layers deep.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "norvale/link/bytes.h"
#include "norvale/platform/clock.h"
#include "norvale/serial/command_context.h"
#include "norvale/stored/stored_export.h"
#include "reply.h"

namespace nv::serial {

using namespace nv::link;

namespace {

constexpr uint32_t kRequestSize = 8800;
constexpr int kLevels = 6;
constexpr uint64_t kBlockWaitMs = 1000;  // from the last block received
constexpr uint32_t kNoData = 128;        // a storage this small holds no recording

class Retrieval {
 public:
  Retrieval(CommandContext& cx, Reply& reply) : cx_(cx), state_(cx.state()), reply_(reply) {}

  // 0 with the bytes obtained in *obtained, or -1 after the failure text.
  int fetch(uint8_t* buffer, size_t capacity, uint32_t* obtained);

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
  total = get_le32(answer, kFileWord0Offset);
  state_.total_size = total;
  reply_.append("CRB_FILE: %ld bytes\r\n", static_cast<long>(static_cast<int32_t>(total)));
  // Never a part of the storage passed off as the whole.
  if (total > capacity) {
    reply_.append("Retrieve failed: the storage holds %lu bytes, more than the %lu bytes the retrieval buffer takes\r\n",
                  static_cast<unsigned long>(total), static_cast<unsigned long>(capacity));
    return -1;
  }
  load_param_cache();
  const auto& serial_entry = state_.param_cache[2];
  state_.serial_slot = static_cast<int32_t>(serial_entry.valid ? get_le32(serial_entry.value.data(), 0) : 0);
  cx_.progress(0, 0, "Retrieving data");

  uint32_t got = 0;
  uint32_t offset = 0;
  for (; offset + kRequestSize <= total; offset += kRequestSize) {
    int r = get_bytes(buffer + offset, kRequestSize, offset, kLevels);
    if (r < 0) {
      reply_.append_text("Retrieve failed\r\n");
      return -1;
    }
    got += static_cast<uint32_t>(r);
    cx_.progress(0, static_cast<int32_t>(state_.retrieved * 100u / total), "Retrieving data");
  }
  if (total % kRequestSize) {
    int r = get_bytes(buffer + offset, total % kRequestSize, offset, kLevels);
    if (r < 0) {
      reply_.append_text("Retrieve failed\r\n");
      return -1;
    }
    got += static_cast<uint32_t>(r);
  }
  *obtained = got;
  return 0;
}

}  // namespace

int cui_retrieve(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  if ((argc > 1 && argv[1][0] != 'P') || (argc > 2 && argv[2][0] != 'P')) {
    reply.append("# usage: %s PDP\r\n", argv[0]);
    return -1;
  }
  CommandState& state = cx.state();
  if (!state.retrieval_buffer) state.retrieval_buffer = std::make_unique<uint8_t[]>(CommandState::kRetrievalBufferSize);
  uint8_t* buffer = state.retrieval_buffer.get();

  cx.progress_range(0, 70);
  uint32_t obtained = 0;
  if (Retrieval(cx, reply).fetch(buffer, CommandState::kRetrievalBufferSize, &obtained) != 0) return -1;
  cx.progress(0, 100, "");
  if (state.total_size <= kNoData) {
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
