#include "windows/lamp.h"

#include <QPainter>

namespace tremolynx {

Lamp::Lamp(QWidget* parent) : QWidget(parent) {
}

void Lamp::SetBrushColor(const QColor& color) {
  if (color == brush_color_) return;
  brush_color_ = color;
  update();
}

void Lamp::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(brush_color_);
  // Inside the widget by half the pen, so the outline is not clipped.
  painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace tremolynx
