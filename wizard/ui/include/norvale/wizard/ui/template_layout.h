// The layout of a dialog template: each widget at its template rectangle, in dialog units
// of the owner's font, and following the owner's growth beyond the template (the wizard
// grows to its page picture) as it is told. Sizes stay those of the template; a widget
// may fit its contents instead, and the owner widens to keep a margin beside a widget that
// grew.
#pragma once
#include <QFont>
#include <QLayout>
#include <QRect>
#include <QSize>
#include <vector>

class QWidgetItem;

namespace nv::wizard::ui {

// Dialog units of a font: the templates' coordinates turned into pixels.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  int x(int units) const;
  int y(int units) const;
  QRect rect(int x, int y, int width, int height) const;
  QRect rect(const QRect& units) const { return rect(units.x(), units.y(), units.width(), units.height()); }

 private:
  int base_x_ = 6, base_y_ = 13;
};

class TemplateLayout : public QLayout {
 public:
  // How a widget follows the growth, and how its size comes about.
  enum Follow : unsigned {
    kStay = 0,
    kWiden = 1u << 0,      // wider by the growth's width
    kHeighten = 1u << 1,   // taller by the growth's height
    kMoveRight = 1u << 2,  // right by the growth's width
    kMoveDown = 1u << 3,   // down by the growth's height
    kFit = 1u << 4,        // the size of its contents, not the template's
    kGrowToFit = 1u << 5,  // at least the template's size, larger where its contents need it
  };

  // `size` is the template's, in dialog units.
  TemplateLayout(QWidget* owner, QSize size);
  ~TemplateLayout() override;

  // Adds a child of the owner at a template rectangle. A component of `pixels` that is not
  // zero gives that side in pixels instead (a picture, an etched line).
  void add(QWidget* widget, QRect units, unsigned follow = kStay, QSize pixels = {});
  // Changes a widget's rectangle or the way it follows (nothing for a widget not added).
  void set_rect(QWidget* widget, QRect units);
  void add_follow(QWidget* widget, unsigned follow);
  // The owner's growth beyond the template, in pixels.
  void set_growth(QSize pixels);
  QSize growth() const { return growth_; }
  // The margin kept right of a widget that grew to fit, in dialog units.
  void set_fit_margin(int units) { fit_margin_ = units; }
  // Where a widget lies once laid out in an owner of the layout's own size.
  QRect place(const QWidget* widget) const;

  QSize sizeHint() const override;
  QSize minimumSize() const override { return sizeHint(); }
  void setGeometry(const QRect& rect) override;
  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override { return static_cast<int>(entries_.size()); }

 private:
  struct Entry {
    QLayoutItem* item;
    QRect units;
    unsigned follow;
    QSize pixels;
  };
  DialogUnits units() const;
  QRect place(const Entry& entry) const;
  Entry* find(const QWidget* widget);

  QSize size_;
  QSize growth_{0, 0};
  int fit_margin_ = 7;
  std::vector<Entry> entries_;
};

}  // namespace nv::wizard::ui
