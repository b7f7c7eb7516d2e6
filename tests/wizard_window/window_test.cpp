// The wizard's window driven as a user does: buttons, keys and the boxes it opens.
#include <QAction>
#include <QKeyEvent>
#include <QTest>

#include "window_fixture.h"

namespace nv::wizard::ui::test {
namespace {

TEST_F(WindowTest, WholeUpgradeClickedThroughPageByPage) {
  ModalWatcher watcher([](QWidget* m) { press(m, QMessageBox::Ok); });
  WizardSet& w = open();
  UpgradeWizard& wizard = w.window;
  // The frame grew to the picture: the page area is the picture's size.
  EXPECT_EQ(wizard.page_area().size(), QSize(kPictureWidth, kPictureHeight));
  EXPECT_EQ(wizard.windowTitle(), QString::fromUtf8("Norvale\u00ae Firmware Upgrade Wizard"));
  EXPECT_EQ(wizard.next_button()->text(), "&Next >");

  EXPECT_EQ(wizard.active_page(), w.welcome);
  EXPECT_EQ(line(w.welcome, kTitleId), text(103));
  EXPECT_EQ(line(w.welcome, WelcomePage::kVersionLine), "Version 11.00.07");  // the VX31 image's version
  EXPECT_FALSE(wizard.back_button()->isEnabled());
  EXPECT_TRUE(wizard.next_button()->isDefault());

  to_scanned();
  EXPECT_EQ(wizard.active_page(), w.scan);
  EXPECT_EQ(line(w.scan, ScanPage::kMessageLine), text(108));
  EXPECT_TRUE(line(w.scan, ScanPage::kResultLine).startsWith("One armband was detected. It will be upgraded to firmware version "));
  EXPECT_EQ(line(w.scan, ScanPage::kPromptLine), text(1015));
  EXPECT_TRUE(wizard.back_button()->isEnabled());
  EXPECT_TRUE(wizard.cancel_button()->isEnabled());
  ASSERT_TRUE(wizard.next_button()->isEnabled());

  wizard.next_button()->click();
  EXPECT_EQ(wizard.active_page(), w.upgrade);
  EXPECT_FALSE(wizard.cancel_button()->isEnabled());  // no cancel while it runs
  ASSERT_TRUE(wait_until([&] { return wizard.next_button()->isEnabled(); }));
  EXPECT_EQ(line(w.upgrade, UpgradePage::kMessageLine), text(130));
  EXPECT_EQ(line(w.upgrade, UpgradePage::kNoteLine), text(120));
  EXPECT_EQ(w.upgrade->bar()->text(), "Done");
  EXPECT_EQ(w.upgrade->bar()->position(), 100);
  EXPECT_FALSE(wizard.back_button()->isEnabled());

  wizard.next_button()->click();
  EXPECT_EQ(wizard.active_page(), w.finish);
  EXPECT_EQ(line(w.finish, FinishPage::kMessageLine), text(131).replace("\r\n", "\n"));  // this armband has Bluetooth
  EXPECT_EQ(line(w.finish, FinishPage::kMakerLine), "Norvale, Inc.");
  EXPECT_EQ(w.finish->link()->text(), text(1033));
  EXPECT_TRUE(wizard.finish_button()->isVisible());
  EXPECT_FALSE(wizard.cancel_button()->isVisible());
  EXPECT_TRUE(wizard.finish_button()->isDefault());

  // Enter presses Finish: the wizard ends with the Finish result.
  QTest::keyClick(&wizard, Qt::Key_Return);
  EXPECT_FALSE(wizard.isVisible());
  EXPECT_EQ(wizard.result(), kFinishResult);
  EXPECT_EQ(watcher.seen(), 0) << "no message box in a good run";
  auto calls = libraries.band.calls_copy();
  EXPECT_NE(std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("upload(", 0) == 0; }),
            calls.end());
}

TEST_F(WindowTest, HaltedRunEndsOnTheHelpText) {
  libraries.band.upload_result = -4;
  ModalWatcher watcher([](QWidget* m) { press(m, QMessageBox::Ok); });
  WizardSet& w = open();
  to_scanned();
  w.window.next_button()->click();
  ASSERT_TRUE(wait_until([&] { return w.window.next_button()->isEnabled(); }));
  EXPECT_EQ(line(w.upgrade, UpgradePage::kMessageLine), text(138));
  EXPECT_GE(watcher.seen(), 1) << "the failure is told in a box";
  w.window.next_button()->click();
  EXPECT_EQ(line(w.finish, FinishPage::kMessageLine), text(125));
}

