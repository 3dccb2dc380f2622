// The main window's sequence commands: recording from the MIDI input and saving a sequence as a
// MIDI file under a name the user picks.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTimer>

#include "host/command_args.h"
#include "host/form1.h"
#include "host/shockwave_flash.h"
#include "sequence/midi_sequence.h"
#include "sequence/sequence_export.h"

namespace tremolynx {

void TForm1::ReplaceSequence(std::shared_ptr<TMidiSequence> sequence) {
  {
    std::lock_guard lock(FHostLock);
    FSequence.swap(sequence);
  }
  // `sequence` now holds the old one: a long recording is freed here, not under the lock that
  // the input callback waits for.
}

void TForm1::RecordSequenceCommand(const std::string&) {
  auto sequence = std::make_shared<TMidiSequence>();
  {
    std::lock_guard lock(FHostLock);
    FRecordStartTick = FTicks();
    FRecording = true;
    FSequence.swap(sequence);
  }
}

void TForm1::StopRecordSequenceCommand(const std::string&) {
  std::shared_ptr<TMidiSequence> sequence;
  {
    std::lock_guard lock(FHostLock);
    FRecordStartTick = 0;
    FRecording = false;
    sequence = FSequence;
  }
  // The text is made outside the host lock: the callback would wait for it on every message.
  ShockwaveFlash1->SetVariable(QStringLiteral("recordSequenceEnd"),
                               sequence ? QString::fromStdString(sequence->AsText()) : QString());
}

void TForm1::SaveSequenceCommand(const std::string& args) {
  const TArgsArray fields = SplitArgs(args);
  const std::string& title = fields[0];
  // No comma, no text: an empty sequence, saved as a file with its title and no events.
  const std::string text = fields.size() > 1 ? fields[1] : std::string();
  StopSequencePlayer();
  // An unreadable text raises here: logged, the current sequence stays, no dialog.
  std::shared_ptr<TMidiSequence> sequence = TMidiSequence::CreateFromText(text);
  ReplaceSequence(sequence);

  show();
  raise();
  activateWindow();
  Timer4->start();
  // Also when the file cannot be written and the error goes on to the log.
  struct Restore {
    TForm1* Form;
    ~Restore() {
      Form->Timer4->stop();
      Form->hide();
    }
  } restore{this};
  if (const std::optional<QString> fileName = AskSaveFileName())
    SaveToMidiFile(*sequence, title, QFile::encodeName(*fileName).toStdString());
}

std::optional<QString> TForm1::SaveDialog1() {
  QFileDialog dialog(this, QStringLiteral("Tremolynx"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("Midi Files (*.mid)"));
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

void TForm1::Timer4Timer() {
  QWidget* front = QApplication::activeModalWidget();
  if (front == nullptr) front = this;
  front->raise();
  front->activateWindow();
}

}  // namespace tremolynx
