// What every Java native of the system has in common: how arguments are taken and given
// back, how results are made, how progress reaches the calling object, and the name a
// native is exported under.
//
// Natives are instance methods, exported as
//   extern "C" JNIEXPORT jboolean JNICALL Java_<class>_<method>(JNIEnv*, jobject, ...)
// and run on the Java caller's thread. Nothing escapes to the caller: every JNI call below
// that can raise is checked and its exception cleared, so a failure shows only in the
// result (false, null, an empty reply). Wrap a native's body in guard() so that a C++
// exception cannot escape either.
#pragma once

#include <jni.h>

#include "norvale/platform/compiler.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace nv::jni {

// Clears a pending Java exception; true when there was one.
bool clear_exception(JNIEnv* env) noexcept;

// Booleans cross as exactly 1 and 0.
constexpr jboolean to_jboolean(bool value) noexcept { return value ? JNI_TRUE : JNI_FALSE; }
constexpr bool from_jboolean(jboolean value) noexcept { return value != JNI_FALSE; }

// Runs a native's body and returns its result, or `on_failure` when the body threw or left
// a Java exception pending (which is cleared).
//   return nv::jni::guard(env, JNI_FALSE, [&] { ...; return nv::jni::to_jboolean(ok); });
template <class Body>
std::invoke_result_t<Body&> guard(JNIEnv* env, std::type_identity_t<std::invoke_result_t<Body&>> on_failure,
                                  Body&& body) noexcept {
  try {
    auto result = body();
    if (clear_exception(env)) return on_failure;
    return result;
  } catch (...) {
    clear_exception(env);
    return on_failure;
  }
}

// ---------------------------------------------------------------------------------------
// Arguments. Both hold the VM's copy only while they live (or until release()), so a
// native gives everything back before it returns.

// A String argument as the single-byte text of GetStringUTFChars (modified UTF-8: ASCII
// stays as it is), given back with ReleaseStringUTFChars.
class TextArg {
 public:
  TextArg(JNIEnv* env, jstring text) noexcept;
  ~TextArg() { release(); }
  TextArg(const TextArg&) = delete;
  TextArg& operator=(const TextArg&) = delete;

  // Null for a null String, when the VM could not give the characters, or after release().
  const char* c_str() const noexcept { return chars_; }
  explicit operator bool() const noexcept { return chars_ != nullptr; }
  // Empty when c_str() is null.
  std::string_view view() const noexcept { return chars_ ? std::string_view(chars_) : std::string_view(); }

  void release() noexcept;

 private:
  JNIEnv* env_;
  jstring text_;
  const char* chars_ = nullptr;
};

// A byte[] argument through GetByteArrayElements, given back with ReleaseByteArrayElements
// in mode 0: changes made through data() reach the Java array.
class ByteArrayArg {
 public:
  ByteArrayArg(JNIEnv* env, jbyteArray array) noexcept;
  ~ByteArrayArg() { release(); }
  ByteArrayArg(const ByteArrayArg&) = delete;
  ByteArrayArg& operator=(const ByteArrayArg&) = delete;

  // False for a null array, when the VM could not give the elements, or after release().
  explicit operator bool() const noexcept { return taken_; }
  // May be null when size() is 0.
  std::uint8_t* data() const noexcept { return reinterpret_cast<std::uint8_t*>(elements_); }
  // The array's real length (0 when there are no elements). A length that the caller
  // passes beside the array must be limited to this.
  std::size_t size() const noexcept { return size_; }
  std::span<std::uint8_t> bytes() const noexcept { return {data(), size()}; }

  void release() noexcept;

 private:
  JNIEnv* env_;
  jbyteArray array_;
  jbyte* elements_ = nullptr;
  std::size_t size_ = 0;
  bool taken_ = false;
};

// ---------------------------------------------------------------------------------------
// Results. Each gives null when the VM cannot make the object (the exception is cleared);
// a native with nothing to return returns null itself.

// A new byte[] holding `bytes` (no bytes: an empty array).
jbyteArray new_byte_array(JNIEnv* env, std::span<const std::uint8_t> bytes) noexcept;
jbyteArray new_byte_array(JNIEnv* env, const void* data, std::size_t size) noexcept;
// As new_byte_array, but null for no bytes.
jbyteArray new_byte_array_or_null(JNIEnv* env, std::span<const std::uint8_t> bytes) noexcept;
// A new byte[] of `length` zero bytes; null for a negative length.
jbyteArray new_zeroed_byte_array(JNIEnv* env, jsize length) noexcept;
// Copies `bytes` to the start of `array`, at most the array's length of them; false for a
// null array or a failed copy.
bool copy_into(JNIEnv* env, jbyteArray array, std::span<const std::uint8_t> bytes) noexcept;

// A new String from the text's bytes (up to its NUL), through NewStringUTF; null text
// gives null.
jstring new_string(JNIEnv* env, const char* text) noexcept;
inline jstring new_string(JNIEnv* env, const std::string& text) noexcept { return new_string(env, text.c_str()); }

// A new String[] (class "java/lang/String") of the texts, in order; a null entry stays
// null. Null when any element cannot be made.
jobjectArray new_string_array(JNIEnv* env, std::span<const std::string> texts) noexcept;
jobjectArray new_string_array(JNIEnv* env, std::span<const char* const> texts) noexcept;

