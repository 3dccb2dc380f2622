#pragma once

#include <QApplication>

namespace tremolynx {

// The application object. Every exception that escapes an event handler ends here, is logged and
// goes no further: the user never sees one and the program goes on.
class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace tremolynx
