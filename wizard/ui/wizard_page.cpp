#include "norvale/wizard/ui/wizard_page.h"

#include <QPainter>

#include "norvale/wizard/ui/look.h"
#include "norvale/wizard/ui/wizard_window.h"
#include "qt_text.h"

namespace nv::wizard::ui {

// ---------------------------------------------------------------------------------------
// WizardPage

// The page's template is as large as the frame's page area; the page itself is placed by
// the frame.
WizardPage::WizardPage(QWidget* parent) : QWidget(parent), layout_(new TemplateLayout(this, QSize(300, 170))) {
  layout_->setSizeConstraint(QLayout::SetNoConstraint);
  setFont(dialog_font());
  hide();
}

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

void WizardPage::add_control(int id, QWidget* widget, QRect units, unsigned follow) {
  layout_->add(widget, units, follow);
  widget->setObjectName(QString::number(id));
  controls_.emplace_back(id, widget);
  apply_colours(widget, id);
}

void WizardPage::set_rect(int id, QRect units) {
  if (QWidget* widget = control(id)) layout_->set_rect(widget, units);
}

void WizardPage::follow(std::initializer_list<int> ids, unsigned how) {
  for (int id : ids)
    if (QWidget* widget = control(id)) layout_->add_follow(widget, how);
}

void WizardPage::lay_out_now() {
  layout_->invalidate();
  layout_->activate();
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

QLabel* WizardPage::add_text(int id, QRect units, const QString& text) {
  auto* label = new QLabel(text, this);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  add_control(id, label, units);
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

bool WizardPage::create_in(UpgradeWizard& wizard, int page_id) {
  wizard_ = &wizard;
  page_id_ = page_id;
  setFont(dialog_font());
  layout_->set_growth(QSize(wizard.extra_width(), wizard.extra_height()));
  // Base initialisation: the title line in the title font.
  QLabel* title = add_text(kTitleId, QRect(7, 7, 284, 24), tr_id(nv::wizard::text_id::kTitle));
  title->setFont(title_font());
  title->setWordWrap(false);
  title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  if (!initialise()) return false;
  setEnabled(false);  // the templates start disabled; activation enables the page
  wizard.place_page(this);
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

}  // namespace nv::wizard::ui
