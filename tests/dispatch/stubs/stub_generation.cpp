// Stands for a protocol library (NVTEST_PROTOCOL) or an upload library (NVTEST_UPLOAD),
// built once per generation (NVTEST_NAME, NVTEST_GENERATION). Each entry point notes its
// arguments and answers 1000 + the generation, so a test sees both the way there and back.
#include <jni.h>

#include <cstdint>
#include <cstring>

#include "norvale/armband.h"
#include "norvale/jni/conventions.h"
#include "stub_log.h"

// extern "C" keeps each entry point's name unmangled, so a dispatch library can look it up by its
// plain name. Default visibility keeps the name in the dynamic symbol table even when the build
// hides symbols by default.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Every entry point returns this value. A build with NVTEST_GENERATION 25 answers 1025, so a
// caller's result alone shows which generation's library it reached.
constexpr int32_t kAnswer = 1000 + NVTEST_GENERATION;
}

#if defined(NVTEST_PROTOCOL)
// Pointers are logged with %p and never dereferenced, apart from the strings. The callback is
// never called and out is never written, so the caller's buffer comes back as it went in.
STUB_EXPORT int32_t SendCommand(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                                ProgressCallback callback, const char* command, char* out, uint32_t outlen) {
  nvtest::note("%s SendCommand %s %u %u %d %p %s %p %u", NVTEST_NAME, port, myaddr, hisaddr, medium,
               reinterpret_cast<void*>(callback), command, static_cast<void*>(out), outlen);
  return kAnswer;
}
STUB_EXPORT int32_t SendCommands(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                                 ProgressCallback callback, CommandList* list) {
  nvtest::note("%s SendCommands %s %u %u %d %p %p", NVTEST_NAME, port, myaddr, hisaddr, medium,
               reinterpret_cast<void*>(callback), static_cast<void*>(list));
  return kAnswer;
}
STUB_EXPORT int32_t DebugArmband(const char* port, uint32_t myaddr, uint32_t hisaddr, ProgressCallback callback) {
  nvtest::note("%s DebugArmband %s %u %u %p", NVTEST_NAME, port, myaddr, hisaddr, reinterpret_cast<void*>(callback));
  return kAnswer;
}
STUB_EXPORT int32_t DebugStream(int32_t first, int32_t enable, int32_t third, ProgressCallback callback) {
  nvtest::note("%s DebugStream %d %d %d %p", NVTEST_NAME, first, enable, third, reinterpret_cast<void*>(callback));
  return kAnswer;
}
#endif

#if defined(NVTEST_UPLOAD)
// Local type for the upload progress pointer; it is only logged, never called.
typedef void (*UpgradeProgress)(int32_t percent);

STUB_EXPORT int32_t doUpgrade(void* reserved, const uint8_t* image, uint32_t length, const char* port,
                              UpgradeProgress progress) {
  nvtest::note("%s doUpgrade %p %p %u %s %p", NVTEST_NAME, reserved, static_cast<const void*>(image), length, port,
               reinterpret_cast<void*>(progress));
  return kAnswer;
}
STUB_EXPORT int32_t doRestart(const char* port) {
  nvtest::note("%s doRestart %s", NVTEST_NAME, port);
  return kAnswer;
}
STUB_EXPORT int32_t getDefaultVersion(const char* port, char* buffer, uint32_t* length) {
  nvtest::note("%s getDefaultVersion %s %p %p", NVTEST_NAME, port, static_cast<void*>(buffer),
               static_cast<void*>(length));
  return kAnswer;
}
// The Java native: progress 0, 50, 100 to the calling object, with the environment of the
// running native.
STUB_EXPORT jint JNICALL Java_com_norvale_common_applets_armband_FirmwareHelper_performUpgrade(
    JNIEnv* env, jobject self, jbyteArray image, jint length, jstring port, jint unused) {
  // name is tested before c_str() is used, and the log holds "(null)" when the test fails.
  nv::jni::TextArg name(env, port);
  // The array length is read only for a non-null array, and -1 is logged otherwise, so a null
  // array and an empty one (0) log differently.
  nvtest::note("%s performUpgrade %d %d %s %d", NVTEST_NAME, image ? env->GetArrayLength(image) : -1, length,
               name ? name.c_str() : "(null)", unused);
  nv::jni::Progress progress(env, self);
  // Three fixed steps let a test check both the count and the order of the progress calls.
  for (int percent : {0, 50, 100}) progress.report(percent);
  return kAnswer;
}

#if NVTEST_GENERATION == 25
// These two entry points exist only in the generation-25 upload build. Builds of the other
// generations lack the symbols altogether.
STUB_EXPORT int32_t doUpgradeEx(uint32_t flags, void* reserved, const uint8_t* image, uint32_t length,
                                const char* port, UpgradeProgress progress) {
  nvtest::note("%s doUpgradeEx %u %p %p %u %s %p", NVTEST_NAME, flags, reserved, static_cast<const void*>(image),
               length, port, reinterpret_cast<void*>(progress));
  return kAnswer;
}
STUB_EXPORT int32_t doRestartEx(uint32_t flags, const char* port) {
  nvtest::note("%s doRestartEx %u %s", NVTEST_NAME, flags, port);
  return kAnswer;
}
#endif
#endif
