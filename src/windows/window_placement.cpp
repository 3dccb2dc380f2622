#include "windows/window_placement.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>

namespace tremolynx {

void SetDialogFrame(QDialog& dialog, const QString& caption, QSize client_size) {
  dialog.setWindowTitle(caption);
  dialog.setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint |
                        Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  dialog.setFixedSize(client_size);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    dialog.move(screen->availableGeometry().center() - dialog.rect().center());
}

void ShowWithoutWaiting(QWidget& window) {
  // A window being shown comes up in front by itself.
  if (window.isVisible())
    window.raise();
  else
    window.show();
  window.activateWindow();
}

}  // namespace tremolynx
