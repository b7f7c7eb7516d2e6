// The base of the wizard's pages: a page made lazily over the frame's page area, its hooks,
// the picture behind its transparent texts, and its controls by their template ids, laid
// out as the page's template places them.
#pragma once
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "norvale/wizard/engine.h"
#include "norvale/wizard/ui/template_layout.h"

namespace nv::wizard::ui {

// Control ids the tests and pages share (the templates' ids; each page names its own
// text lines).
enum ControlId : int {
  kNotice1Id = 1000,
  kNotice2Id = 1001,
  kTitleId = 1002,
  kProgressId = 1008,
  kPromptId = 1014,
  kLinkId = 1015,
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
  // A control at a template rectangle (in dialog units), and a static text there.
  void add_control(int id, QWidget* widget, QRect units, unsigned follow = TemplateLayout::kStay);
  QLabel* add_text(int id, QRect units, const QString& text = {});
  // Another template rectangle for a control.
  void set_rect(int id, QRect units);
  // Sets a control's text (and font) and repaints the whole page at once.
  void set_text(int id, const QString& text);
  void set_text(int id, uint32_t string_id);
  QString tr_id(uint32_t string_id) const;
  // Widens controls by the wizard's extra width, keeping their left edges.
  void widen(std::initializer_list<int> ids) { follow(ids, TemplateLayout::kWiden); }
  // Moves controls down by the wizard's extra height.
  void move_down(std::initializer_list<int> ids) { follow(ids, TemplateLayout::kMoveDown); }
  // Lays the controls out now, not once the event loop gets to it.
  void lay_out_now();
  void paintEvent(QPaintEvent* event) override;
  nv::wizard::Wizard& engine() const;

 private:
  friend class UpgradeWizard;
  bool create_in(UpgradeWizard& wizard, int page_id);
  void apply_colours(QWidget* control, int id);
  void follow(std::initializer_list<int> ids, unsigned how);

  bool created_ = false;
  bool active_ = false;
  int page_id_ = 0;
  UpgradeWizard* wizard_ = nullptr;
  QImage picture_;
  bool picture_set_ = false;
  QColor text_colour_ = Qt::black, title_colour_ = Qt::white;
  std::vector<std::pair<int, QWidget*>> controls_;
  TemplateLayout* layout_;
};

}  // namespace nv::wizard::ui
