#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "host/downloads/download_rule.h"

namespace tremolynx {

class DebugSink;
class FilePlayback;
class InputRelay;
class MidiComponents;
class MovieBridge;
class Recorder;
class SequencePlayback;
class SiteAccess;
class UserQuestions;
class Watchdog;
class WebMidi;

// The movie's commands: the table of their names, each run by the role it belongs to, the echo to
// the debug window, the watchdog's sign of life, and the commands a granted site relays through
// the movie. Live play ("noteOn" ...) and the program's own settings ("setDomain", "setBaseURL")
// are handled here.
//
// Threads: user-interface thread only.
class MovieCommands : public QObject {
  Q_OBJECT

 public:
  // The roles the commands go to; each must outlive this.
  struct Roles {
    MovieBridge* bridge;
    MidiComponents* components;
    FilePlayback* file_playback;
    InputRelay* input_relay;
    Recorder* recorder;
    SequencePlayback* sequences;
    SiteAccess* site_access;
    Watchdog* watchdog;
    UserQuestions* questions;
    WebMidi* web_midi;
  };

  // `terminate` ends the program ("Quit").
  MovieCommands(Roles roles, std::function<void()> terminate, QObject* parent = nullptr);

  // Where the commands are echoed; none by default.
  void SetDebugSink(DebugSink* debug) { debug_ = debug; }
  // How the hosts of the files a site loads are resolved; the system's resolver by default.
  void SetHostResolver(HostResolver resolve_host) { resolve_host_ = std::move(resolve_host); }

  // The command channel's entry point: a command of the movie.
  void OnMovieCommand(const QString& command, const QString& args);
  // A command relayed for the site of `origin` (as the movie names it, unchecked).
  void OnRelayedMovieCommand(const QString& command, const QString& args, const QString& origin);
  // A command of a Web MIDI page's session: `origin` is the site it relays for (checked against
  // the grants), nothing for the program's own page. Only the Web MIDI commands run.
  void OnSessionCommand(quint64 session, const std::optional<QString>& origin,
                        const QString& command, const QString& args);
  // A command of a page that relays for `site` and has not been granted yet: only its
  // "requestAccess" is heard, answered to that page alone, which takes the program over once
  // granted and is closed otherwise.
  void OnCandidateCommand(quint64 candidate, const QString& site, const QString& command,
                          const QString& args);
  // A new page has the program, relaying for `site` or (nothing) the program's own: what the page
  // before it set or left sounding does not carry over, nor, for another origin, its file.
  void OnMovieConnected(const std::optional<QString>& site);
  // The user removed the site of `origin` (normalised) from the allowed sites: its Web MIDI pages
  // and, when it has the program, the movie are closed, and what they opened, scheduled, loaded
  // or left sounding ends with them.
  void OnSiteRemoved(const QString& origin);
  // Where the movie's own MIDI files may come from ("setDomain").
  const std::string& Domain() const { return domain_; }
  // The base address of MIDI files ("setBaseURL").
  const std::string& BaseUrl() const { return base_url_; }
  // "update" has run: the movie is unloaded and the program no longer takes "setDomain", "Quit".
  bool Updating() const { return updating_; }

 signals:
  // "about" and "config": the window is shown without waiting for it.
  void AboutRequested();
  void ConfigurationRequested();
  // "update", once the movie is unloaded: the updater is shown without waiting for it.
  void UpdateRequested();

 private:
  // What the movie set goes: its addresses, the input relay, the recording, the notes live play
  // left sounding. (Its Web MIDI ends with its connection.)
  void ForgetMovie();
  // Runs the command of the table named `command`, or else the Web MIDI command of the movie.
  void RunCommand(const QString& command, const std::string& args);
  void EchoCommand(const QString& line);
  // Writes the refusal of `command` (from `origin`, if any) to the error log.
  static void Refuse(const QString& command, const std::optional<QString>& origin,
                     const std::string& reason);

  // Commands, one handler each; `args` is the command's whole argument text.
  void SetDomain(const std::string& args);
  void RequestAccess(const std::string& args);
  void Quit(const std::string& args);
  void ShowDebug(const std::string& args);
  void About(const std::string& args);
  void Config(const std::string& args);
  void Alert(const std::string& args);
  void SetBaseUrl(const std::string& args);
  void AllNotesOff(const std::string& args);
  void NoteOn(const std::string& args);
  void NoteOff(const std::string& args);
  void ChangePatch(const std::string& args);
  void ChangeController(const std::string& args);
  void ChangePitchShift(const std::string& args);
  void Note(const std::string& args);
  void Update(const std::string& args);
  void LoadMidiFile(const std::string& args);
  void LoadAndPlayMidiFile(const std::string& args);
  void PlayMidiFile(const std::string& args);
  void PauseMidiFile(const std::string& args);
  void SeekMidiFile(const std::string& args);
  void StopMidiFile(const std::string& args);
  void StartDirectMidiInput(const std::string& args);
  void StopDirectMidiInput(const std::string& args);
  void DirectMidiInputLoopBack(const std::string& args);
  void RecordSequence(const std::string& args);
  void StopRecordSequence(const std::string& args);
  void SaveSequence(const std::string& args);
  void PlaySequence(const std::string& args);
  void StopSequence(const std::string& args);

  // A load within the movie's domain.
  void LoadFromDomain(const std::string& args, bool play);

  struct Command {
    const char* name;
    void (MovieCommands::*run)(const std::string& args);
  };
  static const Command kCommands[];
  // The command of the table named `name`; nullptr for none.
  static const Command* FindCommand(const QString& name);

  Roles roles_;
  std::function<void()> terminate_;
  DebugSink* debug_ = nullptr;
  bool updating_ = false;
  std::string domain_;
  std::string base_url_;
  HostResolver resolve_host_ = SystemHostResolver();
  // The site whose relayed command is running (normalised origin); nothing for the movie's own.
  std::optional<QString> running_site_;
  // The site the latest movie relays for, as its connection named it; nothing for the program's
  // own page.
  std::optional<QString> movie_site_;
};

}  // namespace tremolynx
