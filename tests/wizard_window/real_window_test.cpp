// The wizard's window on a real X server through the real libraries, loaded by name as
// bandwizard loads them, against the virtual armband on an emulated system (its device keys
// in the emulated registry, its port behind a pseudo-terminal): a whole upgrade pressed
// through with the keyboard, every page photographed from the screen, and the armband then
// asked for its version over the wire.
// The armband's headers come before Qt's, whose "signals" keyword would clash with a member.
#include "norvale/sim/pty_transport.h"
#include "norvale/sim/virtual_armband.h"
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <memory>

#include "../wizard/emulated_system.h"
#include "norvale/wizard/bindings.h"
#include "window_fixture.h"

namespace nv::wizard::ui::test {
namespace {

// What the X server shows of the window (not the widget's own rendering).
void photograph(QWidget& window, const QString& name) {
  QApplication::processEvents();
  QTest::qWait(100);  // the server has drawn what the last events asked for
  QString dir = QStringLiteral(NVTEST_ARTIFACTS);
  QDir().mkpath(dir);
  QPixmap shot = window.screen()->grabWindow(window.winId());
  ASSERT_FALSE(shot.isNull()) << name.toStdString();
  ASSERT_TRUE(shot.save(dir + "/" + name + ".png")) << name.toStdString();
}

TEST(RealWindow, WholeUpgradeOfAVirtualArmbandThroughTheRealLibraries) {
  nv::wizard::test::System system;  // the armband enters its own device keys
  auto armband = std::make_shared<nv::sim::VirtualArmband>(nv::sim::ArmbandOptions{.model = nv::sim::Model::VX31});
  nv::sim::PtyTransport transport(armband, {.port = 7, .device_dir = system.root() + "/dev"});
  std::string error;
  ASSERT_TRUE(transport.start(&error)) << error;
  const nv::sim::FirmwareVersion before = armband->firmware();

  ModalWatcher watcher([](QWidget* m) { press(m, QMessageBox::Ok); });
  nv::wizard::BoundLibraries libraries;
  nv::wizard::SystemNotices notices;
  static const LanguageStrings english(kEnglish);
  WizardSet w(libraries, english, notices);
  UpgradeWizard& wizard = w.window;
  wizard.show();
  wizard.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
  ASSERT_TRUE(QTest::qWaitForWindowActive(&wizard));
  const auto text = [&](uint32_t id) { return QString::fromStdString(w.engine.text(id)); };

  ASSERT_EQ(wizard.active_page(), w.welcome);
  EXPECT_EQ(w.welcome->control_text(WelcomePage::kVersionLine), "Version 11.00.07");
  photograph(wizard, "e2e-1-welcome");

  // Enter presses the default button: Next here, and on the scan page once the scan found it.
  QTest::keyClick(&wizard, Qt::Key_Return);
  ASSERT_EQ(wizard.active_page(), w.scan);
  ASSERT_TRUE(wait_until([&] { return w.scan->scans() >= 1 && wizard.next_button()->isEnabled(); }))
      << w.scan->control_text(ScanPage::kResultLine).toStdString();
  EXPECT_EQ(w.scan->control_text(ScanPage::kResultLine),
            "One armband was detected. It will be upgraded to firmware version 11.00.07.");
  EXPECT_EQ(w.engine.port_name(), "\\\\.\\COM7");
  EXPECT_EQ(w.engine.cached_port_type(), 16u) << "the armband's USB keys name its type";
  photograph(wizard, "e2e-2-scan");

  QTest::keyClick(&wizard, Qt::Key_Return);
  ASSERT_EQ(wizard.active_page(), w.upgrade);
  EXPECT_TRUE(wait_until([&] { return w.upgrade->bar()->position() > 0 || wizard.next_button()->isEnabled(); }));
  photograph(wizard, "e2e-3-upgrade-running");
  ASSERT_TRUE(wait_until([&] { return wizard.next_button()->isEnabled(); }, 240000))
      << w.upgrade->control_text(UpgradePage::kMessageLine).toStdString();
  EXPECT_EQ(w.upgrade->control_text(UpgradePage::kMessageLine), text(130));
  EXPECT_EQ(w.upgrade->bar()->text(), "Done");
  EXPECT_EQ(w.upgrade->bar()->position(), 100);
  photograph(wizard, "e2e-3-upgrade-done");

  QTest::keyClick(&wizard, Qt::Key_Return);
  ASSERT_EQ(wizard.active_page(), w.finish);
  EXPECT_TRUE(wizard.finish_button()->isDefault());
  photograph(wizard, "e2e-4-finish");
  QTest::keyClick(&wizard, Qt::Key_Return);
  EXPECT_FALSE(wizard.isVisible());
  EXPECT_EQ(wizard.result(), kFinishResult);
  EXPECT_EQ(watcher.seen(), 0) << (watcher.texts.empty() ? "" : watcher.texts[0].toStdString());

  // The armband runs the image the wizard carries, and says so over the wire.
  nv::sim::FirmwareVersion after = armband->firmware();
  EXPECT_EQ(nv::sim::to_string(after), "11.0.7");
  EXPECT_NE(nv::sim::to_string(after), nv::sim::to_string(before));
  EXPECT_GE(armband->presence_epoch(), 2u) << "it restarted into the bootloader and back";
  nv::wizard::ArmbandInfo info(libraries);
  info.set_port_name(w.engine.port_name());
  parse::Version reported;
  ASSERT_EQ(info.firmware_version(reported), 0) << info.error_text();
  EXPECT_EQ(reported.major, 11u);
  EXPECT_EQ(reported.minor, 0u);
  EXPECT_EQ(reported.build, 7u);
}

}  // namespace
}  // namespace nv::wizard::ui::test
