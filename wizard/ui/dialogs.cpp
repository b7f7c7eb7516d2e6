/*
 * Implements the wizard's Qt dialogs: the message boxes the engine asks for, the About box and the
 * Preferences dialog. MessageBoxes may be called from a worker thread; it hands each request to
 * the thread the object lives on and blocks the caller until the modal box is closed. The box's
 * text, icon and object name all come from the request. The About box and the Preferences dialog
 * place their controls at fixed template coordinates through TemplateLayout. The caller reads the
 * Preferences choice through checked() once the dialog has finished.
 */
#include "norvale/wizard/ui/dialogs.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include "norvale/wizard/bindings.h"
#include "norvale/wizard/ui/look.h"
#include "norvale/wizard/ui/template_layout.h"
#include "qt_text.h"

namespace nv::wizard::ui {

// ---------------------------------------------------------------------------------------
// MessageBoxes

void MessageBoxes::show_message(const nv::wizard::MessageBoxRequest& request) {
  // On the object's own thread the box opens directly, because a BlockingQueuedConnection to the
  // same thread would deadlock.
  if (QThread::currentThread() == thread()) {
    show_now(request, false);
    return;
  }
  // The lambda captures its own copy of the request. The calling thread waits here until the box
  // on the object's thread has been closed.
  QMetaObject::invokeMethod(this, [this, request] { show_now(request, false); }, Qt::BlockingQueuedConnection);
}

bool MessageBoxes::ask_yes_no(const nv::wizard::MessageBoxRequest& request) {
  // The lambda writes answer by reference. The blocking connection keeps this frame alive until
  // the lambda has run.
  int answer = 0;
  if (QThread::currentThread() == thread())
    answer = show_now(request, true);
  else
    QMetaObject::invokeMethod(this, [&] { answer = show_now(request, true); }, Qt::BlockingQueuedConnection);
  // Any result other than Yes counts as no, whether the user clicked No or closed the box.
  return answer == QMessageBox::Yes;
}

int MessageBoxes::show_now(const nv::wizard::MessageBoxRequest& request, bool question) {
  QString text = q(request.text);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(parent_);
  box.setWindowTitle(text_of(strings_, nv::wizard::text_id::kWindowTitle));
  box.setText(text);
  // Information and Question keep their icons; every other MessageIcon value shows no icon.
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
  // The name carries the string id, so id 1027 gives "message-1027" and a given box can be found
  // by its name.
  box.setObjectName(QStringLiteral("message-%1").arg(request.string_id));
  // exec runs a nested event loop until the box closes and returns the standard button that closed
  // it.
  return box.exec();
}

// ---------------------------------------------------------------------------------------
// About box and Preferences

AboutBox::AboutBox(const nv::wizard::Strings& strings, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("about-box"));
  setFont(dialog_font());
  setWindowTitle(QStringLiteral("About Wizard"));
  // Template 100.
  auto* layout = new TemplateLayout(this, QSize(250, 84));
  // With SetFixedSize the dialog takes the layout's size and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  auto* icon = new QLabel(this);
  icon->setPixmap(program_icon().pixmap(32, 32));
  layout->add(icon, QRect(11, 17, 0, 0), TemplateLayout::kStay, QSize(32, 32));
  auto line = [&](int id, QRect units, const QString& text) {
    auto* label = new QLabel(text, this);
    // Each label is named after its template control id, such as "1002" for the title line.
    label->setObjectName(QString::number(id));
    label->setTextFormat(Qt::PlainText);
    layout->add(label, units);
    return label;
  };
  line(1002, QRect(40, 10, 203, 8), text_of(strings, nv::wizard::text_id::kTitle));
  QLabel* version = line(1005, QRect(40, 19, 203, 8), QStringLiteral("Version"));
  std::string v;
  // The "Version" placeholder is replaced only when program_version succeeds. Its ", " separators
  // become dots, so "1, 2, 3" becomes "1.2.3" before it fills kVersion's format.
  if (nv::wizard::program_version(v)) {
    QString text = q(v).replace(QStringLiteral(", "), QStringLiteral("."));
    version->setText(q(nv::wizard::format_text(strings.text(nv::wizard::text_id::kVersion).c_str(),
                                               text.toStdString().c_str())));
  }
  line(1000, QRect(40, 35, 203, 8), text_of(strings, nv::wizard::text_id::kNotice1));
  line(1001, QRect(40, 46, 203, 8), text_of(strings, nv::wizard::text_id::kNotice2));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  layout->add(ok, QRect(100, 63, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

PreferencesDialog::PreferencesDialog(bool assume_bootloader, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("preferences-dialog"));
  setFont(dialog_font());
  setWindowTitle(QStringLiteral("Preferences"));
  // Template 147. The texts may run wider than the template in this platform's fonts:
  // they and the dialog grow to fit, the buttons keep their places.
  auto* layout = new TemplateLayout(this, QSize(230, 95));
  layout->setSizeConstraint(QLayout::SetFixedSize);
  check_ = new QCheckBox(QStringLiteral("Assume armband is in bootloader mode."), this);
  layout->add(check_, QRect(20, 18, 141, 10), TemplateLayout::kFit);
  // The box starts from the caller's current setting.
  check_->setChecked(assume_bootloader);
  auto* l1 = new QLabel(QStringLiteral("Select this option only if instructed to do so by Customer Support."), this);
  layout->add(l1, QRect(7, 38, 204, 8), TemplateLayout::kGrowToFit);
  auto* l2 = new QLabel(QStringLiteral("Additional steps are needed both before and after the wizard runs."), this);
  layout->add(l2, QRect(7, 50, 208, 8), TemplateLayout::kGrowToFit);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  layout->add(ok, QRect(55, 74, 50, 14));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  layout->add(cancel, QRect(125, 74, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Reads the box as it stands. Cancel does not restore the starting value, so the caller must use
// exec's result to decide whether to take it.
bool PreferencesDialog::checked() const { return check_->isChecked(); }

}  // namespace nv::wizard::ui
