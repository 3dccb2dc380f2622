#include "host/debug_window.h"

#include <QAction>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>

#include "host/error_log.h"

namespace tremolynx {

Tdebug::Tdebug(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), ListBox1(new QListWidget(this)) {
  setWindowTitle(QStringLiteral("debug"));
  resize(252, 331);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(ListBox1);
  auto* clear = new QAction(QStringLiteral("Clear"), ListBox1);
  connect(clear, &QAction::triggered, this,
          [this] { TErrorLog::Guard([this] { Clear1Click(); }); });
  ListBox1->setContextMenuPolicy(Qt::ActionsContextMenu);
  ListBox1->addAction(clear);
}

void Tdebug::AddLine(const QString& line) {
  ListBox1->addItem(line);
  while (ListBox1->count() > kMaxLines) delete ListBox1->takeItem(0);
}

void Tdebug::Clear1Click() {
  ListBox1->clear();
}

}  // namespace tremolynx
