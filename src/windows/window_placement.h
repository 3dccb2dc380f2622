#pragma once

#include <QSize>
#include <QString>

class QDialog;
class QWidget;

namespace tremolynx {

// What the auxiliary windows share: a fixed dialog frame with a caption and a client area of
// `client_size`, kept above other windows and centred on the screen.
void SetDialogFrame(QDialog& dialog, const QString& caption, QSize client_size);

// Shows `window` and brings it to the front without waiting for it to close. A window that is
// already visible is only brought to the front: it gets no new show event.
void ShowWithoutWaiting(QWidget& window);

}  // namespace tremolynx
