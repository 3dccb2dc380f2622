#include "host/playback/sequence_playback.h"

#include <QFile>
#include <QMetaObject>
#include <algorithm>

#include "host/base/command_args.h"
#include "host/base/error_log.h"
#include "host/base/user_questions.h"
#include "host/bridge/movie_bridge.h"
#include "host/bridge/movie_protocol.h"
#include "host/input/recorder.h"
#include "ports/midi_output_port.h"
#include "sequence/midi_sequence.h"
#include "sequence/midi_sequence_player.h"
#include "sequence/sequence_export.h"
#include "sequence/timed_note_scheduler.h"

namespace tremolynx {

SequencePlayback::SequencePlayback(MovieBridge& bridge, MidiOutputPort& output_port,
                                   TimedNoteScheduler& notes, Recorder& recorder,
                                   UserQuestions& questions, QObject* parent)
    : QObject(parent),
      bridge_(bridge),
      output_port_(output_port),
      notes_(notes),
      recorder_(recorder),
      questions_(questions) {
}

SequencePlayback::~SequencePlayback() {
  Shutdown();
}

void SequencePlayback::Shutdown() {
  // Each player's destructor stops and joins its thread (stopped, it ends within one item), and
  // its reports posted meanwhile are dropped with this object.
  player_.reset();
  stopped_players_.clear();
}

MidiSequencePlayer* SequencePlayback::RunningPlayer() const {
  return player_ && !player_->Ended() ? player_.get() : nullptr;
}

void SequencePlayback::TellToStop() {
  // Without waiting: the player ends on its own and reports its end.
  if (MidiSequencePlayer* player = RunningPlayer()) player->Stop();
}

void SequencePlayback::StopPlayer(bool release_notes) {
  if (MidiSequencePlayer* player = RunningPlayer()) {
    // Waits at most for an item being sent, never for the thread: after this the player sends
    // nothing, so the release below leaves nothing of it sounding.
    player->Stop();
    if (release_notes) output_port_.AllNotesOff();
  }
  // Forgotten, not joined: the player ends on its own within an item and posts its end. It is
  // destroyed once it has ended (ReapPlayers) or with this object.
  if (player_) stopped_players_.push_back(std::move(player_));
  ReapPlayers();
}

void SequencePlayback::ForgetPlayers() {
  StopPlayer(true);
  silenced_through_ = players_started_;
}

void SequencePlayback::ReapPlayers() {
  // Ended() is set after OnEnd has run, so destroying such a player joins a finished thread.
  std::erase_if(stopped_players_, [](const auto& player) { return player->Ended(); });
}

void SequencePlayback::PostReport(const Report& report) {
  // The player's destructor joins its thread on this object's thread, so a report must never wait
  // for that thread: it is posted and the player goes on. One destroyed meanwhile drops it.
  QMetaObject::invokeMethod(
      this, [this, report] { ErrorLog::Guard([&] { Deliver(report); }); }, Qt::QueuedConnection);
}

void SequencePlayback::Deliver(Report report) {
  // A stopped player's end may be posted after the first reports of the player that replaced it,
  // as nothing waits for it any more: every report waits here for its player's turn, and goes out
  // in arrival order within it. The turn moves on before the send, which may raise.
  held_reports_.push_back(std::move(report));
  for (auto held = held_reports_.begin(); held != held_reports_.end();) {
    if (held->player != reporting_player_) {
      ++held;
      continue;
    }
    const Report next = std::move(*held);
    held_reports_.erase(held);
    if (next.end) ++reporting_player_;
    if (next.player > silenced_through_)
      Send(next);
    else
      ReapPlayers();
    held = held_reports_.begin();
  }
}

void SequencePlayback::Send(const Report& report) {
  bridge_.SetVariable(QLatin1String(report.name), report.value);
  ReapPlayers();
}

void SequencePlayback::Play(const std::string& args) {
  StopPlayer();
  // An unreadable text raises here: logged, no player, the current sequence stays.
  std::shared_ptr<MidiSequence> sequence = MidiSequence::CreateFromText(args);
  recorder_.Replace(sequence);
  auto player = std::make_unique<MidiSequencePlayer>(sequence, output_port_, notes_);
  const uint64_t serial = players_started_ + 1;
  player->on_event = [this, serial](const std::string& event_number) {
    PostReport({serial, protocol::kSeqEvent, QString::fromStdString(event_number), false});
  };
  player->on_end = [this, serial] {
    PostReport({serial, protocol::kSequenceEnd, QStringLiteral("1"), true});
  };
  player_ = std::move(player);
  // Counted once its thread runs: only a started player reports its end.
  player_->Start();
  players_started_ = serial;
}

void SequencePlayback::Stop() {
  StopPlayer(true);
}

void SequencePlayback::Save(const std::string& args, const std::optional<QString>& site) {
  const ArgumentList fields = SplitArgs(args);
  const std::string& title = fields[0];
  // No comma, no text: an empty sequence, saved as a file with its title and no events.
  const std::string text = fields.size() > 1 ? fields[1] : std::string();
  StopPlayer();
  // An unreadable text raises here: logged, the current sequence stays, no dialog.
  std::shared_ptr<MidiSequence> sequence = MidiSequence::CreateFromText(text);
  recorder_.Replace(sequence);
  if (const std::optional<QString> file_name = questions_.AskSaveFileName(site))
    SaveToMidiFile(*sequence, title, QFile::encodeName(*file_name).toStdString());
}

}  // namespace tremolynx
