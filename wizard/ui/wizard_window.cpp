#include "norvale/wizard/ui/wizard_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QMenu>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include "norvale/wizard/bindings.h"

namespace nv::wizard::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
// The templates' "&" marks a mnemonic for the platform; Qt uses the same mark.
QString text_of(const nv::wizard::Strings& strings, uint32_t id) { return q(strings.text(id)); }
}  // namespace

// ---------------------------------------------------------------------------------------
// DialogUnits

DialogUnits::DialogUnits(const QFont& font) {
  QFontMetrics m(font);
  int width = m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  base_x_ = (width / 26 + 1) / 2;
  base_y_ = m.height();
  if (base_x_ <= 0) base_x_ = 6;
  if (base_y_ <= 0) base_y_ = 13;
}

int DialogUnits::x(int units) const { return (units * base_x_ + 2) / 4; }
int DialogUnits::y(int units) const { return (units * base_y_ + 4) / 8; }
QRect DialogUnits::rect(int ux, int uy, int width, int height) const {
  return QRect(x(ux), y(uy), x(width), y(height));
}

// ---------------------------------------------------------------------------------------
// WizardPage

WizardPage::WizardPage(QWidget* parent) : QWidget(parent) {
  setFont(dialog_font());
  hide();
}

DialogUnits WizardPage::units() const { return DialogUnits(dialog_font()); }
nv::wizard::Wizard& WizardPage::engine() const { return wizard_->engine(); }
QString WizardPage::tr_id(uint32_t string_id) const { return text_of(wizard_->strings(), string_id); }

void WizardPage::SetBackground(const QImage& picture, QColor text, QColor title) {
  picture_ = picture;
  text_colour_ = text;
  title_colour_ = title;
  picture_set_ = !picture.isNull();
  for (auto& [id, widget] : controls_) apply_colours(widget, id);
}

void WizardPage::apply_colours(QWidget* control, int id) {
  if (!picture_set_ || qobject_cast<CStaticLink*>(control) || qobject_cast<TextProgressCtrl*>(control)) return;
  QPalette pal = control->palette();
  pal.setColor(QPalette::WindowText, id == kTitleId ? title_colour_ : text_colour_);
  control->setPalette(pal);
  control->setAutoFillBackground(false);  // transparent: the picture shows through
}

void WizardPage::register_control(int id, QWidget* widget) {
  widget->setObjectName(QString::number(id));
  controls_.emplace_back(id, widget);
  apply_colours(widget, id);
}

QWidget* WizardPage::control(int id) const {
  for (auto& [cid, widget] : controls_)
    if (cid == id) return widget;
  return nullptr;
}

QString WizardPage::control_text(int id) const {
  if (auto* label = qobject_cast<QLabel*>(control(id))) return label->text();
  return {};
}

QLabel* WizardPage::add_text(int id, QRect rect_units, const QString& text) {
  auto* label = new QLabel(text, this);
  label->setGeometry(units().rect(rect_units.x(), rect_units.y(), rect_units.width(), rect_units.height()));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  register_control(id, label);
  return label;
}

void WizardPage::set_text(int id, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(control(id))) label->setText(text);
  // The texts are drawn over the picture without a background of their own: only a repaint
  // of the whole page removes the old text.
  update();
  repaint();
}

void WizardPage::set_text(int id, uint32_t string_id) {
  QString text = tr_id(string_id);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  set_text(id, text);
}

void WizardPage::widen(std::initializer_list<int> ids) {
  for (int id : ids)
    if (QWidget* w = control(id)) w->resize(w->width() + wizard_->extra_width(), w->height());
}

bool WizardPage::create_in(UpgradeWizard& wizard, int page_id, QWidget* area) {
  wizard_ = &wizard;
  page_id_ = page_id;
  setParent(area->parentWidget());
  setFont(dialog_font());
  // Base initialisation: the title line in the title font.
  QLabel* title = add_text(kTitleId, QRect(7, 7, 284, 24), tr_id(nv::wizard::text_id::kTitle));
  title->setFont(title_font());
  title->setWordWrap(false);
  title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  if (!initialise()) return false;
  setEnabled(false);  // the templates start disabled; activation enables the page
  setGeometry(area->geometry());
  created_ = true;
  return true;
}

