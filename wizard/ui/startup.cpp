/*
 * Starts the window mode with one wizard per user, kept by a lock file and a local socket in the
 * user's runtime folder. run_window first tries claim(). A later start only sends "front" over the
 * socket through notify_running() and exits with 0. The first start builds the engine and the
 * window, and once the window is initialised it listens on the socket. For each connection it
 * brings the wizard, or its open modal box, to the front. With no runtime folder both checks are
 * skipped and every start runs.
 */
#include "norvale/wizard/ui/startup.h"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLocale>
#include <QWindow>
#include <optional>

#include "norvale/platform/own_folder.h"
#include "norvale/platform/single_instance.h"

#include "norvale/wizard/string_tables.h"
#include "norvale/wizard/ui/wizard_window.h"

namespace nv::wizard::ui {

QString SingleInstance::default_name() {
  // A non-empty environment variable replaces the built-in instance name.
  QString name = qEnvironmentVariable("NORVALE_WIZARD_INSTANCE");
  return name.isEmpty() ? QStringLiteral("NorvaleWizard-7D2A41C9-5B3E-4F08-9A61-2C8E0B7F3D15") : name;
}

SingleInstance::SingleInstance(QString name) : name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socket_path() const {
  std::optional<std::string> folder = nv::platform::user_runtime_dir();
  // An empty path means there is no runtime folder; claim(), listen() and notify_running() each
  // treat that as no single-instance check.
  return folder ? QString::fromStdString(*folder) + QLatin1Char('/') + name_ : QString();
}

bool SingleInstance::claim() {
  QString path = socket_path();
  if (path.isEmpty()) return true;
  lock_ = std::make_unique<nv::platform::InstanceLock>();
  // A lock that cannot be made at all does not keep the wizard from starting.
  auto held = lock_->claim((path + QStringLiteral(".lock")).toStdString());
  // Only a lock held by another process refuses the start; both success and failure to create the
  // lock let it run.
  return held != nv::platform::InstanceLock::Claim::HeldElsewhere;
}

void SingleInstance::listen(std::function<void()> bring_to_front) {
  if (server_) return;
  QString path = socket_path();
  if (path.isEmpty()) return;
  // The folder is closed to other users: the socket needs no access rights of its own.
  server_ = new QLocalServer(this);
  QLocalServer::removeServer(path);  // a socket left by an instance that crashed
  server_->listen(path);
  connect(server_, &QLocalServer::newConnection, this, [this, bring_to_front] {
    // Drains every pending connection. Each one is answered with "ok" and disconnected, and
    // deletes itself once it is gone; what the client sent is never read.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      bring_to_front();
      socket->write("ok\n");
      socket->flush();
      socket->disconnectFromServer();
    }
  });
}

bool SingleInstance::notify_running(int timeout_ms) const {
  QString path = socket_path();
  if (path.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(timeout_ms)) return false;
  // Only a wizard of this user's is asked, and believed.
  if (!nv::platform::peer_is_this_user(socket.socketDescriptor())) {
    socket.abort();
    return false;
  }
  socket.write("front\n");
  socket.flush();
  // True only when a reply arrives in time and starts with "ok". The timeout applies separately to
  // connecting and to reading, so the whole wait can reach twice timeout_ms.
  bool answered = socket.waitForReadyRead(timeout_ms) && socket.readAll().startsWith("ok");
  socket.disconnectFromServer();
  return answered;
}

QWidget* bring_to_front(UpgradeWizard& wizard) {
  if (wizard.isMinimized()) wizard.showNormal();
  wizard.raise();
  wizard.activateWindow();
  // The last window it opened (a message box, the About box) comes to the front too.
  QWidget* popup = QApplication::activeModalWidget();
  if (popup && popup != &wizard) {
    popup->raise();
    popup->activateWindow();
    return popup;
  }
  return &wizard;
}

// ---------------------------------------------------------------------------------------

int run_window(int argc, char** argv,
               const std::function<std::unique_ptr<nv::wizard::SystemNotices>()>& make_notices) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("bandwizard"));
  QApplication::setDesktopFileName(QStringLiteral("bandwizard"));
  SingleInstance instance;
  if (!instance.claim()) {
    // The answer is ignored: the later start exits with 0 whether or not the running wizard
    // replied.
    instance.notify_running();
    return 0;
  }
  const LanguageStrings& strings = strings_for_locale(QLocale::system().name().toStdString());
  nv::wizard::BoundLibraries libraries;
  std::unique_ptr<nv::wizard::SystemNotices> notices = make_notices();
  WizardSet set(libraries, strings, *notices);
  // Listening starts only after the window's initialise() has run. instance and the wizard both
  // outlive the callback, because exec() returns before run_window does.
  set.window.on_initialised = [&instance](UpgradeWizard& wizard) {
    instance.listen([&wizard] { bring_to_front(wizard); });
  };
  set.window.exec();
  return 0;
}

}  // namespace nv::wizard::ui
