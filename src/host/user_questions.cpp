/*
 * Puts the program's questions to the user through modal Qt boxes and returns the answers as plain
 * values; the one about device access is answered with a logged refusal.
 */
#include "host/user_questions.h"

#include <QFileDialog>
#include <QMessageBox>

#include "host/error_log.h"

namespace tremolynx {

void DialogQuestions::Alert(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tremolynx"), text, QMessageBox::Ok);
  // The box is made without a parent, so this flag is what keeps it above the other windows.
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
}

// An existing file is returned without a warning, because the overwrite prompt is switched off.
std::optional<QString> DialogQuestions::AskSaveFileName() {
  QFileDialog dialog(&parent_, QStringLiteral("Tremolynx"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("Midi Files (*.mid)"));
  // Completes a name typed without a suffix: "song" comes back as "song.mid".
  dialog.setDefaultSuffix(QStringLiteral("mid"));
  // Qt's own dialog, the same on every desktop and drivable by the tests.
  dialog.setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
  dialog.selectFile(QString());
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
  return files.first();
}

bool DialogQuestions::AskAccess(const QString& origin) {
  ErrorLog::Append(
      ("No one could be asked whether " + origin + " may use the MIDI devices; it is denied")
          .toStdString());
  return false;
}

}  // namespace tremolynx
