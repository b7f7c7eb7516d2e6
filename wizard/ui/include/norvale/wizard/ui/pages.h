// The wizard's four pages over the engine: welcome, scan, upgrade and finish. Each names
// its text lines (the controls 1003 to 1005 of its template).
#pragma once
#include <memory>

#include "norvale/wizard/engine.h"
#include "norvale/wizard/ui/look.h"
#include "norvale/wizard/ui/wizard_page.h"

namespace nv::wizard::ui {

class WelcomePage : public WizardPage {
  Q_OBJECT
 public:
  static constexpr int kIntroLine = 1003;
  static constexpr int kNoteLine = 1004;
  static constexpr int kVersionLine = 1005;
  using WizardPage::WizardPage;
  bool OnPageCreated() override;
  void OnShowPage() override;
  // When the journal of an unfinished upgrade is kept, the page's first showing asks
  // whether to finish it: Yes goes on to the scan with the journal's settings to be
  // written back; No leaves the journal alone.
  void offer_resume();

 protected:
  bool initialise() override;

 private:
  bool offered_ = false;
};

class ScanPage : public WizardPage {
  Q_OBJECT
 public:
  static constexpr int kMessageLine = 1003;
  static constexpr int kResultLine = 1004;
  static constexpr int kPromptLine = 1005;
  using WizardPage::WizardPage;
  bool OnPageCreated() override;
  void OnShowPage() override;
  // The scan, posted when the page is shown.
  void scan();
  // How many scans have run (tests wait for it).
  int scans() const { return scans_; }

 protected:
  bool initialise() override;

 private:
  std::unique_ptr<nv::wizard::ScanPage> scan_;
  int scans_ = 0;
};

class UpgradePage : public WizardPage {
  Q_OBJECT
 public:
  static constexpr int kMessageLine = 1003;
  static constexpr int kNoteLine = 1004;
  using WizardPage::WizardPage;
  ~UpgradePage() override;
  bool OnPageCreated() override;
  void OnShowPage() override;
  bool OnCancelRequest() override;
  nv::wizard::UpgradePage* engine_page() const { return page_.get(); }
  TextProgressCtrl* bar() const { return bar_; }

 signals:
  // The engine's page has events waiting: emitted on the thread that posted them (the
  // worker's), delivered on the window's through a queued connection.
  void events_waiting();

 protected:
  bool initialise() override;

 private:
  // Handles every waiting event, showing the page after each (what the page posts to
  // itself meanwhile included, as one batch).
  void drain();
  void show_view();
  std::unique_ptr<nv::wizard::UpgradePage> page_;
  TextProgressCtrl* bar_ = nullptr;
};

class FinishPage : public WizardPage {
  Q_OBJECT
 public:
  static constexpr int kMessageLine = 1003;
  static constexpr int kMakerLine = 1004;
  using WizardPage::WizardPage;
  bool OnPageCreated() override;
  void OnShowPage() override;
  CStaticLink* link() const { return link_; }

 protected:
  bool initialise() override;

 private:
  CStaticLink* link_ = nullptr;
};

}  // namespace nv::wizard::ui
