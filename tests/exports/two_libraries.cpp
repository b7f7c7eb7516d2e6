// Loads the first library into the global scope (as a program linked against it has it)
// and then the second on its own; the second finds whatever the first exports before its
// own copies. Exit code 0 when both loaded.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: nvtest_two_libraries FIRST SECOND\n");
    return 2;
  }
  for (int i = 1; i <= 2; ++i) {
    if (!::dlopen(argv[i], RTLD_NOW | (i == 1 ? RTLD_GLOBAL : RTLD_LOCAL))) {
      std::fprintf(stderr, "%s\n", ::dlerror());
      return 1;
    }
  }
  return 0;
}
