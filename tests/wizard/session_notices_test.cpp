// The reboot notice and the screen saver inhibit over a real session message bus (the
// test runs under dbus-run-session), with a stand-in screen saver service and a listener
// in this process; and without any bus, where both are left out.
#include "norvale/wizard/ui/session_notices.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <thread>

namespace {

class SessionPeer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  std::vector<std::pair<uint, uint>> notices;
  std::vector<std::string> saver_calls;

 public slots:
  Q_SCRIPTABLE uint Inhibit(const QString& app, const QString&) {
    saver_calls.push_back("Inhibit " + app.toStdString());
    return 42;
  }
  Q_SCRIPTABLE void UnInhibit(uint cookie) { saver_calls.push_back("UnInhibit " + std::to_string(cookie)); }
  void notice(uint begin, uint tick) { notices.emplace_back(begin, tick); }
};

// Runs `work` on another thread while this one serves the bus, as the window's thread does,
// and goes on serving until `arrived` holds: a signal may reach the listener some time
// after the call that sent it returned. Bounded by a generous deadline.
void serve_while(const std::function<void()>& work, const std::function<bool()>& arrived = [] { return true; }) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    work();
    done = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(done && arrived()) && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  t.join();
}

TEST(SessionNotices, OverTheSessionBus) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs dbus-run-session";
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  SessionPeer peer;
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected());
  ASSERT_TRUE(bus.connect(QString(), "/com/norvale/Armband", "com.norvale.Armband", "NVArmbandReboot", &peer,
                          SLOT(notice(uint, uint))));

  nv::wizard::SessionNotices notices;
  ASSERT_TRUE(notices.connected());
  // No screen saver service yet: the inhibit is left out.
  serve_while([&] { notices.screen_saver(false); });
  EXPECT_TRUE(peer.saver_calls.empty());
  serve_while([&] { notices.screen_saver(true); });

  ASSERT_TRUE(bus.registerObject("/org/freedesktop/ScreenSaver", &peer, QDBusConnection::ExportScriptableSlots));
  ASSERT_TRUE(bus.registerService("org.freedesktop.ScreenSaver"));
  serve_while([&] {
    notices.screen_saver(false);
    notices.reboot_notice(true, 1234);
    notices.reboot_notice(false, 1234);
    notices.screen_saver(true);
  }, [&] { return peer.notices.size() >= 2 && peer.saver_calls.size() >= 2; });
  EXPECT_EQ(peer.saver_calls, (std::vector<std::string>{"Inhibit bandwizard", "UnInhibit 42"}));
  EXPECT_EQ(peer.notices, (std::vector<std::pair<uint, uint>>{{1, 1234}, {0, 1234}}));
}

TEST(SessionNotices, WithoutABusNothingHappens) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "runs without a session bus";
  nv::wizard::SessionNotices notices;
  EXPECT_FALSE(notices.connected());
  notices.screen_saver(false);
  notices.reboot_notice(true, 1);
  notices.reboot_notice(false, 1);
  notices.screen_saver(true);
}

}  // namespace

#include "session_notices_test.moc"
