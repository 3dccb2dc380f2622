#include "host/base/user_questions.h"

#include <QFileDialog>
#include <QMessageBox>

#include "host/base/error_log.h"

namespace tremolynx {

namespace {

const QString kProgramTitle = QStringLiteral("Tremolynx");
const QChar kEllipsis(0x2026);

}  // namespace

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
  QFileDialog dialog(&parent_, SaveTitle(site));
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

bool DialogQuestions::AskAccess(const QString& origin, bool /*sysex*/) {
  ErrorLog::Append(
      ("No one could be asked whether " + origin + " may use the MIDI devices; it is denied")
          .toStdString());
  return false;
}

}  // namespace tremolynx
