#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

namespace tremolynx {

// The program's one window of its own: a small splash (logo and progress bar) that fills its bar
// in about a second and then hides. It comes back to the front while a save dialog is open, so
// that the dialog has a window to stand on.
//
// Threads: user-interface thread only.
class Splash : public QWidget {
  Q_OBJECT

 public:
  explicit Splash(QWidget* parent = nullptr);

  // Gives the window its rounded outline.
  void ShapeWindow();
  // Starts filling the bar, one step every 10 ms.
  void Start();
  // Stops the bar at `percent` and keeps the splash: for pictures of it.
  void HoldAt(int percent);

 signals:
  // A click with Ctrl held: the debug window is wanted.
  void DebugWindowRequested();
  // The window system closed the window: the program ends.
  void Closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Advance();

  QLabel* logo_;
  QProgressBar* progress_;
  QTimer* timer_;
};

}  // namespace tremolynx
