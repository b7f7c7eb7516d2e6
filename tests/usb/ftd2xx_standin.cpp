// Stands in for the FTDI library in tests: FT_Reload records its call in
// $NORVALE_SYSTEM_ROOT/ft_reload.txt and succeeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" __attribute__((visibility("default"))) uint32_t FT_Reload(uint16_t vid, uint16_t pid) {
  const char* root = std::getenv("NORVALE_SYSTEM_ROOT");
  if (!root) return 1;
  std::FILE* f = std::fopen((std::string(root) + "/ft_reload.txt").c_str(), "a");
  if (!f) return 1;
  std::fprintf(f, "%04x:%04x\n", vid, pid);
  std::fclose(f);
  return 0;
}