// Settings kept by an earlier run of this armband: the upgrade page asks with a Yes/No
// A journal of the stand-in armband, kept in the user's state folder as an upgrade that
// did not finish left it; the armband's "set" commands forgotten.
Journal keep_journal(nv::wizard::test::FakeLibraries& libraries) {
  Journal kept;
  kept.serial = libraries.band.serial;
  kept.port_type = 16;
  kept.port = 7;
  kept.stage = "wait-after-reboot";
  kept.settings.capabilities = 0x2A;
  kept.settings.clock = {1700000000, 1800000000, 0, -300, -240};
  kept.settings.messages = {"Kept", "", "", "", ""};
  std::string reason;
  EXPECT_TRUE(JournalStore().write(kept, reason)) << reason;
  libraries.band.sets.clear();
  return kept;
}

// box before it reads the armband's own, Yes the default; Yes writes the kept ones back,
// No carries the armband's own across.
TEST_F(WindowTest, KeptSettingsOfferedWithAQuestion) {
  for (QMessageBox::StandardButton answer : {QMessageBox::Yes, QMessageBox::No}) {
    SCOPED_TRACE(answer == QMessageBox::Yes ? "yes" : "no");
    Journal kept = keep_journal(libraries);

    bool default_yes = false;
    ModalWatcher watcher([&](QWidget* m) {
      // The first page's offer declined: the run asks again when it finds the journal.
      if (m->objectName() == "resume-offer") return press(m, QMessageBox::No);
      if (auto* box = qobject_cast<QMessageBox*>(m)) default_yes = box->defaultButton() == box->button(QMessageBox::Yes);
      press(m, answer);
    });
    WizardSet& w = open(kEnglish, false);
    ASSERT_TRUE(wait_until([&] { return watcher.seen() == 1; }));
    to_scanned();
    w.window.next_button()->click();
    ASSERT_TRUE(wait_until([&] { return w.window.next_button()->isEnabled(); }));
    EXPECT_EQ(line(w.upgrade, UpgradePage::kMessageLine), text(130));
    ASSERT_EQ(watcher.names, (std::vector<QString>{"resume-offer", "message-1040"}));
    EXPECT_EQ(watcher.texts[1], text(1040).replace("\r\n", "\n"));
    EXPECT_TRUE(default_yes);
    const auto& sets = libraries.band.sets;
    const std::string welcome = answer == QMessageBox::Yes ? "set welcomemsg Kept" : "set welcomemsg Hi Ann";
    EXPECT_NE(std::find(sets.begin(), sets.end(), welcome), sets.end());
    EXPECT_EQ(JournalStore().find(kept.serial).status, JournalStore::Status::None);
    set_->window.hide();
    set_.reset();
  }
}

// A kept journal: the first page offers to finish that upgrade, and Yes goes on to the
// scan and an upgrade that writes the kept settings back without asking again.
TEST_F(WindowTest, FirstPageOffersToFinishAKeptUpgrade) {
  Journal kept = keep_journal(libraries);

  bool default_yes = false;
  ModalWatcher watcher([&](QWidget* m) {
    if (auto* box = qobject_cast<QMessageBox*>(m)) default_yes = box->defaultButton() == box->button(QMessageBox::Yes);
    press(m, QMessageBox::Yes);
  });
  WizardSet& w = open(kEnglish, false);
  ASSERT_TRUE(wait_until([&] { return w.scan->scans() >= 1; })) << "Yes goes on to the scan";
  ASSERT_EQ(watcher.names, std::vector<QString>{"resume-offer"});
  const QString offer = watcher.texts[0];
  EXPECT_TRUE(offer.contains(QString("armband with serial number %1 on COM7 did not finish").arg(kept.serial)))
      << offer.toStdString();
  EXPECT_TRUE(offer.contains("Finish that upgrade now?")) << offer.toStdString();
  EXPECT_TRUE(default_yes);
  w.window.next_button()->click();
  ASSERT_TRUE(wait_until([&] { return w.window.next_button()->isEnabled(); }));
  EXPECT_EQ(line(w.upgrade, UpgradePage::kMessageLine), text(130));
  EXPECT_EQ(watcher.names, std::vector<QString>{"resume-offer"}) << "not asked again";
  const auto& sets = libraries.band.sets;
  EXPECT_NE(std::find(sets.begin(), sets.end(), "set welcomemsg Kept"), sets.end());
  EXPECT_EQ(JournalStore().find(kept.serial).status, JournalStore::Status::None);
}

