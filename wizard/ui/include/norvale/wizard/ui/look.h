// The wizard's look: the page picture, the program icon, the fonts, and the two controls of
// its own (a progress bar that writes its stage inside the bar, and a hyperlink static).
#pragma once
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace nv::wizard::ui {

// The page picture, 503 x 346: a dark top band behind the title, a light shaded field and a
// line drawing of an armband at the lower right. Drawn once, then shared.
const QImage& page_picture();
constexpr int kPictureWidth = 503, kPictureHeight = 346;
// The height of the dark band (the title line sits in it).
constexpr int kPictureBandHeight = 58;

// The program icon (32 x 32 and 16 x 16).
const QIcon& program_icon();

// The dialog font (the templates' font at 8 points) and the two page fonts.
QFont dialog_font();
QFont title_font();   // 20 pixels, normal weight
QFont italic_font();  // 13 pixels, italic

// A progress bar that writes a text (or the percentage) centred inside it: over the filled
// part in the background colour, over the empty part in the bar colour.
class TextProgressCtrl : public QWidget {
  Q_OBJECT
 public:
  explicit TextProgressCtrl(QWidget* parent = nullptr);

  void set_range(int lower, int upper);
  int lower() const { return lower_; }
  int upper() const { return upper_; }
  // Stores the position and returns the old one; repaints only when the filled width changes.
  int set_position(int position);
  int position() const { return position_; }
  int delta_position(int delta) { return set_position(position_ + delta); }
  int set_step(int step);
  int step_it() { return set_position(position_ + step_); }
  // Colours: an invalid colour means the default (highlight for the bar, window for the rest).
  QColor set_bar_colour(QColor colour);
  QColor set_background_colour(QColor colour);
  QColor set_text_colour(QColor colour);
  void show_text(bool on);
  bool text_shown() const { return show_text_; }
  void set_text(const QString& text);
  QString text() const { return text_; }
  void set_vertical(bool vertical);
  // A one-pixel border around the bar; the bar is drawn inside it.
  void set_border(bool on);

  // The filled width in pixels for the current size (what a repaint draws).
  int filled_width() const;
  // How many times the bar was painted (tests count redraws with it).
  int paint_count() const { return paint_count_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  double fraction() const;
  QRect client() const;
  QColor replace_colour(QColor& slot, QColor colour);
  QColor bar_colour() const;
  QColor background_colour() const;

  int lower_ = 0, upper_ = 100, position_ = 0, step_ = 1;
  QColor text_colour_, bar_colour_, background_colour_;
  bool show_text_ = true;
  bool vertical_ = false;
  bool border_ = false;
  QString text_;
  std::optional<int> drawn_width_;
  int paint_count_ = 0;
};

// A static text that is a hyperlink: underlined, blue until opened and purple afterwards,
// hand cursor, click or space opens its address (its own, else its text); a beep when
// nothing opens.
class CStaticLink : public QLabel {
  Q_OBJECT
 public:
  explicit CStaticLink(QWidget* parent = nullptr);
  void set_address(const QString& address) { address_ = address; }
  QColor colour() const { return colour_; }
  // What opens an address: the desktop's URL handler by default. Tests give their own.
  void set_opener(std::function<bool(const QString&)> opener) { opener_ = std::move(opener); }
  // What sounds the beep: QApplication::beep by default.
  void set_beeper(std::function<void()> beeper) { beeper_ = std::move(beeper); }
  // Click or space.
  void open();

  static QColor unopened_colour() { return QColor(0, 0, 255); }
  static QColor opened_colour() { return QColor(128, 0, 128); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void apply_colour();
  QString address_;
  QColor colour_ = unopened_colour();
  std::function<bool(const QString&)> opener_;
  std::function<void()> beeper_;
};

}  // namespace nv::wizard::ui
