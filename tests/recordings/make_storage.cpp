// Writes a generated storage image to a file, for the tests that run the programs:
//   make_storage FILE SIZE [SEED [SERIAL [FIRST_EPOCH]]]
#include <cstdio>
#include <cstdlib>

#include "norvale/sim/storage_generator.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_storage FILE SIZE [SEED [SERIAL [FIRST_EPOCH]]]\n");
    return 2;
  }
  nv::sim::StorageRecipe recipe;
  recipe.size = std::strtoull(argv[2], nullptr, 10);
  if (argc > 3) recipe.seed = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  if (argc > 4) recipe.serial = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  if (argc > 5) recipe.first_epoch = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
  auto bytes = nv::sim::generate_storage(recipe);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) return 1;
  return 0;
}
