// The wizard's window over the in-process stand-in libraries: a WizardSet per test, a
// watcher that answers message boxes and dialogs as they open, and waits that keep the
// window's event loop running.
#pragma once
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../wizard/fake_libraries.h"
#include "norvale/platform/clock.h"
#include "norvale/wizard/string_tables.h"
#include "norvale/wizard/ui/wizard_window.h"

namespace nv::wizard::ui::test {

// Runs the event loop until `done` holds or `ms` have passed; true when it holds.
inline bool wait_until(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Answers every modal window that opens with `answer` (called once per window) and keeps
// what each one said.
class ModalWatcher {
 public:
  explicit ModalWatcher(std::function<void(QWidget*)> answer) : answer_(std::move(answer)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
  }
  std::vector<QString> texts;
  std::vector<QString> names;
  int seen() const { return static_cast<int>(names.size()); }

 private:
  void poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal->inherits("nv::wizard::ui::UpgradeWizard") || modal == last_) return;
    last_ = modal;
    names.push_back(modal->objectName());
    if (auto* box = qobject_cast<QMessageBox*>(modal)) texts.push_back(box->text());
    answer_(modal);
  }
  std::function<void(QWidget*)> answer_;
  QTimer timer_;
  QPointer<QWidget> last_;  // cleared when that window is gone (the next may reuse its address)
};

// Presses a message box's button of the given role, or OK.
inline void press(QWidget* modal, QMessageBox::StandardButton which) {
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    if (QAbstractButton* b = box->button(which)) b->click();
    else box->accept();
  }
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { nv::platform::set_time_scale_for_tests(100); }
  void TearDown() override {
    if (set_) set_->window.hide();
    set_.reset();
    nv::platform::set_time_scale_for_tests(0);
  }
  // `active`: waits until the window is the active one (shortcuts reach only that); a
  // question the first page asks at once takes that place instead.
  WizardSet& open(uint32_t language = kEnglish, bool active = true) {
    set_ = std::make_unique<WizardSet>(libraries, strings_for(language), notices);
    set_->window.show();
    set_->window.activateWindow();
    if (active) {
      EXPECT_TRUE(QTest::qWaitForWindowActive(&set_->window));
    }
    return *set_;
  }
  static const LanguageStrings& strings_for(uint32_t language) {
    static const LanguageStrings en(kEnglish), de(kGerman), fr(kFrench), it(kItalian), es(kSpanish);
    switch (language) {
      case kGerman: return de;
      case kFrench: return fr;
      case kItalian: return it;
      case kSpanish: return es;
      default: return en;
    }
  }
  // Next from the welcome page, then the scan runs to its end.
  void to_scanned() {
    set_->window.next_button()->click();
    ASSERT_TRUE(wait_until([&] { return set_->scan->scans() >= 1; }));
  }
  // Holds the next upload until release(); uploading() tells that it has begun.
  struct UploadHold {
    std::mutex gate;
    std::atomic<bool> uploading{false};
    bool held = true;
    void release() {
      if (held) gate.unlock();
      held = false;
    }
    ~UploadHold() { release(); }
  };
  void hold_upload(UploadHold& hold) {
    hold.gate.lock();
    libraries.band.on_upload = [&hold] {
      hold.uploading = true;
      std::lock_guard<std::mutex> wait(hold.gate);
    };
  }
  QString line(WizardPage* page, int id) { return page->control_text(id); }
  QString text(uint32_t id) { return QString::fromStdString(set_->engine.text(id)); }

  nv::wizard::test::FakeLibraries libraries;
  nv::wizard::SystemNotices notices;
  std::unique_ptr<WizardSet> set_;
};

}  // namespace nv::wizard::ui::test
