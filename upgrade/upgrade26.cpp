// Upload library of generation 26.
//
// The running firmware is switched to its bootloader by a memory write (the boot flag) and
// a reboot; the armband's USB port then goes away and comes back with the bootloader
// behind it. The image goes as raw 64-byte blocks between "START" and "END", answered "OK"
// after "START", after every 16 blocks and, once the flash is written, after "END"; the
// armband then restarts into the new firmware. "JMPLC" leaves the bootloader without an
// image. Everything runs at 921200 baud, 8N2, with CTS flow control.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "norvale/jni/conventions.h"
#include "norvale/link/port.h"
#include "norvale/platform/compiler.h"
#include "norvale/platform/last_error.h"
#include "norvale/upgrade.h"
#include "norvale/upgrade/image.h"
#include "norvale/upgrade/upload.h"

namespace nv::upgrade {
namespace {

constexpr uint32_t kBaud = 921200;
constexpr uint32_t kReadWaitMs = 100;
constexpr size_t kBlocksPerAnswer = 16;
constexpr size_t kBootBufferSize = 140;  // two 69-byte packets, rounded up to a multiple of 5
constexpr size_t kBootWrite = 70;
constexpr uint32_t kBetweenPacketsMs = 100;

// The boot flag word in the firmware's memory; the reboot that follows starts the bootloader.
constexpr MemoryWrite kBootFlag26{0x02, 0x0182, 2, 0x00008003};

// The port goes away while the armband restarts: it is looked for after twice 2 s, then
// every 750 ms, a number of times that depends on what the armband is doing.
constexpr uint32_t kRestartWaitMs = 2000;
constexpr uint32_t kPortLookMs = 750;
constexpr int kLooksAfterSwitch = 10;
constexpr int kLooksAfterRestart = 15;
constexpr int kLooksAfterUpload = 12;  // after a single 2 s wait

// The bootloader's answers: read up to this many times with a pause between.
struct AnswerWait {
  int tries;
  uint32_t between_ms;
};
constexpr AnswerWait kTokenAnswer{5, 500};    // after START and after every 16 blocks
constexpr AnswerWait kFlashAnswer{60, 500};   // after END, once the flash is written

// The progress bar: the blocks fill 70 percent; the flash write after END is shown as 30
// steps of 333 ms, one percent each.
constexpr int kBlocksPercent = 70;
constexpr int kFlashSteps = 30;
constexpr uint32_t kFlashStepMs = 333;

// Where a transfer failed: logged with performUpgrade's line, which answers
// NV_UPGRADE_TRANSFER_FAILED for each of them.
enum TransferResult : int {
  kTransferDone = 0,
  kTransferBadImage = -1,
  kTransferNotWholeBlocks = -2,
  kTransferNoPort = -10,
  kTransferStartNotWritten = -11,
  kTransferStartNotAnswered = -12,
  kTransferBlockNotWritten = -13,
  kTransferBlockNotAnswered = -14,
  kTransferEndNotWritten = -15,
  kTransferEndNotAnswered = -16,
  kTransferNoRestart = -17,
};

nv::diag::AppendLog& log() { return upload_log(); }
uint32_t system_error() { return nv::platform::last_error(); }

nv::link::LineSettings line_settings() {
  nv::link::LineSettings line;
  line.baud = kBaud;
  line.stop_bits = 2;
  line.cts_flow = true;
  return line;
}

std::unique_ptr<nv::link::Port> init_comm(const std::string& name) {
  const std::string shown = nv::diag::loggable_name(name.c_str());
  log().log("initComm: port = %s\n", shown.c_str());
  auto port = name.empty() ? nullptr : nv::link::Port::open_raw(name);
  if (!port) {
    uint32_t error = name.empty() ? nv::platform::kErrFileNotFound : system_error();
    log().log("initComm: could not open %s, error = %d (0x%x)\n", shown.c_str(), static_cast<int>(error), error);
    return nullptr;
  }
  if (port->configure(line_settings()) != 0) {
    log().log("Error setting up port, rc=%d.\n", static_cast<int>(system_error()));
    return nullptr;
  }
  return port;
}

bool port_is_openable(const std::string& name) { return !name.empty() && nv::link::Port::open_raw(name) != nullptr; }

// Gives a restarting armband the 4 s it needs, then looks for its port up to `tries` times.
bool port_comes_back(const std::string& name, int tries) {
  pause_ms(kRestartWaitMs);
  pause_ms(kRestartWaitMs);
  for (int i = 0; i < tries; ++i) {
    if (port_is_openable(name)) return true;
    pause_ms(kPortLookMs);
  }
  return false;
}

bool wait_for_ok(nv::link::Port& port, const AnswerWait& wait) {
  char buffer[32] = {};
  for (int i = 0; i < wait.tries; ++i) {
    long got = port.read(buffer, sizeof buffer, kReadWaitMs);
    if (got < 0) {
      log().log("Read failed, rc=%d.\n", static_cast<int>(system_error()));
    } else if (got >= 2 && (buffer[0] == 'O' || buffer[0] == 'o') && (buffer[1] == 'K' || buffer[1] == 'k')) {
      return true;
    }
    pause_ms(wait.between_ms);
  }
  log().log("timeout waiting for ack.\n");
  return false;
}

bool send_token(nv::link::Port& port, const char* token) {
  if (port.write(token, std::strlen(token)) < 0) {
    log().log("Write failed, rc=%d.\n", static_cast<int>(system_error()));
    return false;
  }
  return true;
}

// Writes the boot flag and reboots, then waits for the port to come back: 0 or an
// NV_SWITCH26_ code.
int set_to_boot_mode(const std::string& name) {
  auto port = init_comm(name);
  if (!port) return NV_SWITCH26_NO_PORT;
  auto* buffer = static_cast<uint8_t*>(std::calloc(kBootBufferSize, 1));
  if (!buffer) {
    log().log("setToBootMode: malloc(%u) failed.\n", static_cast<unsigned>(kBootBufferSize));
    return NV_SWITCH26_NO_MEMORY;
  }
  HostPacket flag = memory_write_packet(nv::link::kBroadcast, kBootFlag26);
  HostPacket reboot = boot_packet(nv::link::kBroadcast, nv::link::CRB_REBOOT);
  std::memcpy(buffer, flag.data(), flag.size());
  std::memcpy(buffer + flag.size(), reboot.data(), reboot.size());
  // The first write carries the first packet and the start byte of the second.
  if (port->write(buffer, kBootWrite) < 0) log().log("Write failed, rc=%d.\n", static_cast<int>(system_error()));
  pause_ms(kBetweenPacketsMs);
  if (port->write(buffer + kBootWrite, kBootBufferSize - kBootWrite) < 0) {
    log().log("Write failed, rc=%d.\n", static_cast<int>(system_error()));
  }
  std::free(buffer);
  port.reset();
  return port_comes_back(name, kLooksAfterSwitch) ? 0 : NV_SWITCH26_NO_RETURN;
}

TransferResult send_image(const std::string& name, const std::vector<uint8_t>& image, const ProgressSink& progress) {
  if (image.size() < kHeaderSize || image[0] != 'K' || image[1] != 'R') {
    log().log("sendFirmware: invalid firmware image.\n");
    return kTransferBadImage;
  }
  size_t size = image.size() - kHeaderSize;
  if (size % kBlockSize26 != 0) {
    log().log("sendFirmware: invalid image size: %d.\n", static_cast<int>(size));
    return kTransferNotWholeBlocks;
  }
  size_t blocks = size / kBlockSize26;
  auto port = init_comm(name);
  if (!port) {
    log().log("sendFirmware: could not open port.\n");
    return kTransferNoPort;
  }
  if (!send_token(*port, "START")) {
    log().log("sendImage: could not send start token.\n");
    return kTransferStartNotWritten;
  }
  if (!wait_for_ok(*port, kTokenAnswer)) {
    log().log("sendImage: timeout waiting for start token ack.\n");
    return kTransferStartNotAnswered;
  }
  int last = -1;
  for (size_t i = 0; i < blocks; ++i) {
    if (port->write(image.data() + kHeaderSize + kBlockSize26 * i, kBlockSize26) < 0) {
      log().log("Write failed, rc=%d.\n", static_cast<int>(system_error()));
      return kTransferBlockNotWritten;
    }
    if ((i + 1) % kBlocksPerAnswer == 0 && !wait_for_ok(*port, kTokenAnswer)) {
      log().log("sendImage: timeout waiting for image ack.\n");
      return kTransferBlockNotAnswered;
    }
    int percent = static_cast<int>(i * kBlocksPercent / blocks);
    if (percent != last) {
      progress.report(percent);
      last = percent;
    }
  }
  progress.report(kBlocksPercent);
  if (!send_token(*port, "END")) {
    log().log("sendImage: could not send end token.\n");
    return kTransferEndNotWritten;
  }
  for (int j = 0; j < kFlashSteps; ++j) {
    pause_ms(kFlashStepMs);
    progress.report(kBlocksPercent + j);
  }
  if (!wait_for_ok(*port, kFlashAnswer)) {
    port.reset();
    log().log("sendImage: timeout waiting for end token ack.\n");
    return kTransferEndNotAnswered;
  }
  port.reset();
  progress.report(100);
  pause_ms(kRestartWaitMs);
  for (int i = 0; i < kLooksAfterUpload; ++i) {
    if (init_comm(name)) return kTransferDone;
    pause_ms(kPortLookMs);
  }
  log().log("sendImage: timeout waiting for armband restart.\n");
  return kTransferNoRestart;
}

int32_t perform_upgrade(const std::string& name, const std::vector<uint8_t>& image, const ProgressSink& progress) {
  log().log("performUpgrade using %s\n", nv::diag::loggable_name(name.c_str()).c_str());
  int rc = set_to_boot_mode(name);
  if (rc != 0) {
    log().log("performUpgrade: cannot communicate with armband, rc=%d.\n", rc);
    return rc;
  }
  rc = send_image(name, image, progress);
  if (rc != kTransferDone) {
    log().log("performUpgrade: error while communicating with armband, rc=%d.\n", rc);
    return NV_UPGRADE_TRANSFER_FAILED;
  }
  log().log("performUpgrade: upgrade completed successfully.\n");
  return NV_UPGRADE_OK;
}

int32_t restart_armband(const std::string& name) {
  int rc = set_to_boot_mode(name);
  if (rc != 0) {
    log().log("restartArmband: error switching to bootloader mode, rc=%d.\n", rc);
    return rc;
  }
  auto port = init_comm(name);
  if (!port) {
    log().log("restartArmband: could not open port.\n");
    return NV_RESTART26_NO_PORT;
  }
  if (port->write("JMPLC", 5) < 0) {
    log().log("restartArmband: could not send token, rc=%d\n", static_cast<int>(system_error()));
    return NV_RESTART26_TOKEN_NOT_WRITTEN;
  }
  port.reset();
  return port_comes_back(name, kLooksAfterRestart) ? 0 : NV_RESTART26_NO_RETURN;
}

constexpr const char* kInvalidImageText = "doUpgrade: invalid or missing firmware image.\n";
constexpr const char* kJavaInvalidImageText = "FirmwareHelper_performUpgrade: invalid or missing firmware image.\n";

}  // namespace
}  // namespace nv::upgrade