void WizardPage::paintEvent(QPaintEvent* event) {
  if (!picture_set_) {
    QWidget::paintEvent(event);
    return;
  }
  // Tiled from the top left; with the page area sized to the picture it is drawn once.
  QPainter p(this);
  for (int y = 0; y < height(); y += picture_.height())
    for (int x = 0; x < width(); x += picture_.width()) p.drawImage(x, y, picture_);
}

// ---------------------------------------------------------------------------------------
// MessageBoxes

void MessageBoxes::show_message(const nv::wizard::MessageBoxRequest& request) {
  if (QThread::currentThread() == thread()) {
    show_now(request, false);
    return;
  }
  QMetaObject::invokeMethod(this, [this, request] { show_now(request, false); }, Qt::BlockingQueuedConnection);
}

bool MessageBoxes::ask_yes_no(const nv::wizard::MessageBoxRequest& request) {
  int answer = 0;
  if (QThread::currentThread() == thread())
    answer = show_now(request, true);
  else
    QMetaObject::invokeMethod(this, [&] { answer = show_now(request, true); }, Qt::BlockingQueuedConnection);
  return answer == QMessageBox::Yes;
}

int MessageBoxes::show_now(const nv::wizard::MessageBoxRequest& request, bool question) {
  QString text = q(request.text);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(parent_);
  box.setWindowTitle(text_of(strings_, nv::wizard::text_id::kWindowTitle));
  box.setText(text);
  box.setIcon(request.icon == nv::wizard::MessageIcon::Information ? QMessageBox::Information
              : request.icon == nv::wizard::MessageIcon::Question  ? QMessageBox::Question
                                                                    : QMessageBox::NoIcon);
  if (question) {
    // Yes keeps what the user had: the safer answer for Enter.
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  box.setObjectName(QStringLiteral("message-%1").arg(request.string_id));
  return box.exec();
}

// ---------------------------------------------------------------------------------------
// UpgradeWizard

UpgradeWizard::UpgradeWizard(nv::wizard::Wizard& engine, QWidget* parent) : QDialog(parent), engine_(engine) {
  setFont(dialog_font());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint);
  DialogUnits du(dialog_font());
  area_ = new QFrame(this);
  area_->setFrameShape(QFrame::NoFrame);
  area_->setGeometry(du.rect(0, 0, 300, 170));
  separator_ = new QFrame(this);
  separator_->setFrameShape(QFrame::HLine);
  separator_->setFrameShadow(QFrame::Sunken);
  separator_->setGeometry(du.x(0), du.y(170), du.x(300), 2);
  back_ = new QPushButton(QStringLiteral("< &Back"), this);
  next_ = new QPushButton(QStringLiteral("&Next >"), this);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  finish_ = new QPushButton(QStringLiteral("Finish"), this);
  back_->setGeometry(du.rect(138, 177, 50, 14));
  next_->setGeometry(du.rect(188, 177, 50, 14));
  cancel_->setGeometry(du.rect(243, 177, 50, 14));
  finish_->setGeometry(du.rect(243, 177, 50, 14));
  for (QPushButton* b : {back_, next_, cancel_, finish_}) b->setAutoDefault(false);
  next_->setDefault(true);
  finish_->hide();
  finish_->setEnabled(false);
  resize(du.x(300), du.y(199));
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
  addAction(about);
  auto* prefs = new QAction(this);
  prefs->setObjectName(QStringLiteral("preferences"));
  prefs->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  connect(prefs, &QAction::triggered, this, &UpgradeWizard::OpenPreferences);
  addAction(prefs);
}

UpgradeWizard::~UpgradeWizard() { close_pages(); }

void UpgradeWizard::AddPage(WizardPage* page, int page_id) {
  page->page_id_ = page_id;
  pages_.emplace_back(page, page_id);
}

