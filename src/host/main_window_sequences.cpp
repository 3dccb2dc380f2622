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
#include "host/main_window.h"
#include "host/movie_bridge.h"
#include "platform/tick_count.h"
#include "ports/midi_output_port.h"
#include "sequence/midi_sequence.h"
#include "sequence/midi_sequence_player.h"
#include "sequence/sequence_export.h"
#include "sequence/timed_note_scheduler.h"

namespace tremolynx {

void MainWindow::ReplaceSequence(std::shared_ptr<MidiSequence> sequence) {
  {
    std::lock_guard lock(host_lock_);
    sequence_.swap(sequence);
  }
  // `sequence` now holds the old one: a long recording is freed here, not under the lock that
  // the input callback waits for.
}

void MainWindow::RecordSequenceCommand(const std::string&) {
  auto sequence = std::make_shared<MidiSequence>();
  {
    std::lock_guard lock(host_lock_);
    record_start_tick_ = ticks_();
    recording_ = true;
    sequence_.swap(sequence);
  }
}

void MainWindow::StopRecordSequenceCommand(const std::string&) {
  std::shared_ptr<MidiSequence> sequence;
  {
    std::lock_guard lock(host_lock_);
    record_start_tick_ = 0;
    recording_ = false;
    sequence = sequence_;
  }
  // The text is made outside the host lock: the callback would wait for it on every message.
  movie_bridge->SetVariable(QStringLiteral("recordSequenceEnd"),
                            sequence ? QString::fromStdString(sequence->AsText()) : QString());
}

MidiSequencePlayer* MainWindow::RunningSequencePlayer() const {
  return sequence_player_ && !sequence_player_->Ended() ? sequence_player_.get() : nullptr;
}

void MainWindow::StopSequencePlayer(bool release_notes) {
  if (MidiSequencePlayer* player = RunningSequencePlayer()) {
    player->Stop();
    if (release_notes) output_port->AllNotesOff();
  }
  // Gives the stopped player time to finish the item at hand and post its end.
  platform::SleepMs(100);
  // Forgotten, not joined: a player busy on the port a little longer must not hold up this
  // thread. It is destroyed once it has ended (ReapSequencePlayers) or with the window.
  if (sequence_player_) stopped_players_.push_back(std::move(sequence_player_));
  ReapSequencePlayers();
}

void MainWindow::ReapSequencePlayers() {
  // Ended() is set after OnEnd has run, so destroying such a player joins a finished thread.
  std::erase_if(stopped_players_, [](const auto& player) { return player->Ended(); });
}

void MainWindow::PostSequenceReport(const char* name, const QString& value) {
  // The player's destructor joins its thread on this window's thread, so a report must never wait
  // for that thread: it is posted and the player goes on. A window destroyed meanwhile drops it.
  QMetaObject::invokeMethod(
      this,
      [this, name, value] {
        ErrorLog::Guard([&] {
          movie_bridge->SetVariable(QLatin1String(name), value);
          ReapSequencePlayers();
        });
      },
      Qt::QueuedConnection);
}

void MainWindow::PlaySequenceCommand(const std::string& args) {
  StopSequencePlayer();
  // An unreadable text raises here: logged, no player, the current sequence stays.
  std::shared_ptr<MidiSequence> sequence = MidiSequence::CreateFromText(args);
  ReplaceSequence(sequence);
  auto player = std::make_unique<MidiSequencePlayer>(sequence, *output_port, *notes_);
  player->on_event = [this](const std::string& event_number) {
    PostSequenceReport("seqEvent", QString::fromStdString(event_number));
  };
  player->on_end = [this] { PostSequenceReport("sequenceEnd", QStringLiteral("1")); };
  sequence_player_ = std::move(player);
  sequence_player_->Start();
}

void MainWindow::StopSequenceCommand(const std::string&) {
  StopSequencePlayer(true);
}

void MainWindow::SaveSequenceCommand(const std::string& args) {
  const ArgumentList fields = SplitArgs(args);
  const std::string& title = fields[0];
  // No comma, no text: an empty sequence, saved as a file with its title and no events.
  const std::string text = fields.size() > 1 ? fields[1] : std::string();
  StopSequencePlayer();
  // An unreadable text raises here: logged, the current sequence stays, no dialog.
  std::shared_ptr<MidiSequence> sequence = MidiSequence::CreateFromText(text);
  ReplaceSequence(sequence);

  show();
  raise();
  activateWindow();
  save_dialog_raise_timer->start();
  // Also when the file cannot be written and the error goes on to the log.
  struct Restore {
    MainWindow* window;
    ~Restore() {
      window->save_dialog_raise_timer->stop();
      window->hide();
    }
  } restore{this};
  if (const std::optional<QString> file_name = ask_save_file_name())
    SaveToMidiFile(*sequence, title, QFile::encodeName(*file_name).toStdString());
}

std::optional<QString> MainWindow::RunSaveDialog() {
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

void MainWindow::KeepSaveDialogInFront() {
  QWidget* front = QApplication::activeModalWidget();
  if (front == nullptr) front = this;
  front->raise();
  front->activateWindow();
}

}  // namespace tremolynx
