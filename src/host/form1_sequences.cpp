// The main window's sequence commands: recording from the MIDI input, playing a sequence back
// on its own thread and saving a sequence as a MIDI file under a name the user picks.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>

#include "host/command_args.h"
#include "host/error_log.h"
#include "host/form1.h"
#include "host/shockwave_flash.h"
#include "platform/tick_count.h"
#include "ports/midi_output_port.h"
#include "sequence/midi_sequence.h"
#include "sequence/midi_sequence_player.h"
#include "sequence/sequence_export.h"
#include "sequence/timed_note_scheduler.h"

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

TMidiSequencePlayer* TForm1::RunningSequencePlayer() const {
  return FSequencePlayer && !FSequencePlayer->Ended() ? FSequencePlayer.get() : nullptr;
}

void TForm1::StopSequencePlayer(bool releaseNotes) {
  if (TMidiSequencePlayer* player = RunningSequencePlayer()) {
    player->Stop();
    if (releaseNotes) MidiOutputPort1->AllNotesOff();
  }
  // Gives the stopped player time to finish the item at hand and post its end.
  platform::SleepMs(100);
  // Forgotten, not joined: a player busy on the port a little longer must not hold up this
  // thread. It is destroyed once it has ended (ReapSequencePlayers) or with the window.
  if (FSequencePlayer) FStoppedPlayers.push_back(std::move(FSequencePlayer));
  ReapSequencePlayers();
}

void TForm1::ReapSequencePlayers() {
  // Ended() is set after OnEnd has run, so destroying such a player joins a finished thread.
  std::erase_if(FStoppedPlayers, [](const auto& player) { return player->Ended(); });
}

void TForm1::PostSequenceReport(const char* name, const QString& value) {
  // The player's destructor joins its thread on this window's thread, so a report must never wait
  // for that thread: it is posted and the player goes on. A window destroyed meanwhile drops it.
  QMetaObject::invokeMethod(
      this,
      [this, name, value] {
        TErrorLog::Guard([&] {
          ShockwaveFlash1->SetVariable(QLatin1String(name), value);
          ReapSequencePlayers();
        });
      },
      Qt::QueuedConnection);
}

void TForm1::PlaySequenceCommand(const std::string& args) {
  StopSequencePlayer();
  // An unreadable text raises here: logged, no player, the current sequence stays.
  std::shared_ptr<TMidiSequence> sequence = TMidiSequence::CreateFromText(args);
  ReplaceSequence(sequence);
  auto player = std::make_unique<TMidiSequencePlayer>(sequence, *MidiOutputPort1, *FNotes);
  player->OnEvent = [this](const std::string& eventNumber) {
    PostSequenceReport("seqEvent", QString::fromStdString(eventNumber));
  };
  player->OnEnd = [this] { PostSequenceReport("sequenceEnd", QStringLiteral("1")); };
  FSequencePlayer = std::move(player);
  FSequencePlayer->Start();
}

void TForm1::StopSequenceCommand(const std::string&) {
  StopSequencePlayer(true);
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
