// What the service and retrieval commands keep while the library is loaded: the visual
// list, the channel table of "calibrate", and the retrieval state (buffer, upload
// counter, serial number slot, parameter cache).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nv::serial {

struct ChannelTableEntry {
  char name[12] = {};  // at most 8 characters are stored
  int number = 0;
};

struct CommandState {
  static constexpr int kMaxVisuals = 20;
  static constexpr size_t kMaxChannels = 100;
  static constexpr size_t kRetrievalBufferSize = 0x300000;
  static constexpr size_t kParamCacheValueSize = 44;

  int visual_count = -1;  // probed once, on the first usage answer of "visual"
  std::array<std::string, kMaxVisuals> visual_names{};

  std::vector<ChannelTableEntry> channels;
  bool channels_read = false;

  uint8_t upload_counter = 0;
  int32_t serial_slot = -1;
  uint32_t total_size = 0;
  uint32_t retrieved = 0;
  struct CachedParam {
    uint16_t code;
    std::array<uint8_t, kParamCacheValueSize> value{};
    bool valid = false;
  };
  std::array<CachedParam, 3> param_cache{{{13}, {14}, {17}}};
  bool param_cache_loaded = false;
  std::unique_ptr<uint8_t[]> retrieval_buffer;  // allocated on the first retrieval

  // Ends a repeating "value"; the console's key by default.
  std::function<bool()> key_pressed;
};

}  // namespace nv::serial
