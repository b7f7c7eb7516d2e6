// The wizard's dialogs: the engine's message boxes, the About box and the Preferences
// dialog.
#pragma once
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "norvale/wizard/engine.h"

class QCheckBox;

namespace nv::wizard::ui {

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

}  // namespace nv::wizard::ui
