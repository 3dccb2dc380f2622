#pragma once

#include <QSize>
#include <QString>
#include <vector>

class QDialog;
class QWidget;

namespace tremolynx {

// A control's size as designed at the default font (a dimension of 0 is not designed): the least
// it has, and more where its font or its text needs more.
struct DesignedSize {
  QWidget* control;
  QSize size;
};

// Keeps `window` no smaller than `least` and than what its layout needs to show its controls
// whole, the lines of its word-wrapped labels at the window's width included, and `controls` at
// their designed sizes or more. It follows the font and the window's width as they change. Call it
// once the layout is set.
void KeepControlsWhole(QWidget& window, QSize least, std::vector<DesignedSize> controls = {});

// What the auxiliary windows share: a dialog frame with a caption, kept above other windows and
// centred on the screen, whose client area the user cannot resize. It is `client_size`, or larger
// where the controls need more, as KeepControlsWhole keeps it. Call it once the layout is set.
void SetDialogFrame(QDialog& dialog, const QString& caption, QSize client_size,
                    std::vector<DesignedSize> controls = {});

// Shows `window` and brings it to the front without waiting for it to close. A window that is
// already visible is only brought to the front: it gets no new show event.
void ShowWithoutWaiting(QWidget& window);

}  // namespace tremolynx
