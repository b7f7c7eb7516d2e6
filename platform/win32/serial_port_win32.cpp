// Serial ports on Windows: \\.\COM<n> opened for overlapped I/O without sharing,
// configured through the DCB. The reader thread's wait is an overlapped read of one byte
// (kept for the next read()) raced against the wake event; a wake or a time-out cancels
// that read, and a byte it got meanwhile is kept, never lost.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>

#include "../common/serial_device.h"
#include "norvale/platform/clock.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/serial_port.h"
#include "wide.h"

namespace nv::platform {
namespace {

using win32::Handle;

// A write that makes no progress for this long (scaled) fails instead of hanging on a
// line held up by flow control.
constexpr uint32_t kWriteStallMs = 2000;
constexpr uint32_t kInfinite = UINT32_MAX;

int fail(DWORD code) {
  set_last_error(code);
  return -1;
}

DWORD real_ms(uint32_t ms) {
  if (ms == kInfinite) return INFINITE;
  auto real = std::chrono::duration_cast<std::chrono::milliseconds>(real_duration(ms)).count();
  // A wait that scaling shortened below a millisecond still lets the system look once.
  if (real < 1 && ms > 0) real = 1;
  return real >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(real);
}

// Waits for an overlapped operation up to `ms` real milliseconds (and for `wake` when
// given). true with the count when it completed; false with `woken` or a time-out left
// pending, or with the error in last_error().
enum class Outcome { Done, Pending, Failed };
Outcome finish(HANDLE port, OVERLAPPED& ov, DWORD ms, HANDLE wake, DWORD& count) {
  HANDLE events[2] = {ov.hEvent, wake};
  DWORD r = ::WaitForMultipleObjects(wake ? 2 : 1, events, FALSE, ms);
  if (r == WAIT_OBJECT_0) {
    if (::GetOverlappedResult(port, &ov, &count, FALSE)) return Outcome::Done;
    set_last_error(::GetLastError());
    return Outcome::Failed;
  }
  if (r == WAIT_FAILED) {
    set_last_error(::GetLastError());
    return Outcome::Failed;
  }
  return Outcome::Pending;
}

// Cancels a pending operation and waits until the system let go of its buffer; the
// count of what it transferred before.
DWORD cancel(HANDLE port, OVERLAPPED& ov) {
  const DWORD code = ::GetLastError();
  ::CancelIoEx(port, &ov);
  DWORD count = 0;
  if (!::GetOverlappedResult(port, &ov, &count, TRUE)) count = 0;
  ::SetLastError(code);
  return count;
}

class WinSerialPort final : public SerialPort {
 public:
  WinSerialPort(HANDLE port, HANDLE wake, HANDLE read_event, HANDLE write_event, std::string device)
      : port_(port), wake_(wake), read_event_(read_event), write_event_(write_event), device_(std::move(device)) {}

  int configure(const LineSettings& settings) override {
    // Every field is ours, so the state is not read first: Wine cannot read it while the
    // line runs at a rate outside its table (a pseudo-terminal set to 921200, say).
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.BaudRate = settings.baud;
    dcb.ByteSize = static_cast<BYTE>(settings.data_bits);
    dcb.Parity = settings.parity == Parity::Odd ? ODDPARITY : settings.parity == Parity::Even ? EVENPARITY : NOPARITY;
    dcb.fParity = settings.parity != Parity::None;
    dcb.StopBits = settings.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = settings.cts_flow;
    dcb.fRtsControl = settings.cts_flow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(port_.get(), &dcb)) return fail(::GetLastError());
    return 0;
  }

  long read(void* buffer, size_t size) override {
    if (size == 0) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    {
      std::lock_guard<std::mutex> lock(kept_mutex_);
      if (kept_) {
        out[done++] = kept_byte_;
        kept_ = false;
      }
    }
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(port_.get(), &errors, &status)) return done ? static_cast<long>(done) : fail(::GetLastError());
    size_t want = std::min<size_t>(size - done, status.cbInQue);
    if (want == 0) return static_cast<long>(done);
    OVERLAPPED ov{};
    ov.hEvent = read_event_.get();
    DWORD count = 0;
    if (!::ReadFile(port_.get(), out + done, static_cast<DWORD>(std::min<size_t>(want, INT_MAX)), &count, &ov)) {
      if (::GetLastError() != ERROR_IO_PENDING) return done ? static_cast<long>(done) : fail(::GetLastError());
      // The bytes are there, so the read completes at once by the port's time-outs.
      if (!::GetOverlappedResult(port_.get(), &ov, &count, TRUE)) {
        return done ? static_cast<long>(done) : fail(::GetLastError());
      }
    }
    return static_cast<long>(done + count);
  }

