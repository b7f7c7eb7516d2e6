/*
 * Helpers for JNI natives: they wrap Java string and byte-array arguments until release, build
 * byte arrays, strings and string arrays as results, report progress to a Java object's "progress"
 * (I)V method and form exported native symbol names. Progress reports go straight through Progress
 * on the calling thread, or through DeferredProgress, which holds a global reference and the VM so
 * that any thread can report. After JNI calls that may throw, the pending exception is cleared and
 * turned into nullptr or false, so the caller can keep making JNI calls.
 */
#include "norvale/jni/conventions.h"

#include <cstdint>
#include <cstdarg>
#include <cstdio>

#include "norvale/platform/dynlib.h"

namespace nv::jni {

// Answers whether an exception was pending and clears it; most JNI calls must not be made while
// one is pending.
bool clear_exception(JNIEnv* env) noexcept {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// --- Arguments -----------------------------------------------------------------------

TextArg::TextArg(JNIEnv* env, jstring text) noexcept : env_(env), text_(text) {
  // A null jstring leaves chars_ null, which is the same state as a failed fetch.
  if (!text_) return;
  chars_ = env_->GetStringUTFChars(text_, nullptr);
  if (clear_exception(env_)) chars_ = nullptr;  // out of memory
}

// chars_ is reset, so a second call does nothing.
void TextArg::release() noexcept {
  if (!chars_) return;
  env_->ReleaseStringUTFChars(text_, chars_);
  chars_ = nullptr;
}

ByteArrayArg::ByteArrayArg(JNIEnv* env, jbyteArray array) noexcept : env_(env), array_(array) {
  if (!array_) return;
  const jsize length = env_->GetArrayLength(array_);
  elements_ = env_->GetByteArrayElements(array_, nullptr);
  if (clear_exception(env_)) {  // out of memory
    elements_ = nullptr;
    return;
  }
  // A VM may give no elements for an empty array; that is still an argument.
  taken_ = elements_ != nullptr || length == 0;
  // Example: an empty array whose VM gives null elements ends with taken_ true and size_ 0.
  size_ = elements_ && length > 0 ? static_cast<std::size_t>(length) : 0;
}

void ByteArrayArg::release() noexcept {
  taken_ = false;
  size_ = 0;
  if (!elements_) return;
  // Mode 0 copies any changes back into the Java array and frees the element buffer.
  env_->ReleaseByteArrayElements(array_, elements_, 0);
  elements_ = nullptr;
}

// --- Results -------------------------------------------------------------------------

jbyteArray new_byte_array(JNIEnv* env, const void* data, std::size_t size) noexcept {
  // jsize is 32 bits, so larger sizes cannot become an array length.
  if (size > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  const auto length = static_cast<jsize>(size);
  jbyteArray array = new_zeroed_byte_array(env, length);
  // An empty array is returned without touching data, which may then be null.
  if (!array || length == 0) return array;
  env->SetByteArrayRegion(array, 0, length, static_cast<const jbyte*>(data));
  if (clear_exception(env)) {
    env->DeleteLocalRef(array);
    return nullptr;
  }
  return array;
}

jbyteArray new_byte_array(JNIEnv* env, std::span<const std::uint8_t> bytes) noexcept {
  return new_byte_array(env, bytes.data(), bytes.size());
}

// An empty span gives Java null rather than a zero-length array.
jbyteArray new_byte_array_or_null(JNIEnv* env, std::span<const std::uint8_t> bytes) noexcept {
  return bytes.empty() ? nullptr : new_byte_array(env, bytes);
}

jbyteArray new_zeroed_byte_array(JNIEnv* env, jsize length) noexcept {
  if (length < 0) return nullptr;
  jbyteArray array = env->NewByteArray(length);
  if (clear_exception(env)) return nullptr;  // out of memory
  return array;
}

bool copy_into(JNIEnv* env, jbyteArray array, std::span<const std::uint8_t> bytes) noexcept {
  if (!array) return false;
  const jsize capacity = env->GetArrayLength(array);
  // At most the array's length is copied: 10 bytes into a 4-element array copy the first 4 and
  // still return true.
  const std::size_t count = bytes.size() < static_cast<std::size_t>(capacity) ? bytes.size() : capacity;
  if (count == 0) return true;
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(count), reinterpret_cast<const jbyte*>(bytes.data()));
  return !clear_exception(env);
}

jstring new_string(JNIEnv* env, const char* text) noexcept {
  if (!text) return nullptr;
  jstring string = env->NewStringUTF(text);
  if (clear_exception(env)) return nullptr;
  return string;
}

namespace {

// Builds the array element by element, giving back each element's local reference at
// once so that a long list cannot exhaust the native's local reference table.
template <class Texts, class TextOf>
jobjectArray make_string_array(JNIEnv* env, const Texts& texts, TextOf text_of) noexcept {
  if (texts.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  jclass string_class = env->FindClass("java/lang/String");
  if (clear_exception(env) || !string_class) return nullptr;
  // Elements start as null; entries whose text is null are skipped and stay null in Java.
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(texts.size()), string_class, nullptr);
  env->DeleteLocalRef(string_class);
  if (clear_exception(env) || !array) return nullptr;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const char* text = text_of(texts[i]);
    if (!text) continue;
    jstring element = new_string(env, text);
    bool failed = element == nullptr;
    if (!failed) {
      env->SetObjectArrayElement(array, static_cast<jsize>(i), element);
      failed = clear_exception(env);
      env->DeleteLocalRef(element);
    }
    if (failed) {
      // On a failure the partly filled array is dropped and nullptr is returned.
      env->DeleteLocalRef(array);
      return nullptr;
    }
  }
  return array;
}

}  // namespace

jobjectArray new_string_array(JNIEnv* env, std::span<const std::string> texts) noexcept {
  return make_string_array(env, texts, [](const std::string& text) { return text.c_str(); });
}

jobjectArray new_string_array(JNIEnv* env, std::span<const char* const> texts) noexcept {
  return make_string_array(env, texts, [](const char* text) { return text; });
}

// --- Progress ------------------------------------------------------------------------

jmethodID find_progress_method(JNIEnv* env, jobject self) noexcept {
  if (!self) return nullptr;
  jclass type = env->GetObjectClass(self);
  if (!type) return nullptr;
  jmethodID method = env->GetMethodID(type, "progress", "(I)V");
  // A missing method throws NoSuchMethodError; clearing it means the object simply gets no
  // reports.
  if (clear_exception(env)) method = nullptr;  // NoSuchMethodError: no progress
  env->DeleteLocalRef(type);
  return method;
}

void Progress::report(int percent) const noexcept {
  if (!method_) return;
  env_->CallVoidMethod(self_, method_, static_cast<jint>(percent));
  // An exception thrown by the Java method is discarded so the native can go on.
  clear_exception(env_);
}

JavaVM* java_vm_of(JNIEnv* env) noexcept {
  JavaVM* vm = nullptr;
  // nullptr for a null env or when the VM cannot be got.
  if (!env || env->GetJavaVM(&vm) != JNI_OK) return nullptr;
  return vm;
}

namespace {

// Variadic so that the jint percent reaches CallVoidMethodV; any exception thrown by the call is
// cleared.
void call_void_method(JNIEnv* env, jobject self, jmethodID method, ...) {
  va_list arguments;
  va_start(arguments, method);
  env->CallVoidMethodV(self, method, arguments);
  va_end(arguments);
  clear_exception(env);
}

// The environment of a thread the VM does not know yet, attached for one call.
JNIEnv* attach(JavaVM* vm) noexcept {
  // JavaVMAttachArgs takes a non-const name, hence the writable array.
  char name[] = "norvale-progress";
  JavaVMAttachArgs attach_args{JNI_VERSION_1_6, name, nullptr};
  void* env = nullptr;
  if (vm->AttachCurrentThread(&env, &attach_args) != JNI_OK) return nullptr;
  return static_cast<JNIEnv*>(env);
}

}  // namespace

bool DeferredProgress::begin(JNIEnv* env, jobject self, JavaVM* vm) noexcept {
  // Any earlier registration is released first, so begin may be called again.
  end();
  if (!vm) vm = java_vm_of(env);
  if (!vm || !self) return false;
  jmethodID method = find_progress_method(env, self);
  if (!method) return false;
  // A global reference keeps self valid after the native call's local frame ends and usable from
  // other threads.
  jobject held = env->NewGlobalRef(self);
  if (clear_exception(env) || !held) return false;
  vm_ = vm;
  self_ = held;
  method_ = method;
  env_ = nullptr;  // got on the first report
  // Only this thread caches an environment, and it is fetched on its first report.
  owner_ = std::this_thread::get_id();
  return true;
}

void DeferredProgress::report(int percent) noexcept {
  if (!method_) return;
  if (std::this_thread::get_id() == owner_) {
    // For a thread that is already attached, AttachCurrentThread returns its current environment,
    // and it is never detached here.
    if (!env_) env_ = attach(vm_);  // the native's own thread: already attached, no new attachment
    if (env_) call_void_method(env_, self_, method_, static_cast<jint>(percent));
    return;
  }
  // An environment belongs to one thread; another thread gets its own.
  void* known = nullptr;
  // A thread the VM already knows keeps its attachment; a thread attached below is detached right
  // after its one call.
  if (vm_->GetEnv(&known, JNI_VERSION_1_6) == JNI_OK) {
    call_void_method(static_cast<JNIEnv*>(known), self_, method_, static_cast<jint>(percent));
    return;
  }
  if (JNIEnv* env = attach(vm_)) {
    call_void_method(env, self_, method_, static_cast<jint>(percent));
    vm_->DetachCurrentThread();
  }
}

void DeferredProgress::end() noexcept {
  if (self_) {
    void* env = nullptr;
    // The global reference has to be deleted through an environment of the current thread, so an
    // unattached thread is attached just for that.
    if (vm_->GetEnv(&env, JNI_VERSION_1_6) == JNI_OK) {
      static_cast<JNIEnv*>(env)->DeleteGlobalRef(self_);
    } else if (JNIEnv* attached = attach(vm_)) {
      attached->DeleteGlobalRef(self_);
      vm_->DetachCurrentThread();
    }
  }
  vm_ = nullptr;
  self_ = nullptr;
  method_ = nullptr;
  env_ = nullptr;
  owner_ = {};
}

// --- Exported names ------------------------------------------------------------------

namespace {

bool plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void append_unicode_escape(std::string& out, unsigned unit) {
  char buffer[8];
  // Four lowercase hex digits of one UTF-16 unit, e.g. ' ' becomes "_00020".
  std::snprintf(buffer, sizeof buffer, "_0%04x", unit & 0xFFFFu);
  out += buffer;
}

// Decodes one UTF-8 sequence at text[i]; a malformed byte stands for itself.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // extra is the count of continuation bytes: 0xC0..0xDF give 1, 0xE0..0xEF give 2, 0xF0..0xF7
  // give 3; stray continuation bytes and 0xF8 and up give 0.
  const std::size_t extra = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  // A sequence cut short also stands alone: lead 0xE2 with only one byte after it has extra 2,
  // which is not below 2.
  if (extra == 0 || extra >= text.size() - i) {
    ++i;
    return lead;
  }
  // 0x3F >> extra keeps the lead's payload bits; "é" (C3 A9) gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t code = lead & (0x3Fu >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return lead;
    }
    code = (code << 6) | (next & 0x3Fu);
  }
  i += extra + 1;
  return code;
}

