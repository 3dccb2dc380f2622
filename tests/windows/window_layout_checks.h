#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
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
    if (const auto* label = qobject_cast<const QLabel*>(&control); label && label->pixmap().isNull())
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

}  // namespace tremolynx::testing
