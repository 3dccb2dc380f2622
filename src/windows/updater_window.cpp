#include "windows/updater_window.h"

#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <limits>

#include "host/base/error_log.h"
#include "windows/window_placement.h"

namespace tremolynx {

UpdaterWindow::UpdaterWindow(Options options, QWidget* parent)
    : QDialog(parent),
      updater_(std::move(options)),
      logo_(new QLabel(this)),
      status_label_(new QLabel(this)),
      divider_(new QFrame(this)),
      progress_bar_(new QProgressBar(this)),
      start_delay_timer_(new QTimer(this)) {
  updater_.SetMessageHandler([this](Updater::MessageKind kind, const QString& text) {
    QMessageBox box(
        kind == Updater::MessageKind::kError ? QMessageBox::Critical : QMessageBox::NoIcon,
        QStringLiteral("Upgrade"), text,
        kind == Updater::MessageKind::kQuestion ? QMessageBox::Yes | QMessageBox::No
                                                : QMessageBox::Ok,
        this);
    return box.exec() == QMessageBox::Yes;
  });
  connect(&updater_, &Updater::DownloadStarted, progress_bar_, &QProgressBar::reset);
  connect(&updater_, &Updater::Progress, this, &UpdaterWindow::ShowProgress);

  SetDialogFrame(*this, QStringLiteral("Updating"), QSize(410, 82));

  logo_->setObjectName(QStringLiteral("logo"));
  logo_->setPixmap(QPixmap(QStringLiteral(":/tremolynx/logo.png")));
  logo_->setGeometry(8, 8, 180, 38);
  status_label_->setObjectName(QStringLiteral("status_label"));
  status_label_->setText(QStringLiteral("updating..."));
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(15);
  font.setBold(true);
  status_label_->setFont(font);
  QPalette palette = status_label_->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Shadow));
  status_label_->setPalette(palette);
  status_label_->setGeometry(200, 8, 201, 22);
  divider_->setObjectName(QStringLiteral("divider"));
  divider_->setFrameShape(QFrame::HLine);
  divider_->setFrameShadow(QFrame::Sunken);
  divider_->setGeometry(200, 36, 201, 2);
  progress_bar_->setObjectName(QStringLiteral("progress_bar"));
  progress_bar_->setGeometry(8, 57, 393, 17);
  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(0);
  start_delay_timer_->setObjectName(QStringLiteral("start_delay_timer"));
  start_delay_timer_->setInterval(kStartDelayMs);
  connect(start_delay_timer_, &QTimer::timeout, this,
          [this] { ErrorLog::Guard([this] { RunUpdate(); }); });
}

UpdaterWindow::~UpdaterWindow() = default;

void UpdaterWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A window given back by the window manager (restored, say) is no new showing.
  if (!event->spontaneous()) ScheduleUpdate();
}

void UpdaterWindow::ScheduleUpdate() {
  start_delay_timer_->start();
}

void UpdaterWindow::CancelScheduledUpdate() {
  start_delay_timer_->stop();
}

bool UpdaterWindow::UpdateScheduled() const {
  return start_delay_timer_->isActive();
}

void UpdaterWindow::ShowProgress(qint64 progress, qint64 progress_max) {
  constexpr qint64 kMost = std::numeric_limits<int>::max();
  // An answer of unknown length shows as busy (a range of 0 to 0).
  progress_bar_->setMaximum(static_cast<int>(std::clamp<qint64>(progress_max, 0, kMost)));
  progress_bar_->setValue(static_cast<int>(std::clamp<qint64>(progress, 0, kMost)));
}

void UpdaterWindow::RunUpdate() {
  start_delay_timer_->stop();
  // A version text without a number throws past the hide: the window stays open.
  updater_.Run();
  hide();
}

}  // namespace tremolynx
