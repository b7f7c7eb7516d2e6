// Why a link operation failed. Inside the libraries only; each exported function turns it
// into its own fixed result code, once, where it returns.
#pragma once
#include <cstdint>

namespace nv::link {

enum class LinkError : uint8_t {
  None,
  BadName,       // no name, or one longer than a port name can be
  NoDevice,      // nothing behind the name (or it went away)
  AccessDenied,  // this user may not open it
  InUse,         // another program holds it
  NotSerial,     // the name is not a serial device
  Settings,      // the line settings were refused
  Resources,     // no thread or memory for the reader
  NotOpen,       // the operation needs an open link
  WriteFailed,
  NoReply,       // no matching reply within the attempts
};

// A short text for logs and messages ("no such device").
const char* describe(LinkError error);

// The kind of failure the platform's last error stands for, after a failed open.
LinkError open_error_from_platform(uint32_t last_error);

}  // namespace nv::link
