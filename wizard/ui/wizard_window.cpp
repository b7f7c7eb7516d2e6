/*
 * Implements the wizard's dialog frame and the set that wires the engine, the window and the pages
 * together. The frame holds a page area, a separator and four buttons on a TemplateLayout. Pages
 * are registered with AddPage and created lazily by ActivatePage, which keeps one page marked
 * active. Back and Next ask the active page for a target: -1 stays, 0 steps to the neighbour in
 * registration order, and any other value is a page id. Finish and Cancel consult every created
 * page before done() closes them all once.
 */
#include "norvale/wizard/ui/wizard_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFrame>
#include <QMenu>
#include <cstdio>
#include <cstdlib>

#include "norvale/wizard/ui/look.h"
#include "qt_text.h"

namespace nv::wizard::ui {
namespace {

// The unattended mode's exit status for a run stopped while it changed the armband.
constexpr int kStoppedMidUpgradeStatus = 8;

}  // namespace

// ---------------------------------------------------------------------------------------
// UpgradeWizard

UpgradeWizard::UpgradeWizard(nv::wizard::Wizard& engine, QWidget* parent) : QDialog(parent), engine_(engine) {
  setFont(dialog_font());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint);
  // Template 102: the page area, the etched line below it and the buttons; the area grows
  // to the page picture and takes the rest along (initialise()).
  layout_ = new TemplateLayout(this, QSize(300, 199));
  // SetFixedSize makes the window take the layout's sizeHint, so growth from the picture resizes
  // the window itself.
  layout_->setSizeConstraint(QLayout::SetFixedSize);
  area_ = new QFrame(this);
  area_->setFrameShape(QFrame::NoFrame);
  layout_->add(area_, kPageArea, TemplateLayout::kWiden | TemplateLayout::kHeighten);
  separator_ = new QFrame(this);
  separator_->setFrameShape(QFrame::HLine);
  separator_->setFrameShadow(QFrame::Sunken);
  // Zero units high, but the pixel size fixes the line at 2 pixels so the etched line shows with
  // any font.
  layout_->add(separator_, QRect(0, 170, 300, 0), TemplateLayout::kWiden | TemplateLayout::kMoveDown, QSize(0, 2));
  back_ = new QPushButton(QStringLiteral("< &Back"), this);
  next_ = new QPushButton(QStringLiteral("&Next >"), this);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  finish_ = new QPushButton(QStringLiteral("Finish"), this);
  const unsigned below_right = TemplateLayout::kMoveRight | TemplateLayout::kMoveDown;
  layout_->add(back_, QRect(138, 177, 50, 14), below_right);
  layout_->add(next_, QRect(188, 177, 50, 14), below_right);
  layout_->add(cancel_, QRect(243, 177, 50, 14), below_right);
  // Finish shares Cancel's rectangle; ShowFinish and ShowCancel hide one of them whenever they
  // show the other.
  layout_->add(finish_, QRect(243, 177, 50, 14), below_right);
  // No button becomes the default just by taking focus; update_default_button chooses the default
  // explicitly.
  for (QPushButton* b : {back_, next_, cancel_, finish_}) b->setAutoDefault(false);
  next_->setDefault(true);
  finish_->hide();
  finish_->setEnabled(false);
  connect(back_, &QPushButton::clicked, this, &UpgradeWizard::OnBack);
  connect(next_, &QPushButton::clicked, this, &UpgradeWizard::OnNext);
  connect(cancel_, &QPushButton::clicked, this, &UpgradeWizard::reject);
  connect(finish_, &QPushButton::clicked, this, &UpgradeWizard::OnFinish);

  // This platform's window menu cannot take entries of a program: the two commands are in
  // the window's context menu and on keys.
  auto* about = new QAction(this);
  about->setObjectName(QStringLiteral("about"));
  about->setShortcut(QKeySequence(Qt::Key_F1));
  connect(about, &QAction::triggered, this, &UpgradeWizard::OpenAbout);
  // Added to the window so the shortcuts work without any menu being open.
  addAction(about);
  auto* prefs = new QAction(this);
  prefs->setObjectName(QStringLiteral("preferences"));
  prefs->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  connect(prefs, &QAction::triggered, this, &UpgradeWizard::OpenPreferences);
  addAction(prefs);
}

