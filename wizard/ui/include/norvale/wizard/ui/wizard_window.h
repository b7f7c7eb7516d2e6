// The wizard's window on Qt Widgets: the UpgradeWizard frame with its page area, separator
// and the Back, Next, Cancel and Finish buttons, over the pages (pages.h) and the dialogs
// (dialogs.h); and the whole set a normal run builds.
#pragma once
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <utility>
#include <vector>

#include "norvale/wizard/engine.h"
#include "norvale/wizard/ui/dialogs.h"
#include "norvale/wizard/ui/pages.h"
#include "norvale/wizard/ui/template_layout.h"
#include "norvale/wizard/ui/wizard_page.h"

class QFrame;

namespace nv::wizard::ui {

// Page ids (the ids of the pages' templates), in the order the pages are added.
enum PageId : int { kWelcomePageId = 107, kScanPageId = 111, kUpgradePageId = 114, kFinishPageId = 110 };
// The wizard's result when it ends with Finish.
constexpr int kFinishResult = 12325;

// The frame: pages added in order, one shown at a time over the page area; Back, Next,
// Cancel and Finish.
class UpgradeWizard : public QDialog {
  Q_OBJECT
 public:
  UpgradeWizard(nv::wizard::Wizard& engine, QWidget* parent = nullptr);
  ~UpgradeWizard() override;

  void AddPage(WizardPage* page, int page_id);
  bool ActivatePage(WizardPage* page);
  void EnableBack(bool on);
  void EnableNext(bool on);
  void ShowCancel(bool on);
  void ShowFinish(bool on);

  nv::wizard::Wizard& engine() { return engine_; }
  const nv::wizard::Strings& strings() const { return engine_.strings(); }
  // How much the page area grew beyond its template to fit the page picture, in pixels.
  int extra_width() const { return layout_->growth().width(); }
  int extra_height() const { return layout_->growth().height(); }
  WizardPage* active_page() const;
  WizardPage* page(int page_id) const;
  QPushButton* back_button() const { return back_; }
  QPushButton* next_button() const { return next_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* finish_button() const { return finish_; }
  QRect page_area() const;
  // Lays a page out over the page area (its template's place: 0, 0, 300, 170).
  void place_page(WizardPage* page);

  // The system-menu commands (here: the context menu and shortcuts).
  void OpenAbout();
  void OpenPreferences();
  // Asks the cancel question; tests answer it through the box this returns while open.
  QMessageBox* open_question() const { return question_; }

  // Called once, before the window is first shown (also from showEvent).
  void initialise();
  // Called when the window has been initialised: a second start may now find it.
  std::function<void(UpgradeWizard&)> on_initialised;

  // Closing the window while the armband is being changed (changing_armband says when)
  // only warns, in a box that leaves the window usable; a second close within
  // kSecondCloseMs stops the program at once, the journal kept for the next run: the
  // worker may be inside a library call that cannot be cut short. on_stopped_mid_upgrade
  // replaces the stop (tests).
  static constexpr int kSecondCloseMs = 5000;
  std::function<bool()> changing_armband;
  std::function<void()> on_stopped_mid_upgrade;
  QMessageBox* close_warning() const { return close_warning_; }

 public slots:
  void OnBack();
  void OnNext();
  void OnFinish();
  void reject() override;  // Cancel, Escape and the close box (see closeEvent)
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void update_default_button();
  void close_pages();
  int index_of(WizardPage* page) const;

  nv::wizard::Wizard& engine_;
  std::vector<std::pair<WizardPage*, int>> pages_;
  static constexpr QRect kPageArea{0, 0, 300, 170};
  TemplateLayout* layout_ = nullptr;
  QFrame* area_ = nullptr;
  QFrame* separator_ = nullptr;
  QPushButton *back_ = nullptr, *next_ = nullptr, *cancel_ = nullptr, *finish_ = nullptr;
  bool initialised_ = false;
  bool closed_ = false;
  QMessageBox* question_ = nullptr;
  QPointer<QMessageBox> close_warning_;
  QElapsedTimer warned_;
};

// Everything a normal run builds: the engine, the four pages and the wizard, in one piece.
struct WizardSet {
  WizardSet(nv::wizard::LibrarySet& libraries, const nv::wizard::Strings& strings,
            nv::wizard::SystemNotices& notices);
  MessageBoxes boxes;
  nv::wizard::Wizard engine;
  UpgradeWizard window;
  WelcomePage* welcome;
  ScanPage* scan;
  UpgradePage* upgrade;
  FinishPage* finish;
};

}  // namespace nv::wizard::ui
