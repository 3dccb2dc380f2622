#pragma once

#include <QColor>
#include <QWidget>

namespace tremolynx {

// A filled circle with a thin dark outline, as large as the widget: the configuration dialog's
// input lamp. Its colour is all there is to it.
//
// Threads: user-interface thread only.
class Lamp : public QWidget {
  Q_OBJECT

 public:
  explicit Lamp(QWidget* parent = nullptr);

  QColor BrushColor() const { return brush_color_; }
  void SetBrushColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor brush_color_ = Qt::white;
};

}  // namespace tremolynx
