// The names natives are exported and looked up under.
#include <gtest/gtest.h>

#include <string>

#include "com_norvale_test_ConventionsHost.h"
#include "norvale/jni/conventions.h"
#include "norvale/platform/dynlib.h"

namespace {

using nv::jni::function_argument_bytes;
using nv::jni::native_argument_bytes;
using nv::jni::win32_argument_bytes;

// Slot sizes of the 32-bit standard call, not of the machine building this.
static_assert(win32_argument_bytes<JNIEnv*> == 4);
static_assert(win32_argument_bytes<jobject> == 4);
static_assert(win32_argument_bytes<jbyteArray> == 4);
static_assert(win32_argument_bytes<jboolean> == 4);
// jboolean, jbyte, jchar and jshort are narrower than a slot, but each still takes a whole 4
// bytes, so a decorated suffix counts slots, not type sizes.
static_assert(win32_argument_bytes<jbyte> == 4);
static_assert(win32_argument_bytes<jchar> == 4);
static_assert(win32_argument_bytes<jshort> == 4);
static_assert(win32_argument_bytes<jint> == 4);
static_assert(win32_argument_bytes<jfloat> == 4);
static_assert(win32_argument_bytes<jlong> == 8);
static_assert(win32_argument_bytes<jdouble> == 8);

// Every native starts with the JNIEnv* and its object or class, so an empty list is 8 bytes and
// the others add their slots: jlong 8 + jboolean 4 + jdouble 8 = 20, plus 8 gives 28.
static_assert(native_argument_bytes<> == 8);
static_assert(native_argument_bytes<jstring> == 12);
static_assert(native_argument_bytes<jbyteArray, jint> == 16);
static_assert(native_argument_bytes<jlong, jboolean, jdouble> == 28);

// From the declarations javac generated for the test class.
static_assert(function_argument_bytes<decltype(Java_com_norvale_test_ConventionsHost_echo)> == 12);
// function_argument_bytes takes either the function type or a pointer to it. guarded's env, object
// and jint make 4 + 4 + 4 = 12.
static_assert(function_argument_bytes<decltype(&Java_com_norvale_test_ConventionsHost_guarded)> == 12);

// argument_bytes becomes the number after the '@' of the decorated form, which is the JNI name
// with a leading underscore.
struct NameCase {
  const char* class_name;
  const char* method;
  int argument_bytes;
  const char* jni_name;
  const char* decorated;
};

TEST(JniNames, DecoratedNamesOfTheDeviceClasses) {
  // The last case gives its class with slashes and expects the same underscore-separated name. Its
  // jlong and jstring come to 8 + 8 + 4 = 20.
  const NameCase cases[] = {
      {"com.norvale.device.serial.SerialPort", "open", native_argument_bytes<jstring>,
       "Java_com_norvale_device_serial_SerialPort_open", "_Java_com_norvale_device_serial_SerialPort_open@12"},
      {"com.norvale.device.serial.SerialPort", "close", native_argument_bytes<>,
       "Java_com_norvale_device_serial_SerialPort_close", "_Java_com_norvale_device_serial_SerialPort_close@8"},
      {"com.norvale.device.serial.SerialPort", "writeBytes", native_argument_bytes<jbyteArray, jint>,
       "Java_com_norvale_device_serial_SerialPort_writeBytes",
       "_Java_com_norvale_device_serial_SerialPort_writeBytes@16"},
      {"com.norvale.serialComm.device.usb.Usb", "setAddr", native_argument_bytes<jint, jint>,
       "Java_com_norvale_serialComm_device_usb_Usb_setAddr", "_Java_com_norvale_serialComm_device_usb_Usb_setAddr@16"},
      {"com/norvale/common/applets/armband/FirmwareHelper3", "upload", native_argument_bytes<jlong, jstring>,
       "Java_com_norvale_common_applets_armband_FirmwareHelper3_upload",
       "_Java_com_norvale_common_applets_armband_FirmwareHelper3_upload@20"},
  };
  // The decorated name is built from the computed JNI name, so a wrong escape fails both checks,
  // and SCOPED_TRACE names the Java method in any failure.
  for (const NameCase& c : cases) {
    SCOPED_TRACE(std::string(c.class_name) + "." + c.method);
    const std::string jni_name = nv::jni::jni_native_name(c.class_name, c.method);
    EXPECT_EQ(jni_name, c.jni_name);
    EXPECT_EQ(nv::jni::decorated_native_name(jni_name, c.argument_bytes), c.decorated);
  }
}

// '_' becomes _1, ';' _2 and '[' _3. Any other character outside letters and digits becomes _0
// plus four lowercase hex digits of its UTF-16 unit, so '$' is _00024 and a supplementary
// character yields two escaped surrogates. A byte that is not valid UTF-8 is escaped as its own
// value: after the lead E2 comes no continuation, so E2, 28 and A1 come out separately.
TEST(JniNames, EscapesAsJniDoes) {
  const struct {
    const char* class_name;
    const char* method;
    const char* expected;
  } cases[] = {
      {"a.b_c.D", "get_x", "Java_a_b_1c_D_get_1x"},
      {"p.Outer$Inner", "run", "Java_p_Outer_00024Inner_run"},
      {"p.C", "m;[", "Java_p_C_m_2_3"},
      {"p.Caf\xC3\xA9", "m", "Java_p_Caf_000e9_m"},                 // U+00E9
      {"p.C", "\xE2\x82\xAC", "Java_p_C__020ac"},                 // U+20AC
      {"p.C", "\xF0\x9D\x84\x9E", "Java_p_C__0d834_0dd1e"},        // U+1D11E as a surrogate pair
      {"p.C", "\xFF", "Java_p_C__000ff"},                          // not UTF-8: the byte itself
      {"p.C", "x\xC3", "Java_p_C_x_000c3"},                        // cut short at the end
      {"p.C", "\xE2\x28\xA1", "Java_p_C__000e2_00028_000a1"},      // broken continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nv::jni::jni_native_name(c.class_name, c.method), c.expected) << c.class_name << "." << c.method;
  }
}

// A dispatch library's lookup, against a real library whose natives are written with the
// conventions: the name it asks for is the name the library exports on this platform.
TEST(JniNames, NativeSymbolFindsTheExportedNative) {
  nv::platform::DynamicLibrary library;
  ASSERT_TRUE(library.load(NVTEST_CONVENTIONS_LIBRARY)) << library.error_text();
  const char* methods[] = {"echo", "words", "deferredProgress"};
  const int bytes[] = {
      function_argument_bytes<decltype(Java_com_norvale_test_ConventionsHost_echo)>,
      function_argument_bytes<decltype(Java_com_norvale_test_ConventionsHost_words)>,
      function_argument_bytes<decltype(Java_com_norvale_test_ConventionsHost_deferredProgress)>,
  };
  // Each name comes from native_symbol with the argument bytes read off the generated
  // declarations, so it is the lookup a dispatch library would make on this platform.
  for (int i = 0; i < 3; ++i) {
    const std::string name =
        nv::jni::native_symbol(nv::jni::jni_native_name("com.norvale.test.ConventionsHost", methods[i]), bytes[i]);
    EXPECT_NE(library.symbol(name.c_str()), nullptr) << name;
  }
  // A name the library does not export must come back null, so the lookup does not resolve just
  // any name.
  EXPECT_EQ(library.symbol(nv::jni::native_symbol("Java_com_norvale_test_ConventionsHost_missing", 8).c_str()),
            nullptr);
}

}  // namespace