// ---------------------------------------------------------------------------------------
// Progress: the calling object's instance method "progress" with signature "(I)V", called
// with the percentage. An object without it gets no progress. Whatever the method throws
// is cleared, and the native goes on.

// The calling object's progress method, or null (the NoSuchMethodError is cleared).
jmethodID find_progress_method(JNIEnv* env, jobject self) noexcept;

// Reports straight away with the environment of the running native (the upload libraries).
// Lives inside the native's call.
class Progress {
 public:
  Progress(JNIEnv* env, jobject self) noexcept
      : env_(env), self_(self), method_(find_progress_method(env, self)) {}
  bool available() const noexcept { return method_ != nullptr; }
  void report(int percent) const noexcept;

 private:
  JNIEnv* env_;
  jobject self_;
  jmethodID method_;
};

// Reports later through a callback of a lower layer (the protocol library): holds the
// object through a global reference from begin() to end() and calls it with an environment
// it caches, getting one from the saved JavaVM with AttachCurrentThread while it has none.
// begin() and end() run on the native's thread; report() normally does too. A report from
// a thread the VM does not know attaches that thread for the call only and detaches it
// again. report() must not overlap end().
class DeferredProgress {
 public:
  DeferredProgress() = default;
  ~DeferredProgress() { end(); }
  DeferredProgress(const DeferredProgress&) = delete;
  DeferredProgress& operator=(const DeferredProgress&) = delete;

  // Holds `self` and looks up its progress method. `vm` is the JavaVM saved earlier (by
  // the library's open); null takes it from `env` with GetJavaVM. Ends a previous begin.
  // False when no progress will be reported (no method, no global reference, no VM);
  // nothing is held then.
  bool begin(JNIEnv* env, jobject self, JavaVM* vm = nullptr) noexcept;
  bool active() const noexcept { return method_ != nullptr; }
  void report(int percent) noexcept;
  // Deletes the global reference and forgets the environment, the object and the method.
  void end() noexcept;

 private:
  JavaVM* vm_ = nullptr;
  jobject self_ = nullptr;  // global reference
  jmethodID method_ = nullptr;
  JNIEnv* env_ = nullptr;  // cached for the owner thread only
  std::thread::id owner_;
};

// The VM behind an environment, or null.
JavaVM* java_vm_of(JNIEnv* env) noexcept;

// ---------------------------------------------------------------------------------------
// Exported names. On 32-bit Windows a native is exported as "_<JNI name>@<N>", N the bytes
// its arguments take on the stack, environment and object included; elsewhere under its
// plain JNI name. Dispatch libraries look natives up with native_symbol().

// Stack bytes of one argument in the 32-bit standard call, whatever the size on the
// building machine: whole 4-byte slots, so every pointer, reference, jboolean, jbyte,
// jchar, jshort, jint and jfloat takes 4 and jlong and jdouble take 8.
template <class T>
inline constexpr int win32_argument_bytes = [] {
  static_assert(std::is_pointer_v<T> || std::is_arithmetic_v<T>, "not a JNI argument type");
  if constexpr (std::is_pointer_v<T>) return 4;
  else return sizeof(T) > 4 ? 8 : 4;
}();

// N for a native with the given own arguments (after the environment and the object):
// native_argument_bytes<jstring> == 12.
template <class... Args>
inline constexpr int native_argument_bytes =
    win32_argument_bytes<JNIEnv*> + win32_argument_bytes<jobject> + (0 + ... + win32_argument_bytes<Args>);

namespace detail {
template <class Fn>
struct argument_bytes_of;
template <class R, class... Args>
struct argument_bytes_of<R(Args...)> {
  static constexpr int value = (0 + ... + win32_argument_bytes<Args>);
};
template <class R, class... Args>
struct argument_bytes_of<R(Args...) noexcept> : argument_bytes_of<R(Args...)> {};
#if defined(NV_DISTINCT_STDCALL)
template <class R, class... Args>
struct argument_bytes_of<R NV_STDCALL(Args...)> : argument_bytes_of<R(Args...)> {};
template <class R, class... Args>
struct argument_bytes_of<R NV_STDCALL(Args...) noexcept> : argument_bytes_of<R(Args...)> {};
#endif
}  // namespace detail

// N from a native's own declaration (all arguments as written), so that a lookup cannot
// drift from the definition: function_argument_bytes<decltype(Java_a_B_open)> == 12.
template <class Fn>
inline constexpr int function_argument_bytes =
    detail::argument_bytes_of<std::remove_cvref_t<std::remove_pointer_t<Fn>>>::value;

// The JNI name of a native: "Java_", the class with its package, "_", the method, each
// escaped as JNI does ('.' and '/' become '_', '_' "_1", ';' "_2", '[' "_3", any other
// character outside [A-Za-z0-9] "_0xxxx" with its UTF-16 code in lower-case hex).
//   jni_native_name("com.norvale.device.serial.SerialPort", "open")
//     == "Java_com_norvale_device_serial_SerialPort_open"
std::string jni_native_name(std::string_view class_name, std::string_view method);

// The 32-bit Windows spelling "_<jni_name>@<argument_bytes>", on every platform.
std::string decorated_native_name(std::string_view jni_name, int argument_bytes);

// The exported name on the platform being built for (nv::platform::java_native_symbol).
std::string native_symbol(std::string_view jni_name, int argument_bytes);

}  // namespace nv::jni
