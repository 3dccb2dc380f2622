/*
 * Shows text lines in a list that fills a small window kept on top. AddLine appends and trims,
 * while the popup menu's action empties the list through ClearLines.
 */
#include "host/debug_window.h"

#include <QAction>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>

#include "host/error_log.h"

namespace tremolynx {

DebugWindow::DebugWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), lines(new QListWidget(this)) {
  setWindowTitle(QStringLiteral("debug"));
  resize(252, 331);
  // Subtracting the window's own centre turns the screen's centre into a top-left position;
  // without a screen the window system places it.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(lines);
  auto* clear = new QAction(QStringLiteral("Clear"), lines);
  connect(clear, &QAction::triggered, this, [this] { ErrorLog::Guard([this] { ClearLines(); }); });
  lines->setContextMenuPolicy(Qt::ActionsContextMenu);
  lines->addAction(clear);
}

// The oldest lines go first once kMaxLines is passed. takeItem gives up the list's ownership, so
// the item must be deleted here.
void DebugWindow::AddLine(const QString& line) {
  lines->addItem(line);
  while (lines->count() > kMaxLines) delete lines->takeItem(0);
}

void DebugWindow::ClearLines() {
  lines->clear();
}

}  // namespace tremolynx
