// Natives of com.norvale.test.ConventionsHost, written the way the libraries write theirs.
// The generated header declares them, so a definition that drifts from the Java
// declaration does not compile. Only guarded() uses guard(): elsewhere it would hide an
// exception that a helper failed to clear.
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "com_norvale_test_ConventionsHost.h"
#include "norvale/jni/conventions.h"

namespace {

// Stands for the protocol library: the VM saved earlier, a forwarder held while a
// command runs, and a lower layer that only knows a plain callback.
struct LibraryState {
  JavaVM* vm = nullptr;
  nv::jni::DeferredProgress forwarder;
};
LibraryState state;

void progress_report(int percent) { state.forwarder.report(percent); }

// Reports step * 100 / steps for step 0..steps (fewer than one step counts as one).
template <class Report>
void run_steps(int steps, Report report) {
  if (steps < 1) steps = 1;
  for (int step = 0; step <= steps; ++step) report(step * 100 / steps);
}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL Java_com_norvale_test_ConventionsHost_echo(JNIEnv* env, jobject, jstring text) {
  nv::jni::TextArg arg(env, text);
  if (!arg) return nullptr;
  const std::string copy(arg.view());
  arg.release();
  return nv::jni::new_string(env, copy);
}

JNIEXPORT jbyteArray JNICALL Java_com_norvale_test_ConventionsHost_textBytes(JNIEnv* env, jobject, jstring text) {
  nv::jni::TextArg arg(env, text);
  const std::string_view view = arg.view();
  return nv::jni::new_byte_array_or_null(
      env, {reinterpret_cast<const std::uint8_t*>(view.data()), view.size()});
}

JNIEXPORT jbyteArray JNICALL Java_com_norvale_test_ConventionsHost_copyBytes(JNIEnv* env, jobject, jbyteArray data) {
  nv::jni::ByteArrayArg arg(env, data);
  if (!arg) return nullptr;
  return nv::jni::new_byte_array(env, arg.bytes());
}

JNIEXPORT jboolean JNICALL Java_com_norvale_test_ConventionsHost_addOne(JNIEnv* env, jobject, jbyteArray data) {
  nv::jni::ByteArrayArg arg(env, data);
  if (!arg) return JNI_FALSE;
  for (std::uint8_t& byte : arg.bytes()) ++byte;
  return JNI_TRUE;
}

JNIEXPORT jobjectArray JNICALL Java_com_norvale_test_ConventionsHost_words(JNIEnv* env, jobject, jstring text) {
  nv::jni::TextArg arg(env, text);
  if (!arg) return nullptr;
  std::vector<std::string> words;
  std::string_view rest = arg.view();
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    words.emplace_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
    if (rest.empty()) words.emplace_back();
  }
  return nv::jni::new_string_array(env, words);
}

JNIEXPORT jbyteArray JNICALL Java_com_norvale_test_ConventionsHost_padded(JNIEnv* env, jobject, jbyteArray data,
                                                                          jint length) {
  nv::jni::ByteArrayArg arg(env, data);
  jbyteArray out = nv::jni::new_zeroed_byte_array(env, length);
  if (!out || !nv::jni::copy_into(env, out, arg.bytes())) return nullptr;
  return out;
}

JNIEXPORT jboolean JNICALL Java_com_norvale_test_ConventionsHost_isNonZero(JNIEnv*, jobject, jint value) {
  return nv::jni::to_jboolean(value != 0);
}

JNIEXPORT jbyteArray JNICALL Java_com_norvale_test_ConventionsHost_zeroedArray(JNIEnv* env, jobject, jint length) {
  return nv::jni::new_zeroed_byte_array(env, length);
}

JNIEXPORT jboolean JNICALL Java_com_norvale_test_ConventionsHost_directProgress(JNIEnv* env, jobject self, jint steps) {
  const nv::jni::Progress progress(env, self);
  run_steps(steps, [&](int percent) { progress.report(percent); });
  return nv::jni::to_jboolean(progress.available());
}

JNIEXPORT jboolean JNICALL Java_com_norvale_test_ConventionsHost_deferredProgress(JNIEnv* env, jobject self, jint steps) {
  if (!state.vm) state.vm = nv::jni::java_vm_of(env);
  const bool active = state.forwarder.begin(env, self, state.vm);
  run_steps(steps, progress_report);
  state.forwarder.end();
  return nv::jni::to_jboolean(active);
}

JNIEXPORT jboolean JNICALL Java_com_norvale_test_ConventionsHost_deferredProgressFromThread(JNIEnv* env, jobject self,
                                                                                            jint percent) {
  const bool active = state.forwarder.begin(env, self);
  std::thread([percent] { progress_report(percent); }).join();
  state.forwarder.end();
  return nv::jni::to_jboolean(active);
}

JNIEXPORT jboolean JNICALL Java_com_norvale_test_ConventionsHost_guarded(JNIEnv* env, jobject, jint failure) {
  return nv::jni::guard(env, JNI_FALSE, [&]() -> jboolean {
    if (failure == 1) throw std::runtime_error("failed inside the native");
    if (failure == 2) env->FindClass("com/norvale/test/NoSuchClass");  // leaves NoClassDefFoundError pending
    return JNI_TRUE;
  });
}

}  // extern "C"