// Closing the window while the armband is being changed warns how to finish later and
// leaves the window working; a second close soon after stops the program, the journal
// kept with the step reached.
TEST_F(WindowTest, ClosingDuringTheUpgradeWarnsThenStopsWithTheJournalKept) {
  UploadHold hold;
  hold_upload(hold);
  ModalWatcher watcher([](QWidget* m) { press(m, QMessageBox::No); });
  WizardSet& w = open();
  int stopped = 0;
  w.window.on_stopped_mid_upgrade = [&] { ++stopped; };
  to_scanned();
  w.window.next_button()->click();
  ASSERT_TRUE(wait_until([&] { return hold.uploading.load(); }));

  w.window.close();
  QApplication::processEvents();
  ASSERT_NE(w.window.close_warning(), nullptr);
  EXPECT_TRUE(w.window.close_warning()->isVisible());
  const std::string warning = w.window.close_warning()->text().toStdString();
  EXPECT_NE(warning.find("close it again within 5 seconds"), std::string::npos) << warning;
  EXPECT_NE(warning.find("bandwizard --unattended --resume"), std::string::npos) << warning;
  EXPECT_EQ(stopped, 0);
  EXPECT_TRUE(w.window.isVisible());

  w.window.close();
  EXPECT_EQ(stopped, 1);
  JournalStore::Lookup kept = JournalStore().find(libraries.band.serial);
  ASSERT_EQ(kept.status, JournalStore::Status::Found) << kept.reason;
  EXPECT_EQ(kept.journal.stage, "transfer");
  EXPECT_EQ(watcher.seen(), 0) << "nothing asked";

  hold.release();
  ASSERT_TRUE(wait_until([&] { return w.window.next_button()->isEnabled(); }));
  EXPECT_FALSE(w.window.changing_armband()) << "done: a close is an ordinary one again";
  EXPECT_EQ(stopped, 1);
}