  long write(const void* data, size_t size) override {
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
      OVERLAPPED ov{};
      ov.hEvent = write_event_.get();
      DWORD count = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, INT_MAX));
      if (!::WriteFile(port_.get(), bytes + done, chunk, &count, &ov)) {
        if (::GetLastError() != ERROR_IO_PENDING) return fail(::GetLastError());
        Outcome o = finish(port_.get(), ov, real_ms(kWriteStallMs), nullptr, count);
        if (o == Outcome::Failed) return -1;
        if (o == Outcome::Pending) {
          done += cancel(port_.get(), ov);
          return fail(ERROR_TIMEOUT);
        }
      }
      if (count == 0) return fail(ERROR_TIMEOUT);
      done += count;
    }
    return static_cast<long>(done);
  }

  int wait_readable(uint32_t ms) override {
    {
      std::lock_guard<std::mutex> lock(kept_mutex_);
      if (kept_) return 1;
    }
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(port_.get(), &errors, &status)) return fail(::GetLastError());
    if (status.cbInQue > 0) return 1;
    if (::WaitForSingleObject(wake_.get(), 0) == WAIT_OBJECT_0) return 0;

    OVERLAPPED ov{};
    ov.hEvent = read_event_.get();
    unsigned char byte = 0;
    DWORD count = 0;
    const ULONGLONG start = ::GetTickCount64();
    const DWORD limit = real_ms(ms);
    for (;;) {
      // The port's time-outs end this read after a while without bytes; it is then issued
      // again until the caller's time is up.
      if (!::ReadFile(port_.get(), &byte, 1, &count, &ov)) {
        if (::GetLastError() != ERROR_IO_PENDING) return fail(::GetLastError());
        DWORD left = INFINITE;
        if (limit != INFINITE) {
          ULONGLONG spent = ::GetTickCount64() - start;
          left = spent >= limit ? 0 : static_cast<DWORD>(limit - spent);
        }
        Outcome o = finish(port_.get(), ov, left, wake_.get(), count);
        if (o == Outcome::Failed) return -1;
        if (o == Outcome::Pending) count = cancel(port_.get(), ov);
        if (count == 0 && o == Outcome::Pending) return 0;
      }
      if (count > 0) {
        std::lock_guard<std::mutex> lock(kept_mutex_);
        kept_byte_ = byte;
        kept_ = true;
        return 1;
      }
      if (limit != INFINITE && ::GetTickCount64() - start >= limit) return 0;
    }
  }

  void wake() override { ::SetEvent(wake_.get()); }

  int set_rts(bool on) override { return escape(on ? SETRTS : CLRRTS); }
  int set_dtr(bool on) override { return escape(on ? SETDTR : CLRDTR); }

  int modem_status(uint32_t* bits) override {
    DWORD lines = 0;
    if (!::GetCommModemStatus(port_.get(), &lines)) return modem_failure(::GetLastError());
    // The system's status bits are ours.
    *bits = lines & (kModemCts | kModemDsr | kModemRing | kModemDcd);
    return 0;
  }

  int purge() override {
    {
      std::lock_guard<std::mutex> lock(kept_mutex_);
      kept_ = false;
    }
    return ::PurgeComm(port_.get(), PURGE_RXCLEAR | PURGE_TXCLEAR) ? 0 : fail(::GetLastError());
  }

  const std::string& device() const override { return device_; }

 private:
  int escape(DWORD function) {
    return ::EscapeCommFunction(port_.get(), function) ? 0 : modem_failure(::GetLastError());
  }

  // A port without modem lines (a pseudo-terminal behind Wine) refuses the call:
  // "not supported", not a failure.
  static int modem_failure(DWORD code) {
    if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION || code == ERROR_INVALID_PARAMETER ||
        code == ERROR_GEN_FAILURE) {
      set_last_error(kErrNotSupported);
      return kNoModemLines;
    }
    return fail(code);
  }

  Handle port_;
  Handle wake_;
  Handle read_event_;
  Handle write_event_;
  std::string device_;
  std::mutex kept_mutex_;
  bool kept_ = false;
  unsigned char kept_byte_ = 0;
};

}  // namespace

std::unique_ptr<SerialPort> open_serial_device(const std::string& device) {
  Handle port(::CreateFileW(win32::wide(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr));
  if (!port.valid()) {
    DWORD code = ::GetLastError();
    // A name the system knows as no device at all.
    if (code == ERROR_PATH_NOT_FOUND) code = ERROR_FILE_NOT_FOUND;
    fail(code);
    return nullptr;
  }
  // A read returns at once with what is buffered, or with the first byte to come within
  // a second (wait_readable() then reads again).
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = 1000;
  if (!::SetCommTimeouts(port.get(), &timeouts)) {
    fail(::GetLastError());
    return nullptr;
  }
  Handle wake(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle read_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle write_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!wake.valid() || !read_event.valid() || !write_event.valid()) {
    fail(::GetLastError());
    return nullptr;
  }
  set_last_error(kErrSuccess);
  return std::make_unique<WinSerialPort>(port.release(), wake.release(), read_event.release(), write_event.release(),
                                         device);
}

}  // namespace nv::platform