UpgradeWizard::~UpgradeWizard() { close_pages(); }

void UpgradeWizard::AddPage(WizardPage* page, int page_id) {
  // Only recorded here; the page is created the first time ActivatePage shows it.
  page->page_id_ = page_id;
  pages_.emplace_back(page, page_id);
}

QRect UpgradeWizard::page_area() const { return area_->geometry(); }

void UpgradeWizard::place_page(WizardPage* page) {
  layout_->add(page, kPageArea, TemplateLayout::kWiden | TemplateLayout::kHeighten);
  layout_->activate();
}

int UpgradeWizard::index_of(WizardPage* page) const {
  for (size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i].first == page) return static_cast<int>(i);
  return -1;
}

WizardPage* UpgradeWizard::active_page() const {
  for (auto& [page, id] : pages_)
    if (page->active_) return page;
  return nullptr;
}

WizardPage* UpgradeWizard::page(int page_id) const {
  for (auto& [page, id] : pages_)
    if (id == page_id) return page;
  return nullptr;
}

void UpgradeWizard::initialise() {
  // Runs once, on the first show, so the growth and the texts are not applied twice.
  if (initialised_) return;
  initialised_ = true;
  // Grow the page area to the picture; what lies below and right of it moves along, and
  // the window grows by as much.
  const QImage& picture = page_picture();
  // The growth is the picture's pixel size minus the page area's pixel size. A 500x320 picture
  // over a 480x300 area gives 20x20, which is added to the window and to every entry flagged to
  // widen, heighten or move.
  if (!picture.isNull()) layout_->set_growth(picture.size() - DialogUnits(font()).rect(kPageArea).size());
  layout_->activate();
  EnableBack(false);
  // The first registered page is created and shown here, after the growth is set.
  if (!pages_.empty()) ActivatePage(pages_.front().first);

  const auto& s = strings();
  if (auto* about = findChild<QAction*>(QStringLiteral("about"))) about->setText(text_of(s, 101));
  if (auto* prefs = findChild<QAction*>(QStringLiteral("preferences"))) prefs->setText(text_of(s, 1036));
  setWindowIcon(program_icon());
  // An empty title text keeps the window's existing title.
  if (!s.text(nv::wizard::text_id::kWindowTitle).empty())
    setWindowTitle(text_of(s, nv::wizard::text_id::kWindowTitle));
  back_->setText(text_of(s, nv::wizard::text_id::kBack));
  next_->setText(text_of(s, nv::wizard::text_id::kNext));
  cancel_->setText(text_of(s, nv::wizard::text_id::kCancel));
  finish_->setText(text_of(s, nv::wizard::text_id::kFinish));
  // Called last, once the pages and texts are in place.
  if (on_initialised) on_initialised(*this);
}

void UpgradeWizard::showEvent(QShowEvent* event) {
  initialise();
  QDialog::showEvent(event);
}

