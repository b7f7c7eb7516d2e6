// Start-up of the wizard's window: the single instance, the run.
#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "norvale/wizard/engine.h"

class QLocalServer;
class QWidget;

namespace nv::platform {
class InstanceLock;
}

namespace nv::wizard::ui {

// One running wizard per user. The first instance holds a lock in the user's own runtime
// folder (the platform's user_runtime_dir, closed to other users) and answers on a local
// socket there; a later start of the same user asks it to come to the front and ends.
// Another user's instances, locks and sockets play no part.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // The name "NorvaleWizard-7D2A41C9-5B3E-4F08-9A61-2C8E0B7F3D15", or that of
  // NORVALE_WIZARD_INSTANCE when it is set (tests run instances side by side).
  static QString default_name();
  explicit SingleInstance(QString name = default_name());
  ~SingleInstance() override;

  // True when this is the only instance (also when no lock can be made at all: the run
  // goes on as if no other instance existed).
  bool claim();
  // Lets a later start find the window: called once the wizard window is initialised.
  void listen(std::function<void()> bring_to_front);
  // A later start: asks the running one to come to the front. False when it did not answer
  // (its window is not initialised yet) or when what answered runs as another user:
  // nothing is brought forward.
  bool notify_running(int timeout_ms = 2000) const;

 private:
  // The socket's path in the user's runtime folder; empty when there is none.
  QString socket_path() const;

  QString name_;
  std::unique_ptr<nv::platform::InstanceLock> lock_;
  QLocalServer* server_ = nullptr;
};

// Brings the wizard window to the front, restored when minimised, and the dialog or message
// box it has open in front of it. Returns the window that ends in front.
class UpgradeWizard;
QWidget* bring_to_front(UpgradeWizard& wizard);

// The normal run with a window (argv as given to main); `make_notices` gives what the upgrade
// tells the desktop session. Returns when the wizard has closed.
int run_window(int argc, char** argv, const std::function<std::unique_ptr<nv::wizard::SystemNotices>()>& make_notices);

}  // namespace nv::wizard::ui
