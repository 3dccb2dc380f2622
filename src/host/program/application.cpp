#include "host/program/application.h"

#include "host/base/error_log.h"

namespace tremolynx {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Tremolynx"));
  // The splash hides itself after its second; the program lives on without any window.
  setQuitOnLastWindowClosed(false);
}

bool Application::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  ErrorLog::Guard([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace tremolynx