void UpgradeWizard::closeEvent(QCloseEvent* event) {
  // With no changing_armband callback, or while it returns false, the close goes ahead normally.
  if (!changing_armband || !changing_armband()) {
    QDialog::closeEvent(event);
    return;
  }
  // Ignored so that the dialog stays open; the first close starts the warned_ timer.
  event->ignore();
  const std::string folder = engine_.journals().folder();
  // A second close within kSecondCloseMs of the warning stops the run. It goes through
  // on_stopped_mid_upgrade when that is set; otherwise every C stream is flushed and the process
  // ends at once with status 8, skipping destructors and exit handlers.
  if (warned_.isValid() && warned_.elapsed() <= kSecondCloseMs) {
    engine_.log().log("The window was closed twice during the upgrade; the settings stay kept in %s.\n",
                      folder.c_str());
    if (on_stopped_mid_upgrade) {
      on_stopped_mid_upgrade();
      return;
    }
    std::fflush(nullptr);
    std::_Exit(kStoppedMidUpgradeStatus);
  }
  warned_.start();
  // English with no table entry, like the port's explanation: the window's tables hold
  // exactly the texts of its pages and boxes.
  const std::string text =
      "Closing the window now leaves the armband in its bootloader or without its settings. To close it all the "
      "same, close it again within 5 seconds: the settings then stay kept in " +
      folder + ", and the next start of the wizard offers to finish the upgrade (so does bandwizard --unattended "
      "--resume).";
  engine_.log().log("%s\n", text.c_str());
  if (!close_warning_) {
    close_warning_ = new QMessageBox(QMessageBox::Warning, windowTitle(), q(text), QMessageBox::Ok, this);
    close_warning_->setObjectName(QStringLiteral("close-warning"));
    close_warning_->setAttribute(Qt::WA_DeleteOnClose);
    // Non-modal, so the second close can still reach the window while the warning is shown.
    close_warning_->setModal(false);
  }
  close_warning_->show();
}

void UpgradeWizard::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  const auto& s = strings();
  if (!s.text(nv::wizard::text_id::kPreferencesMenu).empty()) {
    menu.addSeparator();
    menu.addAction(findChild<QAction*>(QStringLiteral("preferences")));
  }
  if (!s.text(nv::wizard::text_id::kAboutMenu).empty()) {
    menu.addSeparator();
    menu.addAction(findChild<QAction*>(QStringLiteral("about")));
  }
  // Each entry is added only when its menu text is not empty.
  menu.exec(event->globalPos());
}

bool UpgradeWizard::ActivatePage(WizardPage* page) {
  if (!page) return false;
  // On the first activation the page is created. If create_in or OnPageCreated fails, the current
  // page stays as it was and the call returns false.
  if (!page->created_) {
    if (!page->create_in(*this, page->page_id_)) return false;
    if (!page->OnPageCreated()) return false;
  }
  if (WizardPage* current = active_page()) {
    if (current == page) return true;
    // The current page can veto being left; in that case nothing changes.
    if (!current->OnLeavePage()) return false;
    current->hide();
    current->active_ = false;
  }
  page->setEnabled(true);
  page->show();
  page->raise();
  page->repaint();
  page->OnShowPage();
  // Set after OnShowPage, and the previous page was already cleared, so during OnShowPage
  // active_page() returns null.
  page->active_ = true;
  return true;
}

void UpgradeWizard::EnableBack(bool on) {
  back_->setEnabled(on);
  update_default_button();
}

void UpgradeWizard::EnableNext(bool on) {
  next_->setEnabled(on);
  update_default_button();
}

void UpgradeWizard::ShowCancel(bool on) {
  if (on) {
    cancel_->setEnabled(true);
    cancel_->show();
    finish_->setEnabled(false);
    finish_->hide();
  } else {
    // Disabling only greys Cancel out; it stays visible, and reject() refuses while it is
    // disabled.
    cancel_->setEnabled(false);
  }
  update_default_button();
}

void UpgradeWizard::ShowFinish(bool on) {
  if (on) {
    finish_->setEnabled(true);
    finish_->show();
    cancel_->setEnabled(false);
    cancel_->hide();
  } else {
    finish_->setEnabled(false);
  }
  update_default_button();
}

void UpgradeWizard::update_default_button() {
  QPushButton* chosen = nullptr;
  // Finish outranks Next. With both disabled, no button is the default and focus is not moved.
  if (finish_->isEnabled())
    chosen = finish_;
  else if (next_->isEnabled())
    chosen = next_;
  for (QPushButton* b : {back_, next_, cancel_, finish_}) b->setDefault(b == chosen);
  if (chosen) chosen->setFocus(Qt::OtherFocusReason);
}

