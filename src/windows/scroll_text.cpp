/*
 * Scrolls lines of text upwards through a widget, one pixel a timer tick, with a rest each time
 * the text reaches its home position. Step moves FPosition and asks for a repaint; paintEvent only
 * turns FPosition into the place of the first line.
 */
#include "windows/scroll_text.h"

#include <QPainter>
#include <QTimer>

#include "host/error_log.h"

namespace tremolynx {

namespace {

// The pause is counted in ticks, so a remainder of the division is dropped.
constexpr int kPauseSteps = TScrollText::kPauseMs / TScrollText::kStepMs;

}  // namespace

TScrollText::TScrollText(QWidget* parent) : QWidget(parent), FTimer(new QTimer(this)) {
  FTimer->setInterval(kStepMs);
  connect(FTimer, &QTimer::timeout, this, [this] { TErrorLog::Guard([this] { Step(); }); });
  Reset();
}

QString TScrollText::Lines() const {
  return FLines.join(QLatin1Char('\n'));
}

void TScrollText::SetLines(const QString& text) {
  // An empty text still gives one empty line. The scroll position is kept; Reset is what returns
  // it to the start.
  FLines = text.split(QLatin1Char('\n'));
  update();
}

void TScrollText::Reset() {
  FPosition = 0;
  FPauseSteps = kPauseSteps;
  update();
}

bool TScrollText::Active() const {
  return FTimer->isActive();
}

void TScrollText::SetActive(bool active) {
  // Starting a running timer again would restart its current interval.
  if (active == Active()) return;
  if (active)
    FTimer->start();
  else
    FTimer->stop();
}

void TScrollText::Step() {
  if (FPauseSteps > 0) {
    --FPauseSteps;
    return;
  }
  ++FPosition;
  // Gone above the top: start over just below the bottom edge.
  if (FPosition > TextHeight()) FPosition = -height();
  // With a height of 100 and a text height of 50, position 51 becomes -100, and 100 ticks later
  // the text is home and rests.
  if (FPosition == 0) FPauseSteps = kPauseSteps;
  update();
}

int TScrollText::TextHeight() const {
  return kMarginPx + static_cast<int>(FLines.size()) * fontMetrics().lineSpacing();
}

void TScrollText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Button));
  painter.setPen(palette().color(QPalette::ButtonText));
  const QFontMetrics metrics = fontMetrics();
  // A position of -height() puts the first line a margin below the bottom edge.
  int top = kMarginPx - FPosition;
  for (const QString& line : FLines) {
    painter.drawText(QRect(kMarginPx, top, width() - 2 * kMarginPx, metrics.lineSpacing()),
                     Qt::AlignLeft | Qt::AlignTop, line);
    top += metrics.lineSpacing();
  }
}

}  // namespace tremolynx
