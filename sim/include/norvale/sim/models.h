// Armband models and firmware generations as data: everything that differs between
// them is looked up here rather than tested in scattered conditionals.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nv::sim {

enum class Model { GL24, Midge, VX35, VX31 };

struct FirmwareVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  friend bool operator==(const FirmwareVersion&, const FirmwareVersion&) = default;
};

// What one firmware generation can do.
struct GenerationTraits {
  int generation;             // 24, 25, 26
  bool knows_file_scan;       // FILE function 5
  bool knows_memory_write;    // block code 0x93
  bool vanishes_on_reboot;    // USB CDC device: the port goes away while it restarts
  uint32_t protocol_baud;     // the rate of the armband protocol
  uint32_t alternate_baud;    // another accepted rate (the upload rate), 0 when none
};

struct ModelTraits {
  Model model;
  const char* name;           // "GL24", "Midge", "VX35", "VX31"
  int port_type;              // 2, 4, 8, 16
  int generation;
  FirmwareVersion default_firmware;
  uint32_t default_serial;
  uint32_t default_board;
  uint32_t storage_capacity;  // bytes
  uint32_t storage_in_use;    // bytes recorded when the armband is created
};

const ModelTraits& model_traits(Model model);
const GenerationTraits& generation_traits(int generation);
inline const GenerationTraits& generation_traits(Model model) {
  return generation_traits(model_traits(model).generation);
}

// "VX31", "vx31", "16" (port type) all name VX31; nothing for anything else.
std::optional<Model> parse_model(std::string_view text);

// "11.0.3" (also "11.00.03"); nothing unless three decimal parts.
std::optional<FirmwareVersion> parse_firmware(std::string_view text);
std::string to_string(const FirmwareVersion& version);  // "11.0.3"

}  // namespace nv::sim
