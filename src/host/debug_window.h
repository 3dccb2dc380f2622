#pragma once

#include <QWidget>

class QListWidget;

namespace tremolynx {

// The debug window: a list of the movie's commands, one line each, added while the window is
// visible. Its popup menu's "Clear" empties the list.
//
// Threads: user-interface thread only.
class Tdebug : public QWidget {
  Q_OBJECT

 public:
  explicit Tdebug(QWidget* parent = nullptr);

  QListWidget* ListBox1;

  void Clear1Click();
};

}  // namespace tremolynx
