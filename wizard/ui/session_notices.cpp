/*
 * Sends the session bus a signal when an armband reboot begins or ends, and asks the desktop's
 * screen saver service to hold off while the upgrade runs. One mutex guards the shared bus
 * connection, the inhibit cookie and the flag, so either call can come from any thread. A
 * successful Inhibit stores the cookie that the matching UnInhibit later hands back. The
 * destructor lifts an inhibition that is still in force.
 */
#include "norvale/wizard/ui/session_notices.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusReply>
#include <mutex>

namespace nv::wizard {
namespace {
const char* const kNoticePath = "/com/norvale/Armband";
const char* const kNoticeInterface = "com.norvale.Armband";
const char* const kNoticeName = "NVArmbandReboot";
const char* const kSaverService = "org.freedesktop.ScreenSaver";
const char* const kSaverPath = "/org/freedesktop/ScreenSaver";
}  // namespace

struct SessionNotices::Impl {
  std::mutex mutex;
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Cookie returned by Inhibit; it means something only while inhibited is true.
  uint32_t cookie = 0;
  bool inhibited = false;
};

SessionNotices::SessionNotices() : impl_(std::make_unique<Impl>()) {}

SessionNotices::~SessionNotices() {
  if (impl_->inhibited) screen_saver(true);
}

bool SessionNotices::connected() const { return impl_->bus.isConnected(); }

void SessionNotices::reboot_notice(bool begin, uint32_t tick) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->bus.isConnected()) return;
  QDBusMessage signal = QDBusMessage::createSignal(kNoticePath, kNoticeInterface, kNoticeName);
  // Both values go out as D-Bus uint32: begin as 1 or 0, and tick unchanged.
  signal << static_cast<uint>(begin ? 1 : 0) << static_cast<uint>(tick);
  impl_->bus.send(signal);
}

void SessionNotices::screen_saver(bool enabled) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->bus.isConnected()) return;
  if (!enabled) {
    // A second disable while already inhibited returns early, so at most one cookie is held at a
    // time.
    if (impl_->inhibited) return;
    QDBusConnectionInterface* names = impl_->bus.interface();
    // With no screen saver service registered, the call is skipped and nothing is marked
    // inhibited.
    if (!names || !names->isServiceRegistered(kSaverService).value()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kSaverService, kSaverPath, kSaverService, "Inhibit");
    call << QStringLiteral("bandwizard") << QStringLiteral("Firmware upgrade in progress");
    // Blocks for up to 5000 ms. A timeout or error reply leaves inhibited false, so a later enable
    // does nothing.
    QDBusReply<uint> reply = impl_->bus.call(call, QDBus::Block, 5000);
    if (!reply.isValid()) return;
    impl_->cookie = reply.value();
    impl_->inhibited = true;
    return;
  }
  if (!impl_->inhibited) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kSaverService, kSaverPath, kSaverService, "UnInhibit");
  call << static_cast<uint>(impl_->cookie);
  impl_->bus.call(call, QDBus::Block, 5000);
  // Cleared whatever the reply was, so a failed UnInhibit is not retried.
  impl_->inhibited = false;
}

}  // namespace nv::wizard