void UpgradeWizard::OnBack() {
  WizardPage* current = active_page();
  if (!current || !back_->isEnabled()) return;
  int result = current->OnBack();
  // 0 steps to the previous page, and does nothing on the first page. Any other value is looked up
  // as an id, and an unknown id gives ActivatePage a null page, which it refuses.
  if (result == -1) return;
  if (result == 0) {
    int i = index_of(current);
    if (i > 0) ActivatePage(pages_[static_cast<size_t>(i - 1)].first);
    return;
  }
  ActivatePage(page(result));
}

void UpgradeWizard::OnNext() {
  WizardPage* current = active_page();
  if (!current || !next_->isEnabled()) return;
  int result = current->OnNext();
  if (result == -1) return;
  if (result == 0) {
    int i = index_of(current);
    // 0 on the last registered page does nothing.
    if (i >= 0 && static_cast<size_t>(i + 1) < pages_.size()) ActivatePage(pages_[static_cast<size_t>(i + 1)].first);
    return;
  }
  ActivatePage(page(result));
}

void UpgradeWizard::OnFinish() {
  if (!finish_->isEnabled()) return;
  // The active page is left first, then every created page may veto the finish. Any veto keeps the
  // window open.
  if (WizardPage* current = active_page(); current && !current->OnLeavePage()) return;
  for (auto& [page, id] : pages_)
    if (page->created_ && !page->OnFinish()) return;
  done(kFinishResult);
}

void UpgradeWizard::reject() {
  if (!cancel_->isEnabled()) return;  // no cancel while the Cancel button is disabled
  // Any created page can refuse the cancel before the question is asked.
  for (auto& [page, id] : pages_)
    if (page->created_ && !page->OnCancelRequest()) return;
  QMessageBox box(QMessageBox::Question, windowTitle(), text_of(strings(), nv::wizard::text_id::kCancelQuestion),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::No);
  box.setObjectName(QStringLiteral("cancel-question"));
  // question_ points at the box on the stack only while exec() runs, and it is cleared before the
  // box goes away.
  question_ = &box;
  int answer = box.exec();
  question_ = nullptr;
  if (answer == QMessageBox::Yes) done(QDialog::Rejected);
}

void UpgradeWizard::done(int result) {
  if (close_warning_) close_warning_->close();
  close_pages();
  QDialog::done(result);
}

void UpgradeWizard::close_pages() {
  // Runs once, from done() or from the destructor, whichever comes first.
  if (closed_) return;
  closed_ = true;
  for (auto& [page, id] : pages_) {
    if (!page->created_) continue;
    // A page that refuses to leave is skipped and keeps its created and active flags.
    if (!page->OnLeavePage()) continue;
    page->OnPageDestroyed();
    page->hide();
    page->active_ = false;
    page->created_ = false;
  }
}

void UpgradeWizard::OpenAbout() {
  AboutBox box(strings(), this);
  box.exec();
}

void UpgradeWizard::OpenPreferences() {
  PreferencesDialog dialog(engine_.assume_bootloader(), this);
  // The setting changes only when the dialog is accepted.
  if (dialog.exec() == QDialog::Accepted) engine_.set_assume_bootloader(dialog.checked());
}

// ---------------------------------------------------------------------------------------
// WizardSet

WizardSet::WizardSet(nv::wizard::LibrarySet& libraries, const nv::wizard::Strings& strings,
                     nv::wizard::SystemNotices& notices)
    : boxes(strings),
      engine(libraries, boxes, notices, strings),
      window(engine),
      welcome(new WelcomePage(&window)),
      scan(new ScanPage(&window)),
      upgrade(new UpgradePage(&window)),
      finish(new FinishPage(&window)) {
  boxes.set_parent_window(&window);
  window.AddPage(welcome, kWelcomePageId);
  window.AddPage(scan, kScanPageId);
  window.AddPage(upgrade, kUpgradePageId);
  window.AddPage(finish, kFinishPageId);
  // The window's close guard: true only while the upgrade page's engine page exists, its worker
  // runs and it reports that it is changing the armband.
  window.changing_armband = [this] {
    const nv::wizard::UpgradePage* page = upgrade->engine_page();
    return page && page->worker_running() && page->changing_armband();
  };
}

}  // namespace nv::wizard::ui
