/*
 * Draws the wizard's artwork in code and supplies its fonts and two custom widgets. The page
 * picture is a dark band over a light gradient field with an armband drawing; the program icon is
 * drawn at 32 and 16 pixels. Both are built on first use in function-local statics and handed out
 * by reference. TextProgressCtrl paints into an off-screen pixmap and draws its text twice,
 * clipped, so it contrasts with both the filled and the empty part; a cached filled width skips
 * repaints that would change no pixel. CStaticLink opens its address, or its own text, through an
 * optional opener, turning to the opened colour on success and beeping otherwise.
 */
#include "norvale/wizard/ui/look.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QRadialGradient>
#include <QUrl>

namespace nv::wizard::ui {

// ---------------------------------------------------------------------------------------
// Artwork

namespace {

// The armband seen at an angle: a strap loop with a flat module on top and its display.
void draw_armband(QPainter& p, QPointF centre, double scale) {
  // The save/restore pair keeps the caller's painter state unchanged. Translate, scale and rotate
  // work in that order, so every figure below is in the armband's own units around `centre`; at
  // scale 0.74 the 140-unit strap is about 104 pixels wide.
  p.save();
  p.translate(centre);
  p.scale(scale, scale);
  p.rotate(-14);
  QPen outline(QColor(70, 78, 90), 2.2);
  outline.setJoinStyle(Qt::RoundJoin);
  p.setPen(outline);
  p.setBrush(Qt::NoBrush);
  // Strap: an outer and an inner ellipse, and the band's width seen as the side edge.
  p.drawEllipse(QPointF(0, 18), 70, 44);
  p.drawEllipse(QPointF(0, 18), 56, 33);
  // Angles are in sixteenths of a degree: the arc starts at 200° and spans 140°, the lower part.
  // Its rectangle is the outer ellipse's (-70, -26, 140, 88) moved 14 units down, which shows the
  // band's thickness.
  p.drawArc(QRectF(-70, -26 + 14, 140, 88), 200 * 16, 140 * 16);
  // Module on the strap.
  QPainterPath module;
  module.addRoundedRect(QRectF(-36, -36, 72, 40), 10, 10);
  p.setBrush(QColor(236, 240, 245));
  p.drawPath(module);
  // The side is an open path drawn with no brush, so only the module's lower edge is outlined.
  QPainterPath side;
  side.moveTo(-36, -6);
  side.lineTo(-36, 2);
  side.quadTo(-36, 12, -26, 12);
  side.lineTo(26, 12);
  side.quadTo(36, 12, 36, 2);
  side.lineTo(36, -6);
  p.setBrush(Qt::NoBrush);
  p.drawPath(side);
  // Display and two sensor dots.
  p.setPen(QPen(QColor(70, 78, 90), 1.6));
  p.drawRoundedRect(QRectF(-24, -28, 34, 20), 4, 4);
  p.setBrush(QColor(70, 78, 90));
  p.drawEllipse(QPointF(20, -22), 3, 3);
  p.drawEllipse(QPointF(20, -12), 3, 3);
  // A short pulse line across the display.
  p.setBrush(Qt::NoBrush);
  QPainterPath pulse;
  pulse.moveTo(-21, -18);
  pulse.lineTo(-13, -18);
  pulse.lineTo(-9, -25);
  pulse.lineTo(-5, -12);
  pulse.lineTo(-1, -18);
  pulse.lineTo(7, -18);
  p.drawPath(pulse);
  p.restore();
}

QImage draw_page_picture() {
  // RGB888 has no alpha, so the first fill covers every pixel. Fills go field, glow, band, then a
  // 3-pixel accent line just under the band, with the armband last on top.
  QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB888);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient field(0, kPictureBandHeight, 0, kPictureHeight);
  field.setColorAt(0, QColor(250, 251, 253));
  field.setColorAt(1, QColor(219, 226, 234));
  p.fillRect(image.rect(), field);
  // White at alpha 150 at the centre fades to transparent at radius 220; it is limited to the
  // field below the band.
  QRadialGradient glow(QPointF(400, 280), 220);
  glow.setColorAt(0, QColor(255, 255, 255, 150));
  glow.setColorAt(1, QColor(255, 255, 255, 0));
  p.fillRect(QRect(0, kPictureBandHeight, kPictureWidth, kPictureHeight - kPictureBandHeight), glow);
  QLinearGradient band(0, 0, 0, kPictureBandHeight);
  band.setColorAt(0, QColor(58, 63, 71));
  band.setColorAt(1, QColor(34, 38, 44));
  p.fillRect(QRect(0, 0, kPictureWidth, kPictureBandHeight), band);
  p.fillRect(QRect(0, kPictureBandHeight, kPictureWidth, 3), QColor(0, 122, 160));
  draw_armband(p, QPointF(428, 290), 0.74);
  return image;
}

QPixmap draw_icon(int size) {
  // Filled transparent, so the corners outside the rounded square stay see-through.
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The figures use a 32-unit grid; for size 16 the scale is 0.5.
  double s = size / 32.0;
  p.scale(s, s);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(34, 38, 44));
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
  p.setPen(QPen(QColor(0, 170, 214), 2.4));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(6, 9, 20, 16));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(236, 240, 245));
  p.drawRoundedRect(QRectF(10, 6, 12, 9), 2.5, 2.5);
  // An upward arrow: the upgrade.
  p.setBrush(QColor(0, 170, 214));
  QPolygonF arrow;
  arrow << QPointF(16, 17) << QPointF(21, 23) << QPointF(18, 23) << QPointF(18, 28) << QPointF(14, 28)
        << QPointF(14, 23) << QPointF(11, 23);
  p.drawPolygon(arrow);
  return pixmap;
}

}  // namespace

