#pragma once

#include <QWidget>

class QListWidget;

namespace tremolynx {

// The debug window: a list of the movie's commands, one line each, added while the window is
// visible; only the latest kMaxLines are kept, so a page that talks for hours costs no memory.
// Its popup menu's "Clear" empties the list.
//
// Threads: user-interface thread only.
class DebugWindow : public QWidget {
  Q_OBJECT

 public:
  explicit DebugWindow(QWidget* parent = nullptr);

  static constexpr int kMaxLines = 1000;

  // Appends a line at the end, dropping the oldest beyond kMaxLines.
  void AddLine(const QString& line);
  void ClearLines();

 private:
  QListWidget* lines_;
};

}  // namespace tremolynx
