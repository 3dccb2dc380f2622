#include "host/application.h"

#include "host/error_log.h"

namespace tremolynx {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Tremolynx"));
  // The main window hides itself after the splash; the program lives on without any window.
  setQuitOnLastWindowClosed(false);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  TErrorLog::Guard([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace tremolynx
