#pragma once

#include <QColor>
#include <QWidget>

namespace tremolynx {

// A filled circle with a thin dark outline, as large as the widget: the configuration dialog's
// input lamp. Its colour is all there is to it.
//
// Threads: user-interface thread only.
class TShape : public QWidget {
  Q_OBJECT

 public:
  explicit TShape(QWidget* parent = nullptr);

  QColor BrushColor() const { return FBrushColor; }
  void SetBrushColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor FBrushColor = Qt::white;
};

}  // namespace tremolynx