QRect UpgradeWizard::page_area() const { return area_->geometry(); }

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
  if (initialised_) return;
  initialised_ = true;
  // Grow the page area to the picture, and move what lies below and right of it.
  const QImage& picture = page_picture();
  if (!picture.isNull()) {
    extra_width_ = picture.width() - area_->width();
    extra_height_ = picture.height() - area_->height();
    area_->resize(area_->width() + extra_width_, area_->height() + extra_height_);
    separator_->setGeometry(separator_->x(), separator_->y() + extra_height_, separator_->width() + extra_width_,
                            separator_->height());
    for (QPushButton* b : {back_, next_, cancel_, finish_}) b->move(b->x() + extra_width_, b->y() + extra_height_);
    resize(width() + extra_width_, height() + extra_height_);
  }
  setFixedSize(size());
  EnableBack(false);
  if (!pages_.empty()) ActivatePage(pages_.front().first);

  const auto& s = strings();
  if (auto* about = findChild<QAction*>(QStringLiteral("about"))) about->setText(text_of(s, 101));
  if (auto* prefs = findChild<QAction*>(QStringLiteral("preferences"))) prefs->setText(text_of(s, 1036));
  setWindowIcon(program_icon());
  if (!s.text(nv::wizard::text_id::kWindowTitle).empty())
    setWindowTitle(text_of(s, nv::wizard::text_id::kWindowTitle));
  back_->setText(text_of(s, nv::wizard::text_id::kBack));
  next_->setText(text_of(s, nv::wizard::text_id::kNext));
  cancel_->setText(text_of(s, nv::wizard::text_id::kCancel));
  finish_->setText(text_of(s, nv::wizard::text_id::kFinish));
  if (on_initialised) on_initialised(*this);
}

void UpgradeWizard::showEvent(QShowEvent* event) {
  initialise();
  QDialog::showEvent(event);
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
  menu.exec(event->globalPos());
}

bool UpgradeWizard::ActivatePage(WizardPage* page) {
  if (!page) return false;
  if (!page->created_) {
    if (!page->create_in(*this, page->page_id_, area_)) return false;
    if (!page->OnPageCreated()) return false;
  }
  if (WizardPage* current = active_page()) {
    if (current == page) return true;
    if (!current->OnLeavePage()) return false;
    current->hide();
    current->active_ = false;
  }
  page->setEnabled(true);
  page->show();
  page->raise();
  page->repaint();
  page->OnShowPage();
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
    if (i >= 0 && static_cast<size_t>(i + 1) < pages_.size()) ActivatePage(pages_[static_cast<size_t>(i + 1)].first);
    return;
  }
  ActivatePage(page(result));
}

void UpgradeWizard::OnFinish() {
  if (!finish_->isEnabled()) return;
  if (WizardPage* current = active_page(); current && !current->OnLeavePage()) return;
  for (auto& [page, id] : pages_)
    if (page->created_ && !page->OnFinish()) return;
  done(kFinishResult);
}

void UpgradeWizard::reject() {
  if (!cancel_->isEnabled()) return;  // no cancel while the Cancel button is disabled
  for (auto& [page, id] : pages_)
    if (page->created_ && !page->OnCancelRequest()) return;
  QMessageBox box(QMessageBox::Question, windowTitle(), text_of(strings(), nv::wizard::text_id::kCancelQuestion),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::No);
  box.setObjectName(QStringLiteral("cancel-question"));
  question_ = &box;
  int answer = box.exec();
  question_ = nullptr;
  if (answer == QMessageBox::Yes) done(QDialog::Rejected);
}

void UpgradeWizard::done(int result) {
  close_pages();
  QDialog::done(result);
}

