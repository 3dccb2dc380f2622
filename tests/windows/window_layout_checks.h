#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <string>
#include <vector>

namespace tremolynx::testing {

// What a user sees of a fixed window's controls: each lies wholly inside the window, no two
// overlap, and the text of every label and button fits its control.
inline void ExpectControlsLaidOut(const QWidget& window,
                                  const std::vector<const QWidget*>& controls) {
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const QWidget& control = *controls[i];
    const QString name = control.objectName();
    const QRect area(control.mapTo(&window, QPoint(0, 0)), control.size());
    EXPECT_TRUE(window.rect().contains(area)) << name.toStdString();
    EXPECT_TRUE(control.isVisibleTo(&window)) << name.toStdString();
    for (std::size_t j = i + 1; j < controls.size(); ++j) {
      const QRect other(controls[j]->mapTo(&window, QPoint(0, 0)), controls[j]->size());
      EXPECT_FALSE(area.intersects(other))
          << name.toStdString() << " overlaps " << controls[j]->objectName().toStdString();
    }
    if (const auto* label = qobject_cast<const QLabel*>(&control)) {
      EXPECT_LE(label->sizeHint().width(), label->width()) << name.toStdString();
      EXPECT_LE(label->sizeHint().height(), label->height()) << name.toStdString();
    }
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(&control);
        label && label->pixmap().isNull())
      text = label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&control))
      text = QString(button->text()).remove('&');
    if (!text.isEmpty()) {
      const QFontMetrics metrics = control.fontMetrics();
      EXPECT_LE(metrics.horizontalAdvance(text), control.contentsRect().width())
          << name.toStdString() << " cuts " << text.toStdString();
      EXPECT_LE(metrics.height(), control.contentsRect().height()) << name.toStdString();
    }
  }
}

// What cuts `control`, if anything: it is smaller than the least size its style gives it at its
// font (for a label or a button, its whole text within the style's margins), or it is a
// word-wrapped label shorter than its lines at its width. Empty when it shows whole.
inline std::string Cut(const QWidget& control) {
  const QSize needed = control.minimumSizeHint();
  const auto size_text = [](QSize size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
  };
  std::string cut;
  if (needed.width() > control.width() || needed.height() > control.height())
    cut = "needs " + size_text(needed) + ", has " + size_text(control.size());
  else if (control.hasHeightForWidth() &&
           control.heightForWidth(control.width()) > control.height())
    cut = "needs a height of " + std::to_string(control.heightForWidth(control.width())) +
          " at its width, has " + std::to_string(control.height());
  return cut.empty() ? cut : control.objectName().toStdString() + " " + cut;
}

// The controls of `window` (its visible children) that do not show whole, with what cuts each.
inline std::vector<std::string> CutControls(const QWidget& window) {
  std::vector<std::string> cut;
  for (const QWidget* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (control->isVisibleTo(&window))
      if (std::string what = Cut(*control); !what.empty()) cut.push_back(what);
  return cut;
}

}  // namespace tremolynx::testing
