// A library that loads another one through the shared loader, so that "beside the
// loading library" means a folder other than the program's.
#include "norvale/dispatch/library_loader.h"
#include "norvale/platform/last_error.h"

extern "C" __attribute__((visibility("default"))) int nvtest_probe_load(const char* file_name,
                                                                       const char* log_name) {
  nv::diag::RotatingLog log;
  log.set_name(log_name);
  nv::platform::DynamicLibrary lib;
  if (!nv::dispatch::load_library(lib, file_name, log)) return -static_cast<int>(nv::platform::last_error());
  auto answer = lib.function<int (*)()>("nvtest_answer");
  return answer ? answer() : -1;
}
