#pragma once

#include <QApplication>

namespace tremolynx {

// The application object. Every exception that escapes an event handler ends here, is logged and
// goes no further: the user never sees one and the program goes on.
class Application : public QApplication {
  Q_OBJECT

 public:
  Application(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace tremolynx
