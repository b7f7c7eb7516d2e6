// The wizard's window on Qt Widgets: the UpgradeWizard frame with its page area, separator
// and the Back, Next, Cancel and Finish buttons; the four pages over the engine; the About
// box and the Preferences dialog; message boxes for the engine.
#pragma once
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QMessageBox>
#include <QPushButton>
#include <functional>
#include <memory>
#include <vector>

#include "norvale/wizard/ui/look.h"
#include "norvale/wizard/engine.h"

class QCheckBox;
class QFrame;

namespace nv::wizard::ui {

// Page ids (the ids of the pages' templates), in the order the pages are added.
enum PageId : int { kWelcomePageId = 107, kScanPageId = 111, kUpgradePageId = 114, kFinishPageId = 110 };
// The wizard's result when it ends with Finish.
constexpr int kFinishResult = 12325;
// Control ids the tests and pages share.
enum ControlId : int {
  kNotice1Id = 1000,
  kNotice2Id = 1001,
  kTitleId = 1002,
  kLine1003 = 1003,
  kLine1004 = 1004,
  kLine1005 = 1005,
  kProgressId = 1008,
  kPromptId = 1014,
  kLinkId = 1015,
};

// Dialog units of a font: the templates' coordinates turned into pixels.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  int x(int units) const;
  int y(int units) const;
  QRect rect(int x, int y, int width, int height) const;

 private:
  int base_x_ = 6, base_y_ = 13;
};

class UpgradeWizard;

// Base of every page: lazy creation, hooks, the picture behind transparent texts.
class WizardPage : public QWidget {
  Q_OBJECT
 public:
  explicit WizardPage(QWidget* parent = nullptr);

  // The hooks, with their base behaviour.
  virtual bool OnPageCreated() { return true; }
  virtual void OnPageDestroyed() {}
  virtual bool OnLeavePage() { return true; }
  virtual void OnShowPage() {}
  virtual bool OnCancelRequest() { return true; }
  virtual int OnBack() { return 0; }   // -1 stays, 0 the previous page, else that page id
  virtual int OnNext() { return 0; }   // -1 stays, 0 the next page, else that page id
  virtual bool OnFinish() { return true; }

  // The picture behind the page and the two text colours.
  void SetBackground(const QImage& picture, QColor text, QColor title);

  bool created() const { return created_; }
  bool active() const { return active_; }
  int page_id() const { return page_id_; }
  UpgradeWizard* wizard() const { return wizard_; }
  // A control by its id (nullptr when the page has none).
  QWidget* control(int id) const;
  QString control_text(int id) const;

 protected:
  // The page's own initialisation: creates its controls (after the base has made the title).
  virtual bool initialise() = 0;
  // A static text at a template rectangle.
  QLabel* add_text(int id, QRect units, const QString& text = {});
  // Sets a control's text (and font) and repaints the whole page at once.
  void set_text(int id, const QString& text);
  void set_text(int id, uint32_t string_id);
  QString tr_id(uint32_t string_id) const;
  // Widens controls by the wizard's extra width, keeping their left edges.
  void widen(std::initializer_list<int> ids);
  void register_control(int id, QWidget* widget);
  void paintEvent(QPaintEvent* event) override;
  DialogUnits units() const;
  nv::wizard::Wizard& engine() const;

 private:
  friend class UpgradeWizard;
  bool create_in(UpgradeWizard& wizard, int page_id, QWidget* area);
  void apply_colours(QWidget* control, int id);

  bool created_ = false;
  bool active_ = false;
  int page_id_ = 0;
  UpgradeWizard* wizard_ = nullptr;
  QImage picture_;
  bool picture_set_ = false;
  QColor text_colour_ = Qt::black, title_colour_ = Qt::white;
  std::vector<std::pair<int, QWidget*>> controls_;
};

// The engine's message boxes as modal boxes on the window's thread. The worker's calls wait
// until the box is closed.
class MessageBoxes : public QObject, public nv::wizard::Dialogs {
  Q_OBJECT
 public:
  explicit MessageBoxes(const nv::wizard::Strings& strings) : strings_(strings) {}
  void show_message(const nv::wizard::MessageBoxRequest& request) override;
  bool ask_yes_no(const nv::wizard::MessageBoxRequest& request) override;
  // The window the boxes belong to.
  void set_parent_window(QWidget* window) { parent_ = window; }

 private:
  // Shows the box modally on this thread; the button pressed.
  int show_now(const nv::wizard::MessageBoxRequest& request, bool question);
  const nv::wizard::Strings& strings_;
  QPointer<QWidget> parent_;
};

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
  int extra_width() const { return extra_width_; }
  int extra_height() const { return extra_height_; }
  WizardPage* active_page() const;
  WizardPage* page(int page_id) const;
  QPushButton* back_button() const { return back_; }
  QPushButton* next_button() const { return next_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* finish_button() const { return finish_; }
  QRect page_area() const;

  // The system-menu commands (here: the context menu and shortcuts).
  void OpenAbout();
  void OpenPreferences();
  // Asks the cancel question; tests answer it through the box this returns while open.
  QMessageBox* open_question() const { return question_; }

  // Called once, before the window is first shown (also from showEvent).
  void initialise();
  // Called when the window has been initialised: a second start may now find it.
  std::function<void(UpgradeWizard&)> on_initialised;

 public slots:
  void OnBack();
  void OnNext();
  void OnFinish();
  void reject() override;  // Cancel, Escape and the close box
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void update_default_button();
  void close_pages();
  int index_of(WizardPage* page) const;

  nv::wizard::Wizard& engine_;
  std::vector<std::pair<WizardPage*, int>> pages_;
  QFrame* area_ = nullptr;
  QFrame* separator_ = nullptr;
  QPushButton *back_ = nullptr, *next_ = nullptr, *cancel_ = nullptr, *finish_ = nullptr;
  int extra_width_ = 0, extra_height_ = 0;
  bool initialised_ = false;
  bool closed_ = false;
  QMessageBox* question_ = nullptr;
};

class AboutBox : public QDialog {
  Q_OBJECT
 public:
  AboutBox(const nv::wizard::Strings& strings, QWidget* parent);
};

class PreferencesDialog : public QDialog {
  Q_OBJECT
 public:
  PreferencesDialog(bool assume_bootloader, QWidget* parent);
  bool checked() const;
  QCheckBox* check_box() const { return check_; }

 private:
  QCheckBox* check_;
};

// ---------------------------------------------------------------------------------------
// The four pages.

class WelcomePage : public WizardPage {
  Q_OBJECT
 public:
  using WizardPage::WizardPage;
  bool OnPageCreated() override;
  void OnShowPage() override;

 protected:
  bool initialise() override;
};

class ScanPage : public WizardPage {
  Q_OBJECT
 public:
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
  using WizardPage::WizardPage;
  bool OnPageCreated() override;
  void OnShowPage() override;
  CStaticLink* link() const { return link_; }

 protected:
  bool initialise() override;

 private:
  CStaticLink* link_ = nullptr;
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
