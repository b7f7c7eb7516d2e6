// Upload library of generations 24 and 25, built once for each (NV_UPGRADE_GENERATION).
//
// An upload switches the running firmware to its bootloader with one packet at 921600
// baud, then sends the image's records as "S1" text lines at 57600 baud, each answered by
// one byte ("A" accepted), and ends with the "S900" line.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norvale/jni/conventions.h"
#include "norvale/link/port.h"
#include "norvale/platform/compiler.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/port_name.h"
#include "norvale/upgrade.h"
#include "norvale/upgrade/image.h"
#include "norvale/upgrade/upload.h"

namespace nv::upgrade {
namespace {

// Generation 25's memory-write switch: it sets the boot flag word in the firmware's memory
// in place of the boot-mode block (the wizard's choice for firmware 9.2.22).
constexpr MemoryWrite kBootFlag25{0x0A, 0x1CFA, 2, 0x00002506};

// What differs between the two generations, in one place.
struct Generation {
  int number;
  bool restarts;                      // doRestart works (24 answers NV_RESTART_UNSUPPORTED)
  // Sent in place of the boot-mode block for NV_UPGRADE_MEMORY_WRITE_SWITCH (24 has none
  // and does not look at the flag).
  std::optional<MemoryWrite> switch_write;
  bool logs_flags;                    // the first log line of an upload shows the flags
  const char* retry_text;             // a line failed six times in a row
  const char* invalid_image_text;     // doUpgrade refused the image
  const char* java_invalid_image_text;
  int place_read_failure, place_no_byte, place_wrong_byte;
};

constexpr Generation kGenerations[] = {
    {24, false, std::nullopt, false, "performUpgrade: retrycount exceeded (packets = %d).\n",
     "doUpgrade2: invalid or missing firmware image.\n", "doUpgrade2: invalid or missing firmware image.\n", 246,
     255, 265},
    {25, true, kBootFlag25, true, "sendImage: retrycount exceeded (packets = %d).\n",
     "doUpgrade: invalid or missing firmware image.\n",
     "FirmwareHelper_performUpgrade: invalid or missing firmware image.\n", 321, 330, 340},
};

#if !defined(NV_UPGRADE_GENERATION) || (NV_UPGRADE_GENERATION != 24 && NV_UPGRADE_GENERATION != 25)
#error "NV_UPGRADE_GENERATION must be 24 or 25"
#endif
constexpr const Generation& kGen = kGenerations[NV_UPGRADE_GENERATION - 24];

constexpr uint32_t kBootBaud = 921600;
constexpr uint32_t kUploadBaud = 57600;
constexpr uint32_t kReadWaitMs = 100;     // the port's read time-out
constexpr uint32_t kLineSettleMs = 100;   // after RTS is raised, and after the port is closed
constexpr uint32_t kBootStartMs = 2000;   // the firmware starting its bootloader (or restarting)
constexpr size_t kDiscardSize = 1024;     // what one read throws away
constexpr int kMaxTries = 6;
constexpr size_t kMaxPlainName = 19;
constexpr int kRestartAckPlace = 219;     // the log's place number of a restart without "A"

// The bootloader's answer to a line it took; any other byte refuses it.
constexpr uint8_t kAccepted = 'A';
// The end record's line: it ends the transfer, or (alone) leaves the bootloader.
constexpr char kEndLine[] = "S900\r";

nv::diag::AppendLog& log() { return upload_log(); }

uint32_t system_error() { return nv::platform::last_error(); }

std::unique_ptr<nv::link::Port> open_port(const std::string& name) {
  return nv::link::Port::open_raw(name);
}

// Opens the port at baud, 8N1, no flow control, retrying a short plain name in its device
// form; nullptr when it cannot be opened or set up (logged).
std::unique_ptr<nv::link::Port> init_comm(const std::string& name, uint32_t baud) {
  const std::string shown = nv::diag::loggable_name(name.c_str());
  log().log("initComm: port = %s\n", shown.c_str());
  auto port = open_port(name);
  if (!port) {
    uint32_t error = system_error();
    log().log("initComm: could not open %s, error = %d (0x%x)\n", shown.c_str(), static_cast<int>(error), error);
    if (name.size() > kMaxPlainName || (!name.empty() && name[0] == '\\')) return nullptr;
    std::string device = nv::platform::device_form(name);
    log().log("initComm: retry with %s\n", device.c_str());
    port = open_port(device);
    if (!port) {
      error = system_error();
      log().log("initComm: could not open %s, error = %d (0x%x)\n", device.c_str(), static_cast<int>(error), error);
      return nullptr;
    }
  }
  log().log("setupPort: hCom = 0x%x, rate = %d\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(port.get()) & 0xFFFFFFFFu), static_cast<int>(baud));
  if (port->configure(nv::link::line_8n1(baud)) != 0) {
    uint32_t error = system_error();
    log().log("setupPort: SetCommState returned error %d (0x%x).\n", static_cast<int>(error), error);
    return nullptr;
  }
  return port;
}

HostPacket boot_packet_for(uint32_t flags) {
  if (kGen.switch_write && (flags & NV_UPGRADE_MEMORY_WRITE_SWITCH)) {
    return memory_write_packet(nv::link::kBroadcast, *kGen.switch_write);
  }
  return boot_packet(kBootBroadcast, nv::link::CRB_BOOTMODE);
}

// Tells the running firmware to start its bootloader: false when the port cannot be
// opened; whether the armband obeyed shows in the transfer.
bool enter_bootloader(uint32_t flags, const std::string& name) {
  auto port = init_comm(name, kBootBaud);
  if (!port) return false;
  port->set_rts(true);
  pause_ms(kLineSettleMs);
  uint8_t discard[kDiscardSize];
  port->read(discard, sizeof discard, kReadWaitMs);
  HostPacket packet = boot_packet_for(flags);
  port->write(packet.data(), packet.size());
  pause_ms(kBootStartMs);
  port->read(discard, sizeof discard, kReadWaitMs);
  port->set_rts(false);
  port.reset();
  pause_ms(kLineSettleMs);
  return true;
}

// Sends the records as lines, each answered by the bootloader; true when the end line
// was taken.
bool send_image(const std::string& name, const std::vector<uint8_t>& image, const ProgressSink& progress) {
  auto port = init_comm(name, kUploadBaud);
  if (!port) return false;
  const uint8_t* payload = image.data() + kHeaderSize;
  const size_t total = image.size() - kHeaderSize;
  size_t position = 0;
  uint32_t packets = 0, timeouts = 0, invalid = 0, done = 0;
  int tries = 0;
  char line[kLineBuffer];
  size_t line_length = 0;
  auto counters = [&] {
    log().log("           packets %d, timeouts %d, invalid %d\n", static_cast<int>(packets),
              static_cast<int>(timeouts), static_cast<int>(invalid));
  };
  while (tries < kMaxTries) {
    if (tries == 0) {
      line_length = format_record_line(payload + position, total - position, line);
      if (line_length == 0) {
        // Refused before the upload began; a stream that still gets here is cut short.
        log().log("sendImage: no record fits at byte %d.\n", static_cast<int>(kHeaderSize + position));
        return false;
      }
      position += record_size(line_length);
    }
    port->write(line, line_length);
    uint8_t answer = 0;
    long got = port->read(&answer, 1, kReadWaitMs);
    uint32_t error = system_error();
    if (got < 0) {
      log().log("sendImage: readBuffer error %d, %d, %d\n", kGen.place_read_failure, -1, static_cast<int>(error));
      counters();
      return false;
    }
    if (got == 0) {
      log().log("sendImage: readBuffer error %d, %d, %d\n", kGen.place_no_byte, 0, static_cast<int>(error));
      counters();
      ++timeouts;
      ++tries;
      continue;
    }
    if (answer != kAccepted) {
      log().log("sendImage: readBuffer error %d, %d, %d, %c\n", kGen.place_wrong_byte, 1, static_cast<int>(error),
                answer ? answer : '?');
      counters();
      ++invalid;
      ++tries;
      continue;
    }
    if (is_end_line(line)) {
      log().log("sendImage: image transfer completed, packets %d, timeout %d, invalid %d.\n",
                static_cast<int>(packets), static_cast<int>(timeouts), static_cast<int>(invalid));
      return true;
    }
    done += static_cast<uint32_t>(record_size(line_length));
    uint32_t percent = static_cast<uint32_t>(static_cast<uint64_t>(done) * 100 / total);
    if (packets % 4 == 0) progress.report(static_cast<int32_t>(percent));
    ++packets;
    tries = 0;
  }
  log().log(kGen.retry_text, static_cast<int>(packets));
  return false;
}

int32_t perform_upgrade(const std::string& name, const std::vector<uint8_t>& image, uint32_t flags,
                        const ProgressSink& progress) {
  const std::string shown = nv::diag::loggable_name(name.c_str());
  if (kGen.logs_flags) {
    log().log("performUpgrade using %s, 0x%X\n", shown.c_str(), flags);
  } else {
    log().log("performUpgrade using %s\n", shown.c_str());
  }
  if (!enter_bootloader(flags, name)) {
    log().log("performUpgrade: cannot communicate with armband.\n");
    return NV_UPGRADE_NO_BOOTLOADER;
  }
  if (!send_image(name, image, progress)) {
    log().log("performUpgrade: error while communicating with armband.\n");
    return NV_UPGRADE_TRANSFER_FAILED;
  }
  log().log("performUpgrade: upgrade completed successfully.\n");
  return NV_UPGRADE_OK;
}

int32_t upgrade(uint32_t flags, const uint8_t* image, uint32_t length, const char* port_name,
                UpgradeProgress progress) {
  auto firmware = get_upload_image(image, length, Payload::Records);
  if (!firmware) {
    log().log("%s", kGen.invalid_image_text);
    return NV_UPGRADE_BAD_IMAGE;
  }
  return perform_upgrade(port_name ? port_name : "", *firmware, flags, ProgressSink{progress, {}});
}

int32_t restart(uint32_t flags, const char* port_name) {
  if (!kGen.restarts) {
    log().log("doRestart: unsupported method.\n");
    return NV_RESTART_UNSUPPORTED;
  }
  std::string name = port_name ? port_name : "";
  if (!enter_bootloader(flags, name)) return NV_RESTART25_NO_PORT;
  auto port = init_comm(name, kUploadBaud);
  if (!port) return NV_RESTART25_NO_PORT;
  uint8_t buffer[kDiscardSize];
  port->read(buffer, sizeof buffer, kReadWaitMs);
  port->write(kEndLine, sizeof kEndLine - 1);
  pause_ms(kBootStartMs);
  long got = port->read(buffer, sizeof buffer, kReadWaitMs);
  uint32_t error = system_error();
  if (got > 0 && buffer[0] == kAccepted) return 0;
  log().log("restartArmband: readBuffer did not get ACK %d, %d, %c\n", kRestartAckPlace, static_cast<int>(error),
            got > 0 && buffer[0] ? buffer[0] : '?');
  return NV_RESTART25_NOT_ACKNOWLEDGED;
}

}  // namespace
}  // namespace nv::upgrade

using namespace nv::upgrade;

NV_EXPORT int32_t doUpgrade(void*, const uint8_t* image, uint32_t imageLength, const char* portName,
                            UpgradeProgress progress) {
  return upgrade(0, image, imageLength, portName, progress);
}

NV_EXPORT int32_t doRestart(const char* portName) { return restart(0, portName); }

#if NV_UPGRADE_GENERATION == 25
NV_EXPORT int32_t doUpgradeEx(uint32_t flags, void*, const uint8_t* image, uint32_t imageLength,
                              const char* portName, UpgradeProgress progress) {
  return upgrade(flags, image, imageLength, portName, progress);
}

NV_EXPORT int32_t doRestartEx(uint32_t flags, const char* portName) { return restart(flags, portName); }
#endif

NV_EXPORT int32_t getImageVersion(const uint8_t* image, uint32_t imageLength, char* buffer, uint32_t* length) {
  return image_version(image, imageLength, buffer, length);
}

NV_EXPORT int32_t getDefaultVersion(const char*, char* buffer, uint32_t* length) {
  return default_version(buffer, length);
}

extern "C" JNIEXPORT jint JNICALL Java_com_norvale_common_applets_armband_FirmwareHelper_performUpgrade(
    JNIEnv* env, jobject self, jbyteArray image, jint imageLength, jstring portName, jint) {
  JavaUpload upload{kGen.java_invalid_image_text, false, Payload::Records,
                    [](const std::string& port, const std::vector<uint8_t>& firmware, const ProgressSink& sink) {
                      return perform_upgrade(port, firmware, 0, sink);
                    }};
  return java_perform_upgrade(env, self, image, imageLength, portName, upload);
}
