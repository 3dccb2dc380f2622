#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QTimer;

namespace tremolynx {

// Lines of text that scroll slowly upwards: they stand still at the start, with the first line
// at the top, for kPauseMs, then move up one pixel every kStepMs until the last line has left
// the top, come back in from the bottom and stop again at the start.
//
// Threads: user-interface thread only.
class CreditsScroller : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kStepMs = 50;
  static constexpr int kPauseMs = 2000;
  static constexpr int kMarginPx = 2;

  explicit CreditsScroller(QWidget* parent = nullptr);

  // The lines as one text, joined by line breaks (a last empty line ends it with a break).
  QString Lines() const;
  void SetLines(const QString& text);

  // Back to the start, where the pause begins again.
  void Reset();
  bool Active() const;
  // Starts or stops the scrolling; stopping keeps the text where it is.
  void SetActive(bool active);

  // How far the text has moved up from the start, in pixels; negative while it comes back in
  // from the bottom.
  int Position() const { return position_; }
  // One step of the scroll, as the timer takes it.
  void Step();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int TextHeight() const;

  QStringList lines_;
  QTimer* timer_;
  int position_ = 0;
  int pause_steps_ = 0;  // steps still to stand still
};

}  // namespace tremolynx