void UpgradeWizard::close_pages() {
  if (closed_) return;
  closed_ = true;
  for (auto& [page, id] : pages_) {
    if (!page->created_) continue;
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
  if (dialog.exec() == QDialog::Accepted) engine_.set_assume_bootloader(dialog.checked());
}

// ---------------------------------------------------------------------------------------
// About box and Preferences

AboutBox::AboutBox(const nv::wizard::Strings& strings, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("about-box"));
  setFont(dialog_font());
  setWindowTitle(QStringLiteral("About Wizard"));
  DialogUnits du(dialog_font());
  auto* icon = new QLabel(this);
  icon->setPixmap(program_icon().pixmap(32, 32));
  icon->setGeometry(du.x(11), du.y(17), 32, 32);
  auto line = [&](int id, QRect r, const QString& text) {
    auto* label = new QLabel(text, this);
    label->setObjectName(QString::number(id));
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(du.rect(r.x(), r.y(), r.width(), r.height()));
    return label;
  };
  line(1002, QRect(40, 10, 203, 8), text_of(strings, nv::wizard::text_id::kTitle));
  QLabel* version = line(1005, QRect(40, 19, 203, 8), QStringLiteral("Version"));
  std::string v;
  if (nv::wizard::program_version(v)) {
    QString text = q(v).replace(QStringLiteral(", "), QStringLiteral("."));
    version->setText(q(nv::wizard::format_text(strings.text(nv::wizard::text_id::kVersion).c_str(),
                                               text.toStdString().c_str())));
  }
  line(1000, QRect(40, 35, 203, 8), text_of(strings, nv::wizard::text_id::kNotice1));
  line(1001, QRect(40, 46, 203, 8), text_of(strings, nv::wizard::text_id::kNotice2));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setGeometry(du.rect(100, 63, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  setFixedSize(du.x(250), du.y(84));
}

PreferencesDialog::PreferencesDialog(bool assume_bootloader, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("preferences-dialog"));
  setFont(dialog_font());
  setWindowTitle(QStringLiteral("Preferences"));
  DialogUnits du(dialog_font());
  check_ = new QCheckBox(QStringLiteral("Assume armband is in bootloader mode."), this);
  check_->setGeometry(du.rect(20, 18, 141, 10));
  check_->adjustSize();
  check_->setChecked(assume_bootloader);
  auto* l1 = new QLabel(QStringLiteral("Select this option only if instructed to do so by Customer Support."), this);
  l1->setGeometry(du.rect(7, 38, 204, 8));
  auto* l2 = new QLabel(QStringLiteral("Additional steps are needed both before and after the wizard runs."), this);
  l2->setGeometry(du.rect(7, 50, 208, 8));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setGeometry(du.rect(55, 74, 50, 14));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setGeometry(du.rect(125, 74, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The texts may run wider than the template in this platform's fonts: they and the
  // dialog grow to fit, the buttons keep their places.
  for (QWidget* w : {static_cast<QWidget*>(l1), static_cast<QWidget*>(l2), static_cast<QWidget*>(check_)})
    w->resize(std::max(w->width(), w->sizeHint().width()), std::max(w->height(), w->sizeHint().height()));
  int width = std::max({du.x(230), l1->geometry().right() + du.x(7), l2->geometry().right() + du.x(7)});
  setFixedSize(width, du.y(95));
}

bool PreferencesDialog::checked() const { return check_->isChecked(); }

// ---------------------------------------------------------------------------------------
// Pages

bool WelcomePage::initialise() {
  SetBackground(page_picture(), Qt::black, Qt::white);
  add_text(kLine1003, QRect(7, 40, 260, 24), tr_id(nv::wizard::text_id::kWelcomeIntro));
  add_text(kLine1004, QRect(7, 74, 260, 32), tr_id(nv::wizard::text_id::kWelcomeEraseNote))->setFont(italic_font());
  add_text(kPromptId, QRect(7, 122, 240, 8), tr_id(nv::wizard::text_id::kClickNextToContinue));
  add_text(kNotice1Id, QRect(7, 138, 240, 8), tr_id(nv::wizard::text_id::kNotice1));
  add_text(kNotice2Id, QRect(7, 147, 240, 8), tr_id(nv::wizard::text_id::kNotice2));
  add_text(kLine1005, QRect(7, 156, 240, 8), QStringLiteral("Version"));
  return true;
}

bool WelcomePage::OnPageCreated() {
  widen({kTitleId, kLine1003, kLine1004, kPromptId});
  for (int id : {kNotice1Id, kNotice2Id, kLine1005})
    if (QWidget* w = control(id)) w->move(w->x(), w->y() + wizard()->extra_height());
  if (auto line = nv::wizard::welcome_version_line(engine())) set_text(kLine1005, q(*line));
  return true;
}

void WelcomePage::OnShowPage() {
  wizard()->EnableBack(false);
  wizard()->EnableNext(true);
  wizard()->ShowCancel(true);
}

bool ScanPage::initialise() {
  SetBackground(page_picture(), Qt::black, Qt::white);
  control(kTitleId)->resize(units().x(281), units().y(24));
  add_text(kLine1003, QRect(7, 40, 281, 8));
  add_text(kLine1004, QRect(7, 60, 281, 16));
  add_text(kLine1005, QRect(7, 80, 281, 8));
  scan_ = std::make_unique<nv::wizard::ScanPage>(engine());
  return true;
}

bool ScanPage::OnPageCreated() {
  widen({kTitleId, kLine1003, kLine1004, kLine1005});
  return true;
}

void ScanPage::OnShowPage() {
  wizard()->EnableBack(false);
  wizard()->EnableNext(false);
  wizard()->ShowCancel(false);
  scan_->show();
  // Posted, so that the page is on the screen before the scan begins.
  QTimer::singleShot(0, this, &ScanPage::scan);
}

void ScanPage::scan() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  auto show_view = [this] {
    const auto& v = scan_->view();
    if (auto* l = qobject_cast<QLabel*>(control(kLine1003))) l->setText(q(v.message));
    if (auto* l = qobject_cast<QLabel*>(control(kLine1004))) l->setText(q(v.result));
    if (auto* l = qobject_cast<QLabel*>(control(kLine1005))) l->setText(q(v.hint));
    update();
    repaint();
  };
  scan_->run(show_view);
  const nv::wizard::ButtonState& b = scan_->view().buttons;
  if (b.finish) {
    wizard()->ShowFinish(true);
  } else {
    wizard()->EnableBack(b.back);
    wizard()->EnableNext(b.next);
    if (b.cancel) wizard()->ShowCancel(true);
  }
  QApplication::restoreOverrideCursor();
  ++scans_;
}

UpgradePage::~UpgradePage() {
  // Nothing is emitted on this object once it is going: later events wait in the queue.
  if (page_) page_->queue().set_notify({});
}

bool UpgradePage::initialise() {
  SetBackground(page_picture(), Qt::black, Qt::white);
  control(kTitleId)->resize(units().x(281), units().y(24));
  add_text(kLine1003, QRect(7, 40, 281, 10));
  bar_ = new TextProgressCtrl(this);
  bar_->set_border(true);
  bar_->setGeometry(units().rect(7, 62, 281, 14));
  register_control(kProgressId, bar_);
  add_text(kLine1004, QRect(7, 90, 281, 20));
  bar_->set_range(0, 100);
  bar_->show_text(false);
  bar_->set_position(0);
  page_ = std::make_unique<nv::wizard::UpgradePage>(engine());
  connect(this, &UpgradePage::events_waiting, this, &UpgradePage::drain, Qt::QueuedConnection);
  page_->queue().set_notify([this] { emit events_waiting(); });
  return true;
}

bool UpgradePage::OnPageCreated() {
  widen({kTitleId, kLine1003, kLine1004, kProgressId});
  return true;
}

void UpgradePage::OnShowPage() {
  wizard()->EnableBack(false);
  wizard()->EnableNext(false);
  wizard()->ShowCancel(false);
  page_->activate();
}

bool UpgradePage::OnCancelRequest() { return !page_->worker_running(); }

void UpgradePage::drain() {
  page_->drain([this](const nv::wizard::PageEvent&) { show_view(); });
}

void UpgradePage::show_view() {
  const auto& v = page_->view();
  set_text(kLine1003, v.message_id ? tr_id(v.message_id) : QString());
  set_text(kLine1004, v.note_id ? tr_id(v.note_id) : QString());
  bar_->set_text(v.bar_text_id ? tr_id(v.bar_text_id) : QString());
  bar_->show_text(v.bar_text_visible);
  bar_->set_position(static_cast<int>(v.position));
  wizard()->EnableBack(v.buttons.back);
  wizard()->EnableNext(v.buttons.next);
  if (v.buttons.finish)
    wizard()->ShowFinish(true);
  else if (v.buttons.cancel)
    wizard()->ShowCancel(true);
  else
    wizard()->ShowCancel(false);
}

bool FinishPage::initialise() {
  SetBackground(page_picture(), Qt::black, Qt::white);
  control(kTitleId)->resize(units().x(287), units().y(24));
  add_text(kLine1003, QRect(7, 40, 260, 60));
  add_text(kLine1004, QRect(7, 106, 287, 8));
  link_ = new CStaticLink(this);
  link_->setGeometry(units().rect(7, 116, 287, 8));
  link_->adjustSize();
  register_control(kLinkId, link_);
  return true;
}

bool FinishPage::OnPageCreated() {
  widen({kTitleId, kLine1003});
  return true;
}

void FinishPage::OnShowPage() {
  set_text(kLine1003, nv::wizard::finish_message_id(engine()));
  set_text(kLine1004, nv::wizard::text_id::kMaker);
  link_->setText(tr_id(nv::wizard::text_id::kMakerAddress));
  link_->adjustSize();
  set_text(kLinkId, link_->text());
  wizard()->EnableBack(false);
  wizard()->EnableNext(false);
  wizard()->ShowFinish(true);
}

// ---------------------------------------------------------------------------------------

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
}

}  // namespace nv::wizard::ui
