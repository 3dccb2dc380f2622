#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "host/update/updater.h"

class QFrame;
class QLabel;
class QProgressBar;
class QTimer;

namespace tremolynx {

// The updater window: shown by the movie's "update" command, it runs the update flow (Updater) a
// second after it shows and shows it: the logo, a status line, the progress of each download, and
// the flow's questions and notices as message boxes. The window hides when the flow is over, and
// stays open when the flow ends in an error, which goes to the log.
//
// Threads: user-interface thread only.
class UpdaterWindow : public QDialog {
  Q_OBJECT

 public:
  using Options = Updater::Options;

  // How long after showing the flow starts: the window is drawn first.
  static constexpr int kStartDelayMs = 1000;

  explicit UpdaterWindow(Options options, QWidget* parent = nullptr);
  ~UpdaterWindow() override;

  // The same as Updater's, for the callers that know only the window.
  static std::string PublicKeyFromEnvironment() { return Updater::PublicKeyFromEnvironment(); }

  // The flow this window shows; its questions go to message boxes over the window, with the
  // caption "Upgrade", until somebody sets another handler.
  Updater& Flow() { return updater_; }

  // Runs the flow a kStartDelayMs from now, as a showing does.
  void ScheduleUpdate();
  // Takes back a scheduled run, so the window only shows.
  void CancelScheduledUpdate();
  bool UpdateScheduled() const;
  // The update flow, once; the window hides when it is over.
  void RunUpdate();
  // A download's progress: the bar's maximum, then its position.
  void ShowProgress(qint64 progress, qint64 progress_max);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  Updater updater_;
  QLabel* logo_;
  QLabel* status_label_;
  QFrame* divider_;
  QProgressBar* progress_bar_;
  QTimer* start_delay_timer_;
};

}  // namespace tremolynx
