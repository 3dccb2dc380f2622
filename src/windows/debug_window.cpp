/*
 * Keeps a bounded list of text lines, with a context menu action to empty it.
 */
#include "windows/debug_window.h"

#include <QAction>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>

#include "host/base/error_log.h"

namespace tremolynx {

DebugWindow::DebugWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), lines_(new QListWidget(this)) {
  setWindowTitle(QStringLiteral("debug"));
  resize(252, 331);
  // Centring needs the final size, so this follows the resize.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(lines_);
  auto* clear = new QAction(QStringLiteral("Clear"), lines_);
  connect(clear, &QAction::triggered, this, [this] { ErrorLog::Guard([this] { ClearLines(); }); });
  lines_->setContextMenuPolicy(Qt::ActionsContextMenu);
  // ActionsContextMenu builds the popup from the list's own actions, so the action must be added
  // to the list.
  lines_->addAction(clear);
}

void DebugWindow::AddLine(const QString& line) {
  if (!isVisible()) return;
  // takeItem hands the removed item to the caller, which is why the trimming loop deletes it.
  lines_->addItem(line);
  while (lines_->count() > kMaxLines) delete lines_->takeItem(0);
}

void DebugWindow::Show() {
  show();
  raise();
  activateWindow();
}

void DebugWindow::ClearLines() {
  lines_->clear();
}

}  // namespace tremolynx
