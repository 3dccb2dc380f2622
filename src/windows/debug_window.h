#pragma once

#include <QWidget>

#include "host/program/debug_sink.h"

class QListWidget;

namespace tremolynx {

// The debug window: a list of the movie's commands, one line each, added while the window is
// visible (nobody watches a hidden one); only the latest kMaxLines are kept, so a page that talks
// for hours costs no memory. Its popup menu's "Clear" empties the list.
//
// Threads: user-interface thread only.
class DebugWindow : public QWidget, public DebugSink {
  Q_OBJECT

 public:
  explicit DebugWindow(QWidget* parent = nullptr);

  static constexpr int kMaxLines = 1000;

  // Appends a line at the end while the window is visible, dropping the oldest beyond kMaxLines.
  void AddLine(const QString& line) override;
  // Shows the window in front of the others.
  void Show() override;
  void ClearLines();

 private:
  QListWidget* lines_;
};

}  // namespace tremolynx
