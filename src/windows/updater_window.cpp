/*
 * Lays out the update dialog and runs the update flow in it after a delay. A showing starts the
 * delay timer, whose timeout calls RunUpdate; that runs the updater and then hides the window.
 * Meanwhile the updater reports back through its message handler, which opens modal boxes, and
 * through signals that move the progress bar. The next showing schedules another run.
 */
#include "windows/updater_window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMargins>
#include <QMessageBox>
#include <QProgressBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "host/base/error_log.h"
#include "windows/window_placement.h"

namespace tremolynx {

namespace {

// The window's design at the default font.
constexpr QMargins kMargins(8, 8, 9, 8);
constexpr QSize kStatusSize(201, 22);
constexpr int kLogoGapPx = 12;
constexpr int kDividerGapPx = 6;
constexpr int kDividerHeightPx = 2;
constexpr int kBarGapPx = 11;

}  // namespace

UpdaterWindow::UpdaterWindow(Options options, QWidget* parent)
    : QDialog(parent),
      updater_(std::move(options)),
      logo_(new QLabel(this)),
      status_label_(new QLabel(this)),
      divider_(new QFrame(this)),
      progress_bar_(new QProgressBar(this)),
      start_delay_timer_(new QTimer(this)) {
  // The updater waits for the answer, since exec blocks in an event loop of its own until the box
  // closes. Errors and notices offer only Ok, so they return false like a No; true means that the
  // user pressed Yes to a question.
  updater_.SetMessageHandler([this](Updater::MessageKind kind, const QString& text) {
    QMessageBox box(
        kind == Updater::MessageKind::kError ? QMessageBox::Critical : QMessageBox::NoIcon,
        QStringLiteral("Upgrade"), text,
        kind == Updater::MessageKind::kQuestion ? QMessageBox::Yes | QMessageBox::No
                                                : QMessageBox::Ok,
        this);
    return box.exec() == QMessageBox::Yes;
  });
  // Clears what the previous download left on the bar before the new one reports.
  connect(&updater_, &Updater::DownloadStarted, progress_bar_, &QProgressBar::reset);
  connect(&updater_, &Updater::Progress, this, &UpdaterWindow::ShowProgress);

  logo_->setObjectName(QStringLiteral("logo"));
  logo_->setPixmap(QPixmap(QStringLiteral(":/tremolynx/logo.png")));
  status_label_->setObjectName(QStringLiteral("status_label"));
  status_label_->setText(QStringLiteral("updating..."));
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(15);
  font.setBold(true);
  status_label_->setFont(font);
  QPalette palette = status_label_->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Shadow));
  status_label_->setPalette(palette);
  divider_->setObjectName(QStringLiteral("divider"));
  divider_->setFrameShape(QFrame::HLine);
  divider_->setFrameShadow(QFrame::Sunken);
  divider_->setFixedHeight(kDividerHeightPx);
  progress_bar_->setObjectName(QStringLiteral("progress_bar"));
  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(0);
  // The bar takes the height the window leaves it, less than its style would like but never less
  // than its text needs.
  progress_bar_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);

  auto* status_column = new QVBoxLayout;
  status_column->setSpacing(kDividerGapPx);
  status_column->addWidget(status_label_);
  status_column->addWidget(divider_);
  // The stretch takes the spare height beside the logo, which keeps the status line and the
  // divider together at the top.
  status_column->addStretch();
  auto* top_row = new QHBoxLayout;
  top_row->setSpacing(kLogoGapPx);
  top_row->addWidget(logo_, 0, Qt::AlignTop);
  top_row->addLayout(status_column);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargins);
  layout->setSpacing(kBarGapPx);
  layout->addLayout(top_row);
  layout->addWidget(progress_bar_);
  // Has to come after the layout is filled, because the dialog's fixed size is worked out from
  // what the layout needs: 410 x 82 is the least, and the status label keeps at least kStatusSize.
  SetDialogFrame(*this, QStringLiteral("Updating"), QSize(410, 82), {{status_label_, kStatusSize}});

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
  // Calling this while a run is pending starts the full delay over, so there is still one run and
  // not two.
  start_delay_timer_->start();
}

void UpdaterWindow::CancelScheduledUpdate() {
  start_delay_timer_->stop();
}

bool UpdaterWindow::UpdateScheduled() const {
  return start_delay_timer_->isActive();
}

void UpdaterWindow::ShowProgress(qint64 progress, qint64 progress_max) {
  // The bar counts in int, while downloads report 64-bit values. Clamping keeps the casts in
  // range: 3,000,000,000 becomes 2,147,483,647 instead of a negative number, and a negative length
  // becomes 0.
  constexpr qint64 kMost = std::numeric_limits<int>::max();
  // An answer of unknown length shows as busy (a range of 0 to 0).
  progress_bar_->setMaximum(static_cast<int>(std::clamp<qint64>(progress_max, 0, kMost)));
  // Comes after the maximum, because the bar ignores a value beyond its current range.
  progress_bar_->setValue(static_cast<int>(std::clamp<qint64>(progress, 0, kMost)));
}

void UpdaterWindow::RunUpdate() {
  // The timer repeats, so without this the flow would start again every second. Stopping it before
  // the run holds even when Run throws, and drops a pending run when RunUpdate is called directly.
  start_delay_timer_->stop();
  // A version text without a number throws past the hide: the window stays open.
  updater_.Run();
  hide();
}

}  // namespace tremolynx