using namespace nv::upgrade;

NV_EXPORT int32_t doUpgrade(void*, const uint8_t* image, uint32_t imageLength, const char* portName,
                            UpgradeProgress progress) {
  std::string name = normalize_port_name(portName);
  auto firmware = get_upload_image(image, imageLength, Payload::Blocks);
  if (!firmware) {
    upload_log().log("%s", kInvalidImageText);
    return NV_UPGRADE_BAD_IMAGE;
  }
  return perform_upgrade(name, *firmware, ProgressSink{progress, {}});
}

NV_EXPORT int32_t doRestart(const char* portName) { return restart_armband(normalize_port_name(portName)); }

NV_EXPORT int32_t getImageVersion(const uint8_t* image, uint32_t imageLength, char* buffer, uint32_t* length) {
  return image_version(image, imageLength, buffer, length);
}

NV_EXPORT int32_t getDefaultVersion(const char*, char* buffer, uint32_t* length) {
  return default_version(buffer, length);
}

extern "C" JNIEXPORT jint JNICALL Java_com_norvale_common_applets_armband_FirmwareHelper_performUpgrade(
    JNIEnv* env, jobject self, jbyteArray image, jint imageLength, jstring portName, jint) {
  JavaUpload upload{kJavaInvalidImageText, true, Payload::Blocks,
                    [](const std::string& port, const std::vector<uint8_t>& firmware, const ProgressSink& sink) {
                      return perform_upgrade(port, firmware, sink);
                    }};
  return java_perform_upgrade(env, self, image, imageLength, portName, upload);
}