const QImage& page_picture() {
  // Drawn once, on the first call; every later call returns the same image.
  static const QImage picture = draw_page_picture();
  return picture;
}

const QIcon& program_icon() {
  // Both sizes are added so the icon can use the nearer one instead of scaling a single pixmap.
  static const QIcon icon = [] {
    QIcon i;
    i.addPixmap(draw_icon(32));
    i.addPixmap(draw_icon(16));
    return i;
  }();
  return icon;
}

QFont dialog_font() {
  QFont font("MS Sans Serif", 8);
  // The style hint lets a sans-serif family stand in when the named family is missing.
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QFont title_font() {
  QFont font("MS Sans Serif");
  font.setStyleHint(QFont::SansSerif);
  // Set in pixels, not points, so the title's height is fixed in pixels.
  font.setPixelSize(20);
  font.setWeight(QFont::Normal);
  return font;
}

QFont italic_font() {
  QFont font("Helvetica");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(13);
  font.setWeight(QFont::Normal);
  font.setItalic(true);
  return font;
}

// ---------------------------------------------------------------------------------------
// TextProgressCtrl

TextProgressCtrl::TextProgressCtrl(QWidget* parent) : QWidget(parent) {
  // Qt does not clear the background first; paintEvent fills the whole client itself.
  setAttribute(Qt::WA_OpaquePaintEvent);  // the paint covers everything
}

void TextProgressCtrl::set_range(int lower, int upper) {
  lower_ = lower;
  upper_ = upper;
  // Resetting the cached width makes the next set_position repaint even if its width happens to
  // match.
  drawn_width_.reset();
  update();
}

double TextProgressCtrl::fraction() const {
  // An empty or inverted range gives 0, which avoids a division by zero. Example: range 0..100 at
  // position 40 gives 0.4.
  if (upper_ <= lower_) return 0;
  return static_cast<double>(position_ - lower_) / (upper_ - lower_);
}

QRect TextProgressCtrl::client() const { return border_ ? rect().adjusted(1, 1, -1, -1) : rect(); }

int TextProgressCtrl::filled_width() const {
  // The result is truncated: a 50-pixel client at 0.41 gives 20.
  return static_cast<int>(fraction() * (vertical_ ? client().height() : client().width()));
}

void TextProgressCtrl::set_border(bool on) {
  border_ = on;
  drawn_width_.reset();
  update();
}

int TextProgressCtrl::set_position(int position) {
  int old = position_;
  position_ = position;
  int width = filled_width();
  // Repaints only when the filled pixel count changes. With a 50-pixel client and range 0..100,
  // position 40 gives 20 and 41 gives 20 (20.5 truncated), so the second call paints nothing.
  // repaint() paints at once rather than waiting for the event loop.
  if (!drawn_width_ || *drawn_width_ != width) {
    drawn_width_ = width;
    repaint();
  }
  return old;
}

int TextProgressCtrl::set_step(int step) {
  int old = step_;
  step_ = step;
  return old;
}

// Stores a colour and repaints; the old colour is the answer.
QColor TextProgressCtrl::replace_colour(QColor& slot, QColor colour) {
  QColor old = slot;
  slot = colour;
  repaint();
  return old;
}

QColor TextProgressCtrl::set_bar_colour(QColor colour) { return replace_colour(bar_colour_, colour); }
QColor TextProgressCtrl::set_background_colour(QColor colour) { return replace_colour(background_colour_, colour); }
QColor TextProgressCtrl::set_text_colour(QColor colour) { return replace_colour(text_colour_, colour); }

void TextProgressCtrl::show_text(bool on) {
  if (on == show_text_) return;
  show_text_ = on;
  repaint();
}

void TextProgressCtrl::set_text(const QString& text) {
  if (text == text_) return;
  text_ = text;
  repaint();
}

void TextProgressCtrl::set_vertical(bool vertical) {
  vertical_ = vertical;
  drawn_width_.reset();
  update();
}

QColor TextProgressCtrl::bar_colour() const {
  return bar_colour_.isValid() ? bar_colour_ : palette().color(QPalette::Highlight);
}

QColor TextProgressCtrl::background_colour() const {
  return background_colour_.isValid() ? background_colour_ : palette().color(QPalette::Base);
}

void TextProgressCtrl::resizeEvent(QResizeEvent* event) {
  // After a resize the cached width no longer matches the widget, so the next set_position
  // repaints.
  drawn_width_.reset();
  QWidget::resizeEvent(event);
}

void TextProgressCtrl::paintEvent(QPaintEvent*) {
  // An empty or inverted range paints nothing, not even the border.
  if (upper_ <= lower_) return;
  ++paint_count_;
  // The buffer is sized at the device pixel ratio so the bar stays sharp on scaled screens and
  // appears in one blit.
  QPixmap buffer(size() * devicePixelRatio());
  buffer.setDevicePixelRatio(devicePixelRatio());
  QPainter p(&buffer);
  if (border_) {
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  QRect all = client();
  QRect filled = all, empty = all;
  double f = fraction();
  if (vertical_) {
    // A vertical bar fills from the bottom: 100 rows at 0.25 fill the last 25. A horizontal bar
    // with left 1, width 200 and f 0.4 fills columns 1 to 80, and the empty part starts at 81. At
    // f 0 the filled rectangle is invalid, so neither its fill nor its text is drawn.
    filled.setTop(all.bottom() + 1 - static_cast<int>(all.height() * f));
    empty.setBottom(filled.top() - 1);
  } else {
    filled.setRight(all.left() + static_cast<int>(all.width() * f) - 1);
    empty.setLeft(filled.right() + 1);
  }
  p.fillRect(all, background_colour());
  if (filled.isValid()) p.fillRect(filled, bar_colour());
  // The text is drawn twice over the whole client rectangle, clipped once to the filled part in
  // the background colour and once to the empty part in the bar colour, so the letters invert
  // where the bar's edge crosses them. An explicit text colour is used for both parts. The default
  // text is the percentage, for example "40%" at 0.4.
  if (!vertical_ && show_text_) {
    QString shown = text_.isEmpty() ? QString::asprintf("%d%%", static_cast<int>(f * 100)) : text_;
    QWidget* owner = parentWidget() ? parentWidget() : this;
    // Uses the parent's font so the bar's text matches its page.
    p.setFont(owner->font());
    p.setClipRect(filled);
    p.setPen(text_colour_.isValid() ? text_colour_ : background_colour());
    if (filled.isValid()) p.drawText(all, Qt::AlignCenter | Qt::TextSingleLine, shown);
    p.setClipRect(empty);
    p.setPen(text_colour_.isValid() ? text_colour_ : bar_colour());
    if (empty.isValid()) p.drawText(all, Qt::AlignCenter | Qt::TextSingleLine, shown);
  }
  p.end();
  QPainter screen(this);
  screen.drawPixmap(0, 0, buffer);
}

// ---------------------------------------------------------------------------------------
// CStaticLink

CStaticLink::CStaticLink(QWidget* parent) : QLabel(parent) {
  setCursor(Qt::PointingHandCursor);
  // Strong focus lets Tab reach the link so Space can open it.
  setFocusPolicy(Qt::StrongFocus);
  setTextFormat(Qt::PlainText);
  QFont f = font();
  f.setUnderline(true);
  setFont(f);
  apply_colour();
}

void CStaticLink::apply_colour() {
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, colour_);
  setPalette(pal);
}

void CStaticLink::open() {
  // The label's own text is the target when no address is set. A blank target counts as a failure
  // and is never passed to an opener. fromUserInput turns text without a scheme into a URL.
  QString target = address_.isEmpty() ? text() : address_;
  bool opened = false;
  if (!target.trimmed().isEmpty()) {
    opened = opener_ ? opener_(target) : QDesktopServices::openUrl(QUrl::fromUserInput(target));
  }
  if (opened) {
    // The opened colour stays after a successful open.
    colour_ = opened_colour();
    apply_colour();
    repaint();
  } else if (beeper_) {
    beeper_();
  } else {
    QApplication::beep();
  }
}

void CStaticLink::mouseReleaseEvent(QMouseEvent* event) {
  // Only a release inside the label opens the link, so dragging off cancels it. The base handler
  // still runs either way.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open();
  QLabel::mouseReleaseEvent(event);
}

void CStaticLink::keyPressEvent(QKeyEvent* event) {
  // Auto-repeat is ignored so holding Space opens once, and the handled Space never reaches
  // QLabel.
  if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
    open();
    return;
  }
  QLabel::keyPressEvent(event);
}

void CStaticLink::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!hasFocus()) return;
  // The focus rectangle around the text, one pixel larger on every side.
  QPainter p(this);
  // The text's bounds use the label's alignment. A width-1 pen draws one pixel past the
  // rectangle's width, hence the -1 adjustment.
  QRect text_rect = fontMetrics().boundingRect(contentsRect(), static_cast<int>(alignment()), text());
  text_rect.adjust(-1, -1, 1, 1);
  QPen pen(colour_, 1, Qt::DotLine);
  p.setPen(pen);
  p.drawRect(text_rect.adjusted(0, 0, -1, -1));
}

}  // namespace nv::wizard::ui
