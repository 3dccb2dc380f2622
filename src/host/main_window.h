#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/downloader.h"
#include "host/input_relay_queue.h"
#include "host/origin_access.h"
#include "host/settings.h"

class QLabel;
class QProgressBar;
class QTimer;

namespace tremolynx {

class MidiFile;
class MidiInput;
class MidiSequence;
class MidiSequencePlayer;
class TimedNoteScheduler;
struct EventData;
class MidiPlayer;
class TrackOutputs;
namespace platform {
class TimerService;
}
class MidiOutputPort;
class MovieBridge;
class DebugWindow;

// The main window: a small splash (logo and progress bar) for about a second, then hidden while
// it hosts the movie and every MIDI component for the program's whole life. It dispatches the
// movie's commands, ends the program when the movie falls silent (the watchdog) and keeps the
// persisted settings. Commands the movie relays for a site embedding it run only once the user
// has granted that site access (originAccess), and never those that steer the program itself.
//
// Threads: user-interface thread, except OnInputMessage, which runs on the MIDI input callback
// thread: it reaches the movie only through relay_, and shares the latches (latch_lock_) and the
// recording state (host_lock_) under their locks. The sequence player's reports come from its own
// thread and are posted to this one (PostSequenceReport).
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    QString executable_path;  // the movie is found from it (MoviePath)
    quint16 bridge_port = 0;
    QString settings_path;  // empty: settings are neither read nor written
    // The clock of the watchdog and of command time stamps; the system tick count by default.
    std::function<uint32_t()> ticks;
    // The player's timer; the system's by default.
    platform::TimerService* timers = nullptr;
    // Where downloaded MIDI files go; the user's cache folder for the program by default.
    QString cache_folder;
  };

  // Creates the components, loads the settings and runs StartUp.
  explicit MainWindow(Options options, QWidget* parent = nullptr);
  ~MainWindow() override;

  void SetDebugWindow(DebugWindow* debug) { debug_ = debug; }
  // How "alert" shows its text; a modal message box by default.
  std::function<void(const QString& text)> show_alert;
  // How the program is ended; QCoreApplication::quit by default.
  std::function<void()> terminate;
  // How "saveSequence" asks for the file name; nothing when the user cancels. Qt's own save
  // dialog by default (RunSaveDialog).
  std::function<std::optional<QString>()> ask_save_file_name;
  // How "requestAccess" asks the user whether the site of `origin` (normalised) may use the MIDI
  // devices; true allows it. Runs like "alert": commands wait behind it. By default no one is
  // asked: the site is denied and that is logged.
  std::function<bool(const QString& origin)> ask_access;
  // The auxiliary windows live in the layer above this one and hook themselves in here: "about"
  // and "config" show them without waiting through ShowAbout and ShowConfiguration, and every MIDI
  // input message calls OnInputActivity (the configuration dialog's lamp) on this thread. Unset,
  // each does nothing.
  std::function<void()> show_about;
  std::function<void()> show_configuration;
  std::function<void()> on_input_activity;
  // Shows the updater window without waiting for it; "update" calls it once the movie is
  // unloaded. Nothing by default (the program sets it).
  std::function<void()> show_updater;

  // Components.
  MovieBridge* movie_bridge;
  std::unique_ptr<MidiOutputPort> output_port;
  std::unique_ptr<MidiInput> input;
  // Declared in this order so that the player goes first, then the routing, then the data.
  std::unique_ptr<MidiFile> midi_file;
  std::unique_ptr<TrackOutputs> track_outputs;
  std::unique_ptr<MidiPlayer> file_player;
  QLabel* logo;
  QProgressBar* splash_progress;
  QTimer* splash_timer;             // 10 ms splash
  QTimer* playback_report_timer;    // 500 ms playback report
  QTimer* controller_report_timer;  // 30 ms controller and pitch-bend report
  QTimer* save_dialog_raise_timer;  // 200 ms, keeps the save dialog in front while it is open
  QTimer* watchdog_timer;           // 15 s watchdog
  Settings settings;
  OriginAccess origin_access;

  // The command channel's entry point.
  void OnMovieCommand(const QString& command, const QString& args);
  // A command relayed for the site of `origin` (as the movie names it, unchecked).
  void OnRelayedMovieCommand(const QString& command, const QString& args, const QString& origin);
  void AdvanceSplash();
  void ReportPlaybackPosition();
  void ReportControllers();
  void KeepSaveDialogInFront();
  void CheckWatchdog();
  // input's OnInputMessage, on the input callback thread: relay, loopback, latches, recording.
  void OnInputMessage(const EventData& data);
  // The player's OnStop: on the timer thread at the end of a file, handed to this thread.
  void OnPlayerStop();
  void SaveSettings();
  // The output device the user chose: outputPort's device and the tracks' default device
  // both become `portId`, and the settings are saved. Raises "Unable to open port" when an active
  // port cannot open the device: the port then keeps the new number, inactive, the default device
  // stays as it was and nothing is saved yet.
  void ChooseOutputDevice(int32_t port_id);

  uint32_t last_command_tick_ = 0;
  bool updating_ = false;
  std::string domain_;
  std::string base_url_;
  // 0 no relay, 1 notes, 2 notes, controllers, program changes and pitch bends.
  std::atomic<uint8_t> direct_input_mode_{0};
  std::atomic<bool> loop_back_{false};
  // The latches: written by the input callback, reported and cleared by ReportControllers, both
  // under latch_lock_. A channel of 16 means nothing is pending.
  std::mutex latch_lock_;
  std::array<uint8_t, 128> controller_values_{};
  std::array<uint8_t, 128> controller_channels_{};
  uint8_t pitch_bend_value_ = 0;
  uint8_t pitch_bend_channel_ = 16;
  // The current sequence and the recording state, changed together under host_lock_; the input
  // callback holds it while it reads them and appends, so an item always goes to the sequence
  // that was current when its message arrived. Lock order: host_lock_, then the sequence's own.
  std::mutex host_lock_;
  std::shared_ptr<MidiSequence> sequence_;
  uint32_t record_start_tick_ = 0;
  // Recording is on. Kept apart from record_start_tick_, which may be 0 at a tick-count wrap.
  bool recording_ = false;
  int32_t duration_ = 0;

  static constexpr uint32_t kWatchdogSilenceMs = 10000;
  static constexpr int kWatchdogPeriodMs = 15000;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void StartUp();
  // Opens the output device; when the saved one cannot be opened (unplugged since the last run),
  // falls back to device 0 for this run. Failures are logged, never raised: start-up goes on.
  void OpenOutputDevice();
  void CloseOutputDevice();
  // Stops the running sequence player, if any, and forgets it without waiting for its thread;
  // `releaseNotes` ("stopSequence") also silences the port right after the stop. Always takes
  // 100 ms, so that a player gets to its end before the caller goes on.
  void StopSequencePlayer(bool release_notes = false);
  // The player that is still running, or nullptr: one that has ended counts as none.
  MidiSequencePlayer* RunningSequencePlayer() const;
  // Destroys the stopped players whose threads have ended; never waits for a thread.
  void ReapSequencePlayers();
  // On a player's thread: hands `name` = `value` to this thread and returns at once.
  void PostSequenceReport(const char* name, const QString& value);
  void StopFilePlayback();
  void ComputeDuration();
  void StopReport();
  // Runs the command of the table named `command`, if any.
  void RunCommand(const QString& command, const std::string& args);
  void EchoCommand(const QString& line);
  // Where a MIDI file may be fetched from (the address first asked for, and each redirect).
  using DownloadRule = std::function<bool(const std::string& address)>;
  // Fetches and loads a MIDI file for "loadMidiFile" and "loadAndPlayMidiFile", within the rule of
  // the domain unless another rule is given.
  void LoadMidiFile(const std::string& args, bool play, DownloadRule allowed = {});
  // The local file to read, or nothing when the download failed.
  std::optional<QString> FetchMidiFile(const std::string& address, const DownloadRule& allowed);

  // Commands, one handler each; `args` is the command's whole argument text.
  void SetDomainCommand(const std::string& args);
  void RequestAccessCommand(const std::string& args);
  void QuitCommand(const std::string& args);
  void ShowDebugCommand(const std::string& args);
  void AboutCommand(const std::string& args);
  void ConfigCommand(const std::string& args);
  void AlertCommand(const std::string& args);
  void SetBaseURLCommand(const std::string& args);
  void AllNotesOffCommand(const std::string& args);
  void NoteOnCommand(const std::string& args);
  void NoteOffCommand(const std::string& args);
  void ChangePatchCommand(const std::string& args);
  void ChangeControllerCommand(const std::string& args);
  void ChangePitchShiftCommand(const std::string& args);
  void NoteCommand(const std::string& args);
  void UpdateCommand(const std::string& args);
  void LoadMidiFileCommand(const std::string& args);
  void LoadAndPlayMidiFileCommand(const std::string& args);
  void PlayMidiFileCommand(const std::string& args);
  void PauseMidiFileCommand(const std::string& args);
  void SeekMidiFileCommand(const std::string& args);
  void StopMidiFileCommand(const std::string& args);
  void StartDirectMidiInputCommand(const std::string& args);
  void StopDirectMidiInputCommand(const std::string& args);
  void DirectMidiInputLoopBackCommand(const std::string& args);
  void RecordSequenceCommand(const std::string& args);
  void StopRecordSequenceCommand(const std::string& args);
  void SaveSequenceCommand(const std::string& args);
  void PlaySequenceCommand(const std::string& args);
  void StopSequenceCommand(const std::string& args);

  // The save dialog of "saveSequence": Qt's own, so that it behaves the same everywhere.
  std::optional<QString> RunSaveDialog();
  // Makes `sequence` the current one; the old one is released outside the lock.
  void ReplaceSequence(std::shared_ptr<MidiSequence> sequence);
  // Sets the relay variables of one input message; on this thread, from relay_.
  void RelayInput(const RelayedInput& message);
  // On the input callback thread: has OnInputActivity run on this thread, without waiting.
  void PostInputActivity();

  struct Command {
    const char* name;
    void (MainWindow::*run)(const std::string& args);  // nullptr: nothing to do yet
  };
  static const Command kCommands[];

  // The saved output device that could not be opened at start-up, while device 0 stands in for it:
  // the settings keep naming it, so it is used again once it is back.
  std::optional<int32_t> unavailable_output_port_id_;
  Options options_;
  Downloader downloader_;
  bool downloading_ = false;
  DebugWindow* debug_ = nullptr;
  std::function<uint32_t()> ticks_;
  InputRelayQueue relay_;
  // A hand-off of input activity is queued and has not run yet: a burst of input posts one, not
  // one per message.
  std::atomic<bool> input_activity_posted_{false};
  // Timed notes of "note" and of the sequence players; uses outputPort, so it is shut down
  // before the port goes (~MainWindow).
  std::unique_ptr<TimedNoteScheduler> notes_;
  // The player started last, possibly ended since (see RunningSequencePlayer).
  std::unique_ptr<MidiSequencePlayer> sequence_player_;
  // Players told to stop and not yet ended: kept until their threads are done, so that stopping
  // one never makes this thread wait for it.
  std::vector<std::unique_ptr<MidiSequencePlayer>> stopped_players_;
};

}  // namespace tremolynx