TEST_F(WindowTest, ScanResultsLeaveOnlyFinish) {
  struct Case {
    const char* name;
    std::vector<uint32_t> ports;
    int32_t list_result;
    uint32_t result_id;  // 0: the line stays blank
    bool box;
  } cases[] = {
      {"no armband", {}, 0, 127, false},
      {"two armbands", {7, 9}, 0, 128, false},
      {"listing fails", {}, 5, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    libraries.band.ports = c.ports;
    libraries.band.list_result = c.list_result;
    ModalWatcher watcher([](QWidget* m) { press(m, QMessageBox::Ok); });
    WizardSet& w = open();
    to_scanned();
    if (c.result_id) {
      EXPECT_EQ(line(w.scan, ScanPage::kResultLine), text(c.result_id));
    }
    if (c.box) {
      ASSERT_EQ(watcher.texts.size(), 1u);
      EXPECT_EQ(watcher.texts[0], "Scanning failed with error code 5.\nError: GetArmbandPorts returned error code 5.\n" +
                                      text(119));
      EXPECT_EQ(line(w.scan, ScanPage::kMessageLine), text(106));
    } else {
      EXPECT_EQ(watcher.seen(), 0);
      EXPECT_EQ(line(w.scan, ScanPage::kMessageLine), text(108));
    }
    EXPECT_FALSE(w.window.back_button()->isEnabled());
    EXPECT_FALSE(w.window.next_button()->isEnabled());
    EXPECT_FALSE(w.window.cancel_button()->isVisible());
    EXPECT_TRUE(w.window.finish_button()->isEnabled());
    EXPECT_TRUE(w.window.finish_button()->isDefault());
    // Next on the page changes nothing; Finish ends the wizard.
    w.window.OnNext();
    EXPECT_EQ(w.window.active_page(), w.scan);
    w.window.finish_button()->click();
    EXPECT_EQ(w.window.result(), kFinishResult);
    TearDown();
    SetUp();
  }
}

TEST_F(WindowTest, BackAndNextAgainRescansAndAsksThePortTypeAnew) {
  WizardSet& w = open();
  to_scanned();
  auto count = [&](const char* what) {
    auto calls = libraries.band.calls_copy();
    return std::count(calls.begin(), calls.end(), std::string(what));
  };
  EXPECT_EQ(count("list-ports"), 1);
  EXPECT_EQ(count("port-type"), 1);
  w.window.back_button()->click();
  EXPECT_EQ(w.window.active_page(), w.welcome);
  EXPECT_FALSE(w.window.back_button()->isEnabled());
  w.window.OnBack();  // Back on the first page changes nothing
  EXPECT_EQ(w.window.active_page(), w.welcome);
  libraries.band.ports = {7, 8};
  w.window.next_button()->click();
  ASSERT_TRUE(wait_until([&] { return w.scan->scans() == 2; }));
  EXPECT_EQ(count("list-ports"), 2);
  EXPECT_EQ(line(w.scan, ScanPage::kResultLine), text(128));
  libraries.band.ports = {7};
  w.window.finish_button()->click();
}

TEST_F(WindowTest, CancelIgnoredWhileDisabledAndNoKeepsTheWizard) {
  UploadHold hold;
  hold_upload(hold);
  {
  ModalWatcher watcher([](QWidget* m) { press(m, QMessageBox::No); });
  WizardSet& w = open();
  to_scanned();
  w.window.next_button()->click();
  ASSERT_TRUE(wait_until([&] { return hold.uploading.load(); }));
  // Escape, the close box and the button: nothing is asked, the wizard stays.
  QTest::keyClick(&w.window, Qt::Key_Escape);
  w.window.close();
  w.window.reject();
  QApplication::processEvents();
  EXPECT_EQ(watcher.seen(), 0);
  EXPECT_TRUE(w.window.isVisible());
  EXPECT_EQ(w.window.active_page(), w.upgrade);
  hold.release();
  ASSERT_TRUE(wait_until([&] { return w.window.next_button()->isEnabled(); }));
  w.window.next_button()->click();
  w.window.finish_button()->click();
  EXPECT_EQ(w.window.result(), kFinishResult);
  }

  // On the welcome page Cancel asks; No keeps page and wizard, Yes ends it.
  WizardSet& again = open();
  QMessageBox::StandardButton default_button = QMessageBox::NoButton;
  {
  ModalWatcher no([&](QWidget* m) {
    if (auto* box = qobject_cast<QMessageBox*>(m))
      default_button = box->standardButton(box->defaultButton());
    press(m, QMessageBox::No);
  });
  again.window.cancel_button()->click();
  ASSERT_EQ(no.texts.size(), 1u);
  EXPECT_EQ(no.texts[0], "Are you sure you want to cancel?");
  EXPECT_EQ(default_button, QMessageBox::No);
  EXPECT_TRUE(again.window.isVisible());
  EXPECT_EQ(again.window.active_page(), again.welcome);
  }
  ModalWatcher yes([](QWidget* m) { press(m, QMessageBox::Yes); });
  QTest::keyClick(&again.window, Qt::Key_Escape);
  EXPECT_FALSE(again.window.isVisible());
  EXPECT_EQ(again.window.result(), QDialog::Rejected);
}

TEST_F(WindowTest, EnterPressesNextByTheDefaultButtonRule) {
  WizardSet& w = open();
  EXPECT_TRUE(w.window.next_button()->isDefault());
  EXPECT_FALSE(w.window.cancel_button()->isDefault());
  QTest::keyClick(&w.window, Qt::Key_Return);
  EXPECT_EQ(w.window.active_page(), w.scan);
  ASSERT_TRUE(wait_until([&] { return w.scan->scans() == 1; }));
  // Back, Next and Cancel enabled, Finish not: Enter presses Next.
  QTest::keyClick(&w.window, Qt::Key_Enter);
  EXPECT_EQ(w.window.active_page(), w.upgrade);
  // While it runs nothing is enabled: no default button, Enter does nothing.
  EXPECT_FALSE(w.window.next_button()->isDefault());
  EXPECT_FALSE(w.window.finish_button()->isDefault());
  ASSERT_TRUE(wait_until([&] { return w.window.next_button()->isEnabled(); }));
  EXPECT_TRUE(w.window.next_button()->isDefault());
  QTest::keyClick(&w.window, Qt::Key_Return);
  EXPECT_EQ(w.window.active_page(), w.finish);
  EXPECT_TRUE(w.window.finish_button()->isDefault());
  EXPECT_FALSE(w.window.next_button()->isDefault());
}

TEST_F(WindowTest, PreferencesCheckBoxKeptOnOkDroppedOnCancel) {
  WizardSet& w = open();
  struct Step {
    bool check;
    bool ok;
    bool expected;
  } steps[] = {{true, false, false}, {true, true, true}, {false, false, true}, {false, true, false}};
  for (const Step& s : steps) {
    bool shown_state = !w.engine.assume_bootloader();
    ModalWatcher watcher([&](QWidget* m) {
      auto* dialog = qobject_cast<PreferencesDialog*>(m);
      ASSERT_NE(dialog, nullptr);
      shown_state = dialog->check_box()->isChecked();
      dialog->check_box()->setChecked(s.check);
      if (s.ok)
        QTest::keyClick(dialog, Qt::Key_Return);  // OK is the default
      else
        dialog->findChild<QPushButton*>("cancel")->click();
    });
    bool before = w.engine.assume_bootloader();
    if (&s - steps == 1 || &s - steps == 3) {
      // Shortcuts reach only the active window; on this platform the wizard is not made
      // active again by itself once a dialog over it has closed.
      w.window.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
      QTest::keyClick(&w.window, Qt::Key_P, Qt::ControlModifier);
    } else {
      w.window.findChild<QAction*>("preferences")->trigger();  // the context menu's entry
    }
    EXPECT_EQ(watcher.seen(), 1);
    EXPECT_EQ(shown_state, before) << "the box opens with the preference";
    EXPECT_EQ(w.engine.assume_bootloader(), s.expected);
  }
}

TEST_F(WindowTest, AboutBoxShowsVersionAndNotice) {
  WizardSet& w = open(kFrench);
  QString title, version, notice;
  ModalWatcher watcher([&](QWidget* m) {
    title = m->findChild<QLabel*>("1002")->text();
    version = m->findChild<QLabel*>("1005")->text();
    notice = m->findChild<QLabel*>("1000")->text();
    m->close();
  });
  QTest::keyClick(&w.window, Qt::Key_F1);
  ASSERT_EQ(watcher.seen(), 1);
  EXPECT_EQ(watcher.names[0], "about-box");
  EXPECT_EQ(title, "Assistant de mise à jour du micrologiciel Norvale");
  EXPECT_TRUE(version.startsWith("Version ")) << version.toStdString();
  EXPECT_FALSE(version.contains(", "));
  EXPECT_EQ(notice, "Copyright (C) Norvale, Inc. Tous droits réservés.");
}

// A page whose hooks refuse: the wizard stays where it is.
class RefusingPage : public WizardPage {
 public:
  using WizardPage::WizardPage;
  bool create_ok = true, leave_ok = true;
  int next_result = 0;
  bool OnPageCreated() override { return create_ok; }
  bool OnLeavePage() override { return leave_ok; }
  int OnNext() override { return next_result; }
  void OnShowPage() override {
    wizard()->EnableNext(true);
    wizard()->ShowCancel(true);
  }

 protected:
  bool initialise() override { return true; }
};

TEST_F(WindowTest, PageHooksDecideTheMove) {
  nv::wizard::test::FakeLibraries libs;
  MessageBoxes dialogs(english_strings());
  nv::wizard::Wizard engine(libs, dialogs, notices);
  UpgradeWizard wizard(engine);
  auto* a = new RefusingPage(&wizard);
  auto* b = new RefusingPage(&wizard);
  auto* c = new RefusingPage(&wizard);
  wizard.AddPage(a, 1);
  wizard.AddPage(b, 2);
  wizard.AddPage(c, 3);
  wizard.show();
  EXPECT_EQ(wizard.active_page(), a);
  a->next_result = -1;
  wizard.OnNext();
  EXPECT_EQ(wizard.active_page(), a);
  a->next_result = 3;  // straight to the page with that id
  wizard.OnNext();
  EXPECT_EQ(wizard.active_page(), c);
  wizard.OnNext();  // Next on the last page
  EXPECT_EQ(wizard.active_page(), c);
  b->create_ok = false;
  EXPECT_FALSE(wizard.ActivatePage(b));
  EXPECT_EQ(wizard.active_page(), c);
  EXPECT_TRUE(c->isVisible());
  b->create_ok = true;  // created by now: the hook is not asked again
  c->leave_ok = false;
  EXPECT_FALSE(wizard.ActivatePage(b));
  EXPECT_EQ(wizard.active_page(), c);
  c->leave_ok = true;
  EXPECT_TRUE(wizard.ActivatePage(b));
  EXPECT_EQ(wizard.active_page(), b);
  EXPECT_FALSE(c->isVisible());
  wizard.hide();
}

}  // namespace
}  // namespace nv::wizard::ui::test
