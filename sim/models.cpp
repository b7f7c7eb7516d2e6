/*
 * Holds fixed per-generation and per-model trait tables, looks rows up in them, and parses model
 * names and firmware strings. Lookups never fail: an unmatched model or generation gets the last
 * row. parse_model takes either the model name in any letter case or the decimal port type.
 * parse_firmware takes exactly three dot-separated decimal numbers.
 */
#include "norvale/sim/models.h"

#include <array>
#include <charconv>
#include <cctype>

namespace nv::sim {
namespace {

constexpr std::array<GenerationTraits, 3> kGenerations{{
    // gen scan   mwrite vanish protocol alternate
    {24, false, false, false, 921600, 0},
    {25, false, false, false, 921600, 0},
    {26, true, true, true, 921600, 921200},
}};

constexpr std::array<ModelTraits, 4> kModels{{
    // model         name     type gen  firmware      serial   board  capacity  in use
    {Model::GL24, "GL24", 2, 24, {8, 1, 12}, 2400117, 4101, 2097152, 262144},
    {Model::Midge, "Midge", 4, 25, {9, 1, 30}, 2500342, 4202, 4194304, 524288},
    {Model::VX35, "VX35", 8, 26, {10, 2, 5}, 3500561, 4303, 8388608, 1048576},
    {Model::VX31, "VX31", 16, 26, {11, 0, 3}, 3100788, 4404, 8388608, 786432},
}};

// Rejects empty text, signs, trailing characters and values past the uint32_t range, because the
// whole text must be consumed.
bool parse_number(std::string_view text, uint32_t* out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, 10);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

const ModelTraits& model_traits(Model model) {
  for (const auto& traits : kModels) {
    if (traits.model == model) return traits;
  }
  // An unmatched model falls back to the last row, VX31 here.
  return kModels.back();
}

const GenerationTraits& generation_traits(int generation) {
  for (const auto& traits : kGenerations) {
    if (traits.generation == generation) return traits;
  }
  return kGenerations.back();
}

std::optional<Model> parse_model(std::string_view text) {
  for (const auto& traits : kModels) {
    std::string_view name = traits.name;
    bool same = name.size() == text.size();
    for (size_t i = 0; same && i < name.size(); ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) ==
             std::tolower(static_cast<unsigned char>(text[i]));
    }
    uint32_t type = 0;
    // The port type is an alternative key: "vx35", "8" and "08" all give VX35.
    if (same || (parse_number(text, &type) && type == static_cast<uint32_t>(traits.port_type))) {
      return traits.model;
    }
  }
  return std::nullopt;
}

std::optional<FirmwareVersion> parse_firmware(std::string_view text) {
  uint32_t parts[3];
  for (int i = 0; i < 3; ++i) {
    size_t dot = text.find('.');
    std::string_view part = i < 2 ? text.substr(0, dot) : text;
    if ((i < 2 && dot == std::string_view::npos) || !parse_number(part, &parts[i])) {
      return std::nullopt;
    }
    if (i < 2) text.remove_prefix(dot + 1);
  }
  return FirmwareVersion{parts[0], parts[1], parts[2]};
}

std::string to_string(const FirmwareVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.build);
}

}  // namespace nv::sim
