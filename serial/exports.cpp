// The exported C entry points: thin, over the one library-wide instance. Here, and only
// here, a call's outcome becomes the interface's result code.
#include "exported.h"
#include "norvale/platform/compiler.h"
#include "norvale/serial/library.h"

#ifndef NV_GENERATION
#error "NV_GENERATION must name the generation this library is built for"
#endif

namespace {
// Evaluated while compiling: a generation without traits does not build.
constexpr const nv::serial::GenerationTraits& kTraits = nv::serial::traits_for(NV_GENERATION);

}  // namespace

using nv::serial::exported_library;
using nv::serial::result_code;

nv::serial::ProtocolLibrary& nv::serial::exported_library() {
  static ProtocolLibrary library(kTraits);
  return library;
}

NV_EXPORT int32_t SendCommand(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                              ProgressCallback callback, const char* command, char* out, uint32_t outlen) {
  return result_code(exported_library().send_command(port, myaddr, hisaddr, medium, callback, command, out, outlen));
}

NV_EXPORT int32_t SendCommands(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                               ProgressCallback callback, CommandList* list) {
  return result_code(exported_library().send_commands(port, myaddr, hisaddr, medium, callback, list));
}

NV_EXPORT int32_t DebugArmband(const char* port, uint32_t myaddr, uint32_t hisaddr, ProgressCallback callback) {
  return result_code(exported_library().debug_armband(port, myaddr, hisaddr, callback));
}

NV_EXPORT int32_t DebugStream(int32_t first, int32_t enable, int32_t third, ProgressCallback callback) {
  return result_code(exported_library().debug_stream(first, enable, third, callback));
}
