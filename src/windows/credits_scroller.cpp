/*
 * A timer drives one pixel offset, which painting turns into line positions. A tick either uses up
 * a pause step or advances the offset. Past the text's height it wraps to minus the widget's
 * height and climbs back to zero.
 */
#include "windows/credits_scroller.h"

#include <QPainter>
#include <QTimer>

#include "host/base/error_log.h"

namespace tremolynx {

namespace {

// 2000 ms / 50 ms = 40 ticks; the text first moves on the 41st.
constexpr int kPauseSteps = CreditsScroller::kPauseMs / CreditsScroller::kStepMs;

}  // namespace

CreditsScroller::CreditsScroller(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  timer_->setInterval(kStepMs);
  connect(timer_, &QTimer::timeout, this, [this] { ErrorLog::Guard([this] { Step(); }); });
  Reset();
}

QString CreditsScroller::Lines() const {
  return lines_.join(QLatin1Char('\n'));
}

void CreditsScroller::SetLines(const QString& text) {
  lines_ = text.split(QLatin1Char('\n'));
  update();
}

void CreditsScroller::Reset() {
  position_ = 0;
  pause_steps_ = kPauseSteps;
  update();
}

bool CreditsScroller::Active() const {
  return timer_->isActive();
}

// Starting a running QTimer would restart its interval, so a repeated call returns early.
void CreditsScroller::SetActive(bool active) {
  if (active == Active()) return;
  if (active)
    timer_->start();
  else
    timer_->stop();
}

void CreditsScroller::Step() {
  if (pause_steps_ > 0) {
    --pause_steps_;
    return;
  }
  // With 5 lines of 15 px the text height is 77, so position 78 becomes -89 in a widget 89 px
  // high.
  ++position_;
  // Gone above the top: start over just below the bottom edge.
  if (position_ > TextHeight()) position_ = -height();
  if (position_ == 0) pause_steps_ = kPauseSteps;
  update();
}

int CreditsScroller::TextHeight() const {
  return kMarginPx + static_cast<int>(lines_.size()) * fontMetrics().lineSpacing();
}

void CreditsScroller::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Button));
  painter.setPen(palette().color(QPalette::ButtonText));
  const QFontMetrics metrics = fontMetrics();
  int top = kMarginPx - position_;
  for (const QString& line : lines_) {
    painter.drawText(QRect(kMarginPx, top, width() - 2 * kMarginPx, metrics.lineSpacing()),
                     Qt::AlignLeft | Qt::AlignTop, line);
    top += metrics.lineSpacing();
  }
}

}  // namespace tremolynx
