#include "norvale/link/link.h"

#include <cstring>

#include "norvale/platform/clock.h"
#include "norvale/platform/last_error.h"

namespace nv::link {

using nv::platform::sleep_ms;

namespace {

constexpr uint32_t kAfterSendMs = 5;            // before the first look for the reply
constexpr uint32_t kAfterFailedReceiveMs = 10;

// Fields that a reply copies from its command. Ids start afresh in every process, so a
// late reply to another program's command can carry this command's kind and id; where
// the reply repeats what was asked, that tells the two apart.
struct Echo {
  uint8_t kind;
  size_t asked_at;   // in the command
  size_t echoed_at;  // in the reply
  size_t width;
};
constexpr Echo kEchoes[] = {
    {CRB_PARAMGET, kParamGetCodeOffset, kParamGetReplyCode, 2},
    {CRB_PARAMSET, kParamSetCodeOffset, kParamSetReplyCode, 2},
    {CRB_REMIND, kRemindFunctionAt, kRemindFunctionReply, 2},  // function, then index
};

bool echoes_request(const uint8_t* command, const uint8_t* reply) {
  const uint8_t kind = reply[kKindAt];
  for (const Echo& echo : kEchoes)
    if (echo.kind == kind) return std::memcmp(command + echo.asked_at, reply + echo.echoed_at, echo.width) == 0;
  return true;
}

}  // namespace

Link::Link(const LinkTraits& traits, Console console)
    : traits_(traits), console_(console), packets_(traits, console) {}

Link::~Link() { close(); }

LinkError Link::open(const char* port, const LinkOptions& options) {
  if (open_) return LinkError::None;
  if (!port || std::strlen(port) > kMaxPortName) {
    nv::platform::set_last_error(nv::platform::kErrInvalidParameter);
    return LinkError::BadName;
  }
  std::string device = port[0] == '\\' ? std::string(port) : std::string("\\\\.\\") + port;
  packets_.select(PacketLayer::kRadioIndex);
  packets_.set_address(options.my_address, options.his_address);
  if (options.medium == 0 || options.medium == 1) packets_.set_mode(options.medium);
  if (packets_.open(device, options.baud) != 0) {
    LinkError why = packets_.radio().open_error();
    return why == LinkError::None ? LinkError::NoDevice : why;
  }
  open_ = true;
  return LinkError::None;
}

void Link::close() {
  if (!open_) return;
  packets_.close();
  open_ = false;
}

int Link::send(const uint8_t* block, size_t length) { return packets_.packet_sendto(block, length); }

int Link::receive(uint8_t* block, size_t length) { return packets_.packet_recvfrom(block, length); }

LinkError Link::exchange(uint8_t* command, uint8_t* reply, uint32_t delay_ms) {
  if (!open_) return LinkError::NotOpen;
  const uint8_t expected_code = command[kKindAt] & static_cast<uint8_t>(~kCommandBit);
  // A device that sends nothing but other blocks must not fill the console: the first
  // few are traced, the rest counted.
  int unmatched = 0;
  auto finish = [&](LinkError result) {
    if (unmatched > kTracedUnmatched) {
      std::fprintf(console_.err, "cmd: cd/id 0x%x/%d: %d more replies for other ids not shown\r\n",
                   command[kKindAt], command[kIdAt], unmatched - kTracedUnmatched);
      std::fflush(console_.err);
    }
    return result;
  };
  for (int attempt = 0; attempt < traits_.exchange_attempts; ++attempt) {
    id_ = static_cast<uint8_t>(id_ + 1);
    command[kIdAt] = id_;
    if (packets_.packet_sendto(command, kBlockSize) < 0) return finish(LinkError::WriteFailed);
    sleep_ms(kAfterSendMs);
    if (delay_ms) sleep_ms(delay_ms);
    std::memset(reply, 0, kBlockSize);
    int failed = 0;
    // Unmatched blocks do not count as failed receives; the deadline, twice what the
    // failed receives may take, keeps an armband that only ever sends other blocks from
    // holding the caller forever.
    const uint64_t receives_ms =
        static_cast<uint64_t>(traits_.exchange_receives) * (RadioMedium::kReceiveWaitMs + kAfterFailedReceiveMs);
    const uint64_t deadline = nv::platform::tick_ms() + 2 * receives_ms;
    while (failed < traits_.exchange_receives && nv::platform::tick_ms() < deadline) {
      if (packets_.packet_recvfrom(reply, kBlockSize) < 0) {
        sleep_ms(kAfterFailedReceiveMs);
        ++failed;
        continue;
      }
      if (reply[kKindAt] == expected_code && reply[kIdAt] == id_ && echoes_request(command, reply))
        return finish(LinkError::None);
      // A late reply to an earlier command, ours or another program's: trace it and keep
      // waiting.
      if (++unmatched > kTracedUnmatched) continue;
      std::fprintf(console_.err, "cmd: cd/id 0x%x/%d\r\n", command[kKindAt], command[kIdAt]);
      std::fprintf(console_.err, "rep: cd/id 0x%x/%d\r\n", reply[kKindAt], reply[kIdAt]);
      std::fflush(console_.err);
    }
  }
  return finish(LinkError::NoReply);
}

}  // namespace nv::link
