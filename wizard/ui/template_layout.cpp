/*
 * Lays widgets out by fixed rectangles in dialog units, converted to pixels with the owner's font.
 * A pixel growth is added on top, and each entry widens, heightens or moves by it according to its
 * follow flags. add, set_rect, add_follow and set_growth only record data and invalidate. place()
 * computes a rectangle on demand, sizeHint() derives the layout size from the template size and
 * the growth, and setGeometry() sets each widget straight to its computed rectangle. The layout
 * owns its QLayoutItems and deletes them, except those handed back by takeAt.
 */
#include "norvale/wizard/ui/template_layout.h"

#include <QFontMetrics>
#include <QWidget>
#include <QWidgetItem>
#include <algorithm>

namespace nv::wizard::ui {

// ---------------------------------------------------------------------------------------
// DialogUnits

DialogUnits::DialogUnits(const QFont& font) {
  QFontMetrics m(font);
  int width = m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Rounded average width of the 52 letters: a 338-pixel string gives 338/26 = 13, and (13+1)/2 =
  // 7, which is 6.5 rounded up.
  base_x_ = (width / 26 + 1) / 2;
  base_y_ = m.height();
  // Fallbacks for a font whose metrics come out as zero.
  if (base_x_ <= 0) base_x_ = 6;
  if (base_y_ <= 0) base_y_ = 13;
}

// A horizontal unit is a quarter of base_x_ and a vertical one an eighth of base_y_, rounded to
// nearest. With base_x_ 7, 50 units give (350+2)/4 = 88 pixels; with base_y_ 16, 14 units give
// (224+4)/8 = 28 pixels.
int DialogUnits::x(int units) const { return (units * base_x_ + 2) / 4; }
int DialogUnits::y(int units) const { return (units * base_y_ + 4) / 8; }
QRect DialogUnits::rect(int ux, int uy, int width, int height) const {
  return QRect(x(ux), y(uy), x(width), y(height));
}

// ---------------------------------------------------------------------------------------
// TemplateLayout

TemplateLayout::TemplateLayout(QWidget* owner, QSize size) : QLayout(owner), size_(size) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
}

TemplateLayout::~TemplateLayout() {
  for (Entry& entry : entries_) delete entry.item;
}

DialogUnits TemplateLayout::units() const {
  const QWidget* owner = parentWidget();
  return DialogUnits(owner ? owner->font() : QFont());
}

void TemplateLayout::add(QWidget* widget, QRect units, unsigned follow, QSize pixels) {
  addChildWidget(widget);
  entries_.push_back({new QWidgetItem(widget), units, follow, pixels});
  invalidate();
}

TemplateLayout::Entry* TemplateLayout::find(const QWidget* widget) {
  for (Entry& entry : entries_)
    if (entry.item->widget() == widget) return &entry;
  return nullptr;
}

void TemplateLayout::set_rect(QWidget* widget, QRect units) {
  // An unknown widget is ignored, but the layout is still invalidated.
  if (Entry* entry = find(widget)) entry->units = units;
  invalidate();
}

void TemplateLayout::add_follow(QWidget* widget, unsigned follow) {
  if (Entry* entry = find(widget)) entry->follow |= follow;
  invalidate();
}

void TemplateLayout::set_growth(QSize pixels) {
  growth_ = pixels;
  invalidate();
}

QRect TemplateLayout::place(const Entry& entry) const {
  // The order matters. Fixed pixel sizes replace the template size, kFit then replaces both with
  // the contents' size hint, and kGrowToFit only enlarges. Growth is added last, so fitted entries
  // still gain all of it.
  QRect r = units().rect(entry.units);
  if (entry.pixels.width() > 0) r.setWidth(entry.pixels.width());
  if (entry.pixels.height() > 0) r.setHeight(entry.pixels.height());
  const QSize contents = entry.item->widget() ? entry.item->widget()->sizeHint() : entry.item->sizeHint();
  if (entry.follow & kFit) r.setSize(contents);
  if (entry.follow & kGrowToFit) r.setSize(r.size().expandedTo(contents));
  if (entry.follow & kWiden) r.setWidth(r.width() + growth_.width());
  if (entry.follow & kHeighten) r.setHeight(r.height() + growth_.height());
  if (entry.follow & kMoveRight) r.moveLeft(r.x() + growth_.width());
  if (entry.follow & kMoveDown) r.moveTop(r.y() + growth_.height());
  return r;
}

QRect TemplateLayout::place(const QWidget* widget) const {
  for (const Entry& entry : entries_)
    if (entry.item->widget() == widget) return place(entry);
  return {};
}

QSize TemplateLayout::sizeHint() const {
  const DialogUnits du = units();
  QSize size(du.x(size_.width()) + growth_.width(), du.y(size_.height()) + growth_.height());
  // A text that grew past the template pushes the right edge out; the height stays.
  for (const Entry& entry : entries_)
    if (entry.follow & kGrowToFit) size.setWidth(std::max(size.width(), place(entry).right() + du.x(fit_margin_)));
  return size;
}

void TemplateLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  // Straight to the widgets: a layout item would bound the template's sizes by the
  // widgets' size policies and leave hidden widgets (Finish) where they were.
  for (const Entry& entry : entries_) {
    // place() works relative to the layout's origin, hence the shift by the top left of rect.
    QRect r = place(entry).translated(rect.topLeft());
    if (QWidget* widget = entry.item->widget())
      widget->setGeometry(r);
    else
      entry.item->setGeometry(r);
  }
}

// Items added by Qt rather than by add() get an empty template rectangle and kFit, so they take
// their own size hint at the origin.
void TemplateLayout::addItem(QLayoutItem* item) { entries_.push_back({item, {}, kFit, {}}); }

QLayoutItem* TemplateLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? entries_[static_cast<size_t>(index)].item : nullptr;
}

QLayoutItem* TemplateLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = entries_[static_cast<size_t>(index)].item;
  // Ownership passes to the caller, so the destructor will not delete this item.
  entries_.erase(entries_.begin() + index);
  return item;
}

}  // namespace nv::wizard::ui
