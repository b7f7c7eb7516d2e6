// The two ways into one loaded library, as a deliverable holds them: the exported C
// functions and the Java host's natives, over the one library-wide instance. A call on one
// path must wait for a call on the other, or their blocks interleave on the one link and
// one path closes the port under the other.
//
// The natives get an environment that answers the few calls they make (the strings and
// byte arrays of their arguments); everything else about the VM is not needed here.
#include <gtest/gtest.h>

#include <jni.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "norvale/armband.h"
#include "norvale/link/protocol.h"
#include "norvale/platform/clock.h"
#include "norvale/serial/java_port.h"
#include "scripted_armband.h"

namespace {

using nv::test::Block;
using nv::test::Bytes;

// ---- a Java environment for arguments only ----------------------------------------

struct JavaBytes {
  std::vector<jbyte> bytes;
};

class ArgumentsOnlyEnv {
 public:
  ArgumentsOnlyEnv() {
    table_.GetStringUTFChars = [](JNIEnv*, jstring text, jboolean* copy) -> const char* {
      if (copy) *copy = JNI_FALSE;
      return reinterpret_cast<const std::string*>(text)->c_str();
    };
    table_.ReleaseStringUTFChars = [](JNIEnv*, jstring, const char*) {};
    table_.GetArrayLength = [](JNIEnv*, jarray array) -> jsize {
      return static_cast<jsize>(reinterpret_cast<JavaBytes*>(array)->bytes.size());
    };
    table_.GetByteArrayElements = [](JNIEnv*, jbyteArray array, jboolean* copy) -> jbyte* {
      if (copy) *copy = JNI_FALSE;
      return reinterpret_cast<JavaBytes*>(array)->bytes.data();
    };
    table_.ReleaseByteArrayElements = [](JNIEnv*, jbyteArray, jbyte*, jint) {};
    table_.GetJavaVM = [](JNIEnv*, JavaVM** vm) -> jint {
      *vm = nullptr;
      return JNI_ERR;
    };
    table_.ExceptionCheck = [](JNIEnv*) -> jboolean { return JNI_FALSE; };
    table_.ExceptionClear = [](JNIEnv*) {};
    env_.functions = &table_;
  }
  JNIEnv* env() { return &env_; }

 private:
  JNINativeInterface_ table_{};
  JNIEnv env_{};
};

// The host's SerialPort object as far as these natives see it.
struct JavaHost {
  ArgumentsOnlyEnv vm;

  bool open(const std::string& port) {
    std::string name = port;
    return Java_com_norvale_device_serial_SerialPort_open(vm.env(), nullptr, reinterpret_cast<jstring>(&name)) ==
           JNI_TRUE;
  }
  bool close() { return Java_com_norvale_device_serial_SerialPort_close(vm.env(), nullptr) == JNI_TRUE; }
  bool write(const std::string& line) {
    JavaBytes array{std::vector<jbyte>(line.begin(), line.end())};
    return Java_com_norvale_device_serial_SerialPort_writeBytes(vm.env(), nullptr, reinterpret_cast<jbyteArray>(&array),
                                                                static_cast<jint>(line.size())) == JNI_TRUE;
  }
};

int32_t send_command(const char* line) {
  char out[256];
  return SendCommand("COM5", 14, 0xFFFFFFFF, 0, nullptr, line, out, sizeof out - 1);
}

// ---- what happened, in order ------------------------------------------------------

class Timeline {
 public:
  void add(const std::string& event) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      events_.push_back(event);
    }
    changed_.notify_all();
  }
  // Waits until more than `count` events are there, or the time is up.
  void wait_beyond(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait_for(lock, limit, [&] { return events_.size() > count; });
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(lock_);
    return events_;
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// An armband that answers NOOP at once and keeps the reply to a PARAMGET back until the
// test gives it, so that the call that sent it stays inside its exchange meanwhile.
struct HoldingArmband {
  nv::test::ScriptedArmband armband{"COM5"};
  Timeline& timeline;
  std::mutex lock;
  Block held{};

  explicit HoldingArmband(Timeline& t) : timeline(t) {
    armband.respond([this](const Block& command) -> std::vector<Bytes> {
      Block reply = nv::test::reply_to(command);
      if ((command[0] & 0x7F) == nv::link::CRB_PARAMGET) {
        timeline.add("armband: PARAMGET");
        std::lock_guard<std::mutex> g(lock);
        held = reply;
        return {};
      }
      timeline.add("armband: NOOP");
      reply[nv::link::kNoopValueOffset] = nv::link::kNoopPresent;
      return {nv::test::armband_packet(reply)};
    });
  }
  void answer_held() {
    timeline.add("armband: PARAMGET answered");
    Block reply;
    {
      std::lock_guard<std::mutex> g(lock);
      reply = held;
    }
    armband.inject(nv::test::armband_packet(reply));
  }
};

// How long the other caller is given to barge in. A call that waits its turn never does,
// however long it is given; one that does not wait comes at once.
constexpr std::chrono::milliseconds kBargeInWindow{1000};

struct Case {
  const char* name;
  bool java_holds;  // else a C call holds the library
  std::function<void(JavaHost&, Timeline&)> other;
  std::vector<std::string> expected;
};

}  // namespace

TEST(JavaAndCCallers, TakeTurnsOnOneLibrary) {
  const Case cases[] = {
      {"Java open while SendCommand runs", false,
       [](JavaHost& java, Timeline& t) {
         java.open("COM5");
         t.add("java: open returned");
       },
       {"armband: PARAMGET", "armband: PARAMGET answered", "java: open returned"}},
      {"Java close while SendCommand runs", false,
       [](JavaHost& java, Timeline& t) {
         java.close();
         t.add("java: close returned");
       },
       {"armband: PARAMGET", "armband: PARAMGET answered", "java: close returned"}},
      {"Java writeBytes while SendCommand runs", false,
       [](JavaHost& java, Timeline& t) {
         java.write("noop\r\n");
         t.add("java: writeBytes returned");
       },
       {"armband: PARAMGET", "armband: PARAMGET answered", "java: writeBytes returned"}},
      {"SendCommand while Java writeBytes runs", true,
       [](JavaHost&, Timeline& t) {
         send_command("noop");
         t.add("C: SendCommand returned");
       },
       {"armband: PARAMGET", "armband: PARAMGET answered", "armband: NOOP", "C: SendCommand returned"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline timeline;
    HoldingArmband band(timeline);
    JavaHost java;
    bool holder_ok = false;
    std::thread holder;
    if (c.java_holds) {
      ASSERT_TRUE(java.open("COM5"));
      holder = std::thread([&] { holder_ok = java.write("get epoch"); });
    } else {
      holder = std::thread([&] { holder_ok = send_command("get epoch") >= 0; });
    }
    timeline.wait_beyond(0, std::chrono::seconds(30));
    ASSERT_EQ(timeline.events().size(), 1u) << "the holder's PARAMGET never came";

    std::thread other([&] { c.other(java, timeline); });
    timeline.wait_beyond(1, kBargeInWindow);
    band.answer_held();
    holder.join();
    other.join();
    java.close();

    EXPECT_EQ(timeline.events(), c.expected);
    EXPECT_TRUE(holder_ok) << "the holder's call got its reply";
    EXPECT_FALSE(band.armband.is_open());
  }
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The holder's exchange must outlast the barge-in window: real time.
  nv::platform::set_time_scale_for_tests(1);
  return RUN_ALL_TESTS();
}
