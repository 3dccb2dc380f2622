/*
 * Shows a frameless splash whose progress bar is driven by a timer: Start sets the timer going,
 * each tick runs Advance, and the full bar stops the timer and hides the window. HoldAt freezes
 * the bar instead. Clicks and closing are only reported as signals, for the owner to act on.
 */
#include "windows/splash.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include "host/base/error_log.h"

namespace tremolynx {

namespace {

constexpr int kWidth = 273;
constexpr int kHeight = 105;
constexpr qreal kCornerRadius = 2.5;  // 5 x 5 corner ellipses
const QColor kFrameColour(170, 51, 51);
constexpr int kStepMs = 10;

QPainterPath RoundedOutline(const QRectF& rect) {
  QPainterPath path;
  path.addRoundedRect(rect, kCornerRadius, kCornerRadius);
  return path;
}

}  // namespace

Splash::Splash(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      logo_(new QLabel(this)),
      progress_(new QProgressBar(this)),
      timer_(new QTimer(this)) {
  setFixedSize(kWidth, kHeight);
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  logo_->setPixmap(QPixmap(QStringLiteral(":/tremolynx/logo.png")));
  logo_->move(40, 16);
  // The label takes the size of its pixmap, so this has to follow setPixmap.
  logo_->adjustSize();
  progress_->setGeometry(24, 72, 217, 17);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);

  timer_->setInterval(kStepMs);
  connect(timer_, &QTimer::timeout, this, [this] { ErrorLog::Guard([this] { Advance(); }); });
}

void Splash::ShapeWindow() {
  // Headless platforms cannot shape windows and say so on stderr; there is nothing to see anyway.
  if (QGuiApplication::platformName() != QLatin1String("offscreen"))
    setMask(QRegion(RoundedOutline(QRectF(0, 0, width(), height())).toFillPolygon().toPolygon()));
}

void Splash::Start() {
  // Neither shows the window nor clears the bar: after HoldAt(40), filling goes on from 40.
  timer_->start();
}

void Splash::HoldAt(int percent) {
  timer_->stop();
  progress_->setValue(percent);
}

void Splash::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(kFrameColour, 1));
  painter.setBrush(Qt::NoBrush);
  // The path lies half a pixel inside the window, so the one-pixel pen covers whole edge pixels:
  // across the width of 273 it runs from 0.5 to 272.5.
  painter.drawPath(RoundedOutline(QRectF(0.5, 0.5, width() - 1, height() - 1)));
}

void Splash::mousePressEvent(QMouseEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) emit DebugWindowRequested();
}

void Splash::closeEvent(QCloseEvent* event) {
  event->accept();
  emit Closed();
}

void Splash::Advance() {
  // From 0, 100 ticks of 10 ms fill the bar in about a second.
  progress_->setValue(progress_->value() + 1);
  if (progress_->value() >= 100) {
    timer_->stop();
    // Hiding sends no close event, so a full bar does not emit Closed; only a real close does.
    hide();
  }
}

}  // namespace tremolynx
