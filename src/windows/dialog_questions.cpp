#include "windows/dialog_questions.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include "host/base/error_log.h"
#include "windows/access_question.h"

namespace tremolynx {

namespace {

const QString kProgramTitle = QStringLiteral("Tremolynx");
const QChar kEllipsis(0x2026);

}  // namespace

DialogQuestions::DialogQuestions(QWidget& window)
    : window_(window), raise_timer_(std::make_unique<QTimer>()) {
  raise_timer_->setInterval(kSaveDialogRaisePeriodMs);
  QObject::connect(raise_timer_.get(), &QTimer::timeout, raise_timer_.get(),
                   [this] { ErrorLog::Guard([this] { KeepSaveDialogInFront(); }); });
}

DialogQuestions::~DialogQuestions() = default;

QString DialogQuestions::AlertText(const QString& text) {
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), '\n');
  bool cut = false;
  if (shown.size() > kMaxAlertChars) {
    qsizetype end = kMaxAlertChars;
    // Never half a character: a surrogate pair stays whole or goes.
    if (shown.at(end - 1).isHighSurrogate()) --end;
    shown.truncate(end);
    cut = true;
  }
  qsizetype line_end = -1;
  for (qsizetype line = 0; line < kMaxAlertLines; ++line) {
    line_end = shown.indexOf(QLatin1Char('\n'), line_end + 1);
    if (line_end == -1) break;
  }
  if (line_end != -1) {
    // A last line break with nothing after it is no cut.
    cut = cut || !shown.mid(line_end).trimmed().isEmpty();
    shown.truncate(line_end);
  }
  return cut ? shown + kEllipsis : shown;
}

QString DialogQuestions::AlertTitle(const std::optional<QString>& site) {
  return site ? *site + QStringLiteral(" says:") : kProgramTitle;
}

QString DialogQuestions::SaveTitle(const std::optional<QString>& site) {
  return site ? *site + QStringLiteral(" wants to save a MIDI file") : kProgramTitle;
}

// Plain text always: a page's markup could show links that hand any address to the desktop, or
// look like a message of the program's own.
void DialogQuestions::Alert(const QString& text, const std::optional<QString>& site) {
  QMessageBox box(QMessageBox::NoIcon, AlertTitle(site), QString(), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.setText(AlertText(text));
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
}

std::optional<QString> DialogQuestions::AskSaveFileName(const std::optional<QString>& site) {
  window_.show();
  window_.raise();
  window_.activateWindow();
  raise_timer_->start();
  // However the dialog ends.
  struct Restore {
    DialogQuestions* questions;
    ~Restore() {
      questions->raise_timer_->stop();
      questions->window_.hide();
    }
  } restore{this};
  QFileDialog dialog(&window_, SaveTitle(site));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("Midi Files (*.mid)"));
  dialog.setDefaultSuffix(QStringLiteral("mid"));
  // Qt's own dialog, the same on every desktop and drivable by the tests. It asks before it
  // replaces a file that exists, under the same title.
  dialog.setOptions(QFileDialog::DontUseNativeDialog);
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
  dialog.selectFile(QString());
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
  return files.first();
}

bool DialogQuestions::AskAccess(const QString& origin, bool sysex) {
  return AccessQuestion::Ask(origin, sysex);
}

bool DialogQuestions::KeepingSaveDialogInFront() const {
  return raise_timer_->isActive();
}

void DialogQuestions::KeepSaveDialogInFront() {
  QWidget* front = QApplication::activeModalWidget();
  if (front == nullptr) front = &window_;
  front->raise();
  front->activateWindow();
}

}  // namespace tremolynx