// JNI name escaping: letters and digits are kept, '.' and '/' become '_' only in class names, '_',
// ';' and '[' become "_1", "_2" and "_3", and everything else becomes "_0" plus hex.
void append_escaped(std::string& out, std::string_view part, bool slashes_separate) {
  for (std::size_t i = 0; i < part.size();) {
    const auto c = static_cast<unsigned char>(part[i]);
    if (c < 0x80) {
      ++i;
      if (plain(c)) out += static_cast<char>(c);
      else if (slashes_separate && (c == '.' || c == '/')) out += '_';
      else if (c == '_') out += "_1";
      else if (c == ';') out += "_2";
      else if (c == '[') out += "_3";
      else append_unicode_escape(out, c);
      continue;
    }
    const char32_t code = next_code_point(part, i);
    // Code points above U+FFFF become a surrogate pair: U+1F600 has offset 0xF600, giving units
    // 0xD83D and 0xDE00.
    if (code > 0xFFFF) {
      const char32_t offset = code - 0x10000;
      append_unicode_escape(out, 0xD800 + (offset >> 10));
      append_unicode_escape(out, 0xDC00 + (offset & 0x3FF));
    } else {
      append_unicode_escape(out, code);
    }
  }
}

}  // namespace

// Example: class "a.b.C" with method "run_x" gives "Java_a_b_C_run_1x".
std::string jni_native_name(std::string_view class_name, std::string_view method) {
  std::string name = "Java_";
  append_escaped(name, class_name, true);
  name += '_';
  append_escaped(name, method, false);
  return name;
}

// Example: "Java_a_b_C_run" with 12 argument bytes gives "_Java_a_b_C_run@12".
std::string decorated_native_name(std::string_view jni_name, int argument_bytes) {
  std::string name = "_";
  name += jni_name;
  name += '@';
  name += std::to_string(argument_bytes);
  return name;
}

std::string native_symbol(std::string_view jni_name, int argument_bytes) {
  return platform::java_native_symbol(std::string(jni_name), argument_bytes);
}

}  // namespace nv::jni
