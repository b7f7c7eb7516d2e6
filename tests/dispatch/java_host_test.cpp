// The Java natives from a real VM: the host program (tests/java, DispatchHostMain) runs in
// a child process against a virtual armband served and registered by this test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "armband_system.h"
#include "norvale/sim/device_codec.h"

namespace {

using nv::sim::Model;

struct JavaRun {
  int status = -1;
  std::string output;
};

// Runs the host with its arguments under -Xcheck:jni, which warns about any misuse of JNI.
JavaRun run_java_host(const std::vector<std::string>& args) {
  // NVTEST_JVM_ENV goes first, after env. Every path and argument is wrapped in single quotes for
  // the shell.
  std::string command = std::string("env ") + NVTEST_JVM_ENV + "'" + NVTEST_JAVA + "' -Xcheck:jni -Xmx64m -cp '" + NVTEST_DISPATCH_JAR +
                        "' com.norvale.test.DispatchHostMain";
  for (const auto& arg : args) command += " '" + arg + "'";
  // stderr is merged into the output so that -Xcheck:jni warnings and crashes are caught by
  // expect_clean.
  command += " 2>&1";
  JavaRun run;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  // If popen fails, status stays -1 and output stays empty, which expect_clean reports as a
  // failure.
  if (!pipe) return run;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  // pclose gives the raw wait status, which is 0 only for a normal exit with code 0.
  run.status = ::pclose(pipe);
  return run;
}

// A run is clean only with exit status 0, the host's "ALL PASSED" marker, and no "WARNING" or
// "FATAL" anywhere in the output.
void expect_clean(const JavaRun& run) {
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("ALL PASSED"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("WARNING"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("FATAL"), std::string::npos) << run.output;
}

// Sends one report of the armband's own (a LOGTEXT block to everyone) when the signal file
// appears.
class ReportOnSignal {
 public:
  // thread_ is declared last, so the thread starts only after the armband, signal and stop flag
  // are set up.
  ReportOnSignal(nv::itest::LiveArmband& armband, std::string signal)
      : armband_(armband), signal_(std::move(signal)), thread_([this] { run(); }) {}
  // Stops the poll and joins the thread. If the signal never appeared, the thread exits without
  // sending anything.
  ~ReportOnSignal() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    while (!stop_ && !std::filesystem::exists(signal_)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (stop_) return;
    nv::sim::Block block{};
    block[0] = 15 | 0x80;  // LOGTEXT, sent as a command of the armband's
    block[2] = 1;          // listen
    block[6] = 0x39;       // timestamp
    const char text[] = "band says hi";
    // The text is copied with its terminating NUL, starting at byte 10 of the block.
    std::copy(std::begin(text), std::end(text), block.begin() + 10);
    // Addressed from the armband's own address to the broadcast address, then injected as output
    // from the armband.
    auto packet = nv::sim::encode_armband_packet(nv::sim::kArmbandData, armband_.armband().address(),
                                                 nv::sim::kBroadcast, block);
    armband_.armband().inject_output(std::vector<uint8_t>(packet.begin(), packet.end()));
  }

  nv::itest::LiveArmband& armband_;
  std::string signal_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(JavaHost, ProtocolLibrarySerialPort) {
  nvtest::ArmbandSystem system;
  auto& armband = system.add(Model::VX35);
  // The protocol library is handed to the host directly, with no dispatch library in between.
  expect_clean(run_java_host({"serialport", nvtest::deliverable("qlserial26.so"), armband.port()}));
}

TEST(JavaHost, SessionThroughSerialPort3) {
  nvtest::ArmbandSystem system;
  for (Model model : {Model::GL24, Model::VX31}) {
    auto& armband = system.add(model);
    SCOPED_TRACE(armband.armband().description());
    // One signal file per port inside the installation folder. Its path is passed to the host, and
    // the reporter waits for it.
    const std::string signal = system.install().path("listen-" + armband.port());
    ReportOnSignal reporter(armband, signal);
    expect_clean(run_java_host({"serialport3", nvtest::deliverable("qlcomm5.so"), armband.port(), signal}));
  }
  // The host's misuse cases must leave these log lines in nvcomm.txt; it is checked once both
  // models have run.
  EXPECT_TRUE(nvtest::has_line(system.install().log("nvcomm.txt"), "open: library not loaded"));
  EXPECT_TRUE(nvtest::has_line(system.install().log("nvcomm.txt"), "initPortName: name too long"));
  EXPECT_TRUE(nvtest::has_line(system.install().log("nvcomm.txt"), "initPortName: could not get port name"));
}

TEST(JavaHost, FirmwareHelper3ReachesTheUploadLibraryWithProgress) {
  nvtest::ArmbandSystem system;
  auto& armband = system.add(Model::VX31);
  auto& install = system.install();
  install.add(nvtest::deliverable("qlfirmware5.so"), "qlfirmware5.so");
  install.add(nvtest::deliverable("qlusb5.so"), "qlusb5.so");
  // Real qlfirmware5 and qlusb5 with a stub generation 26 upload library, so the call is noted
  // instead of flashed.
  install.add(nvtest::stub("stub_qlupgrade26.so"), "qlupgrade26.so");
  const std::string image = install.path("image.img");
  {
    std::FILE* f = std::fopen(image.c_str(), "wb");
    // A 16-byte header; the array's remaining bytes after the text are zero.
    const char header[16] = "KR11.00.07";
    std::fwrite(header, 1, sizeof header, f);
    std::fclose(f);
  }
  // The last argument, 1026, is the result the generation 26 stub returns.
  expect_clean(run_java_host({"firmware", install.path("qlfirmware5.so"), armband.port(), image, "1026"}));
  auto calls = install.take_calls();
  EXPECT_TRUE(nvtest::has_line(calls, "qlupgrade26 performUpgrade 16 16 " + armband.port() + " 0"));
  auto log = install.log("nvupgrade.txt");
  // The remaining lines come from the host's deliberate failure cases.
  EXPECT_TRUE(nvtest::has_line(log, "performUpgrade: could not get port name."));
  EXPECT_TRUE(nvtest::has_line(log, "performUpgrade: could not load library for com1"));
  EXPECT_TRUE(nvtest::has_line(log, "restartArmband: could not get port name."));
}

}  // namespace
