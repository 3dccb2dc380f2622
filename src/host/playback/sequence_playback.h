#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tremolynx {

class MidiOutputPort;
class MidiSequencePlayer;
class MovieBridge;
class Recorder;
class TimedNoteScheduler;
class UserQuestions;

// Sequences played back on their own threads, and saved as MIDI files under a name the user picks.
//
// Threads: user-interface thread. A player's reports come from its own thread and are posted to
// this one. No command waits for a player's thread: a stopped player ends on its own, and its
// "sequenceEnd" arrives as a posted report like the others.
class SequencePlayback : public QObject {
  Q_OBJECT

 public:
  // Everything given must outlive this.
  SequencePlayback(MovieBridge& bridge, MidiOutputPort& output_port, TimedNoteScheduler& notes,
                   Recorder& recorder, UserQuestions& questions, QObject* parent = nullptr);
  ~SequencePlayback() override;

  // "playSequence": stops the playing sequence and plays the text, which becomes the current one.
  void Play(const std::string& args);
  // "stopSequence": stops the playing sequence and releases the notes left sounding.
  void Stop();
  // "saveSequence": title and sequence text; asks for the file name and saves. `site` names the
  // web site that asks, if any, in the save dialog.
  void Save(const std::string& args, const std::optional<QString>& site = std::nullopt);
  // The sequence's part of "allNotesOff": tells a playing sequence to stop, without waiting.
  void TellToStop();
  // Stops the playing sequence, if any, and forgets it without waiting for its thread: nothing
  // it sends comes after this returns, and its end is reported once its thread gets there.
  void StopPlayer(bool release_notes = false);
  // For a page that must hear nothing of the one before: stops the playing sequence with its
  // notes, and what the players started so far still have to report is dropped.
  void ForgetPlayers();
  // Stops and joins every player ("Quit" and the program's end come after this).
  void Shutdown();

 private:
  // The player that is still running, or nullptr: one that has ended counts as none.
  MidiSequencePlayer* RunningPlayer() const;
  // Destroys the stopped players whose threads have ended; never waits for a thread.
  void ReapPlayers();
  // A player's report, numbered by the player's start.
  struct Report {
    uint64_t player;
    const char* name;
    QString value;
    bool end;
  };
  // On a player's thread: hands the report to this thread and returns at once.
  void PostReport(const Report& report);
  // Sends a player's report once every player started before it has reported its end, so that
  // the movie sees a stopped player's end before anything of the one that replaced it.
  void Deliver(Report report);
  void Send(const Report& report);

  MovieBridge& bridge_;
  MidiOutputPort& output_port_;
  TimedNoteScheduler& notes_;
  Recorder& recorder_;
  UserQuestions& questions_;
  // The player started last, possibly ended since (see RunningPlayer).
  std::unique_ptr<MidiSequencePlayer> player_;
  // Players told to stop and not yet ended: kept until their threads are done, so that stopping
  // one never makes this thread wait for it.
  std::vector<std::unique_ptr<MidiSequencePlayer>> stopped_players_;
  // Players started so far; the one whose reports go to the movie now (all before it have
  // ended); reports of later players, held until then, in arrival order.
  uint64_t players_started_ = 0;
  uint64_t reporting_player_ = 1;
  // Players up to this serial report to nobody.
  uint64_t silenced_through_ = 0;
  std::deque<Report> held_reports_;
};

}  // namespace tremolynx
