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

class TMidiData;
class TMidiInput;
class TMidiSequence;
class TMidiSequencePlayer;
class TTimedNoteScheduler;
struct TEventData;
class TMidiPlayer;
class TTrackOutputs;
namespace platform {
class TimerService;
}
class TMidiOutputPort;
class TShockwaveFlash;
class Tdebug;

// The main window: a small splash (logo and progress bar) for about a second, then hidden while
// it hosts the movie and every MIDI component for the program's whole life. It dispatches the
// movie's commands, ends the program when the movie falls silent (the watchdog) and keeps the
// persisted settings. Commands the movie relays for a site embedding it run only once the user
// has granted that site access (OriginAccess), and never those that steer the program itself.
//
// Threads: user-interface thread, except MidiInput1StepData, which runs on the MIDI input callback
// thread: it reaches the movie only through FRelay, and shares the latches (FLatchLock) and the
// recording state (FHostLock) under their locks. The sequence player's reports come from its own
// thread and are posted to this one (PostSequenceReport).
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    QString ExecutablePath;  // the movie is found from it (MoviePath)
    quint16 BridgePort = 0;
    QString SettingsPath;  // empty: settings are neither read nor written
    // The clock of the watchdog and of command time stamps; the system tick count by default.
    std::function<uint32_t()> Ticks;
    // The player's timer; the system's by default.
    platform::TimerService* Timers = nullptr;
    // Where downloaded MIDI files go; the user's cache folder for the program by default.
    QString CacheFolder;
  };

  // Creates the components, loads the settings and runs FormCreate.
  explicit TForm1(Options options, QWidget* parent = nullptr);
  ~TForm1() override;

  void SetDebugWindow(Tdebug* debug) { FDebug = debug; }
  // How "alert" shows its text; a modal message box by default.
  std::function<void(const QString& text)> ShowAlert;
  // How the program is ended; QCoreApplication::quit by default.
  std::function<void()> Terminate;
  // How "saveSequence" asks for the file name; nothing when the user cancels. Qt's own save
  // dialog by default (SaveDialog1).
  std::function<std::optional<QString>()> AskSaveFileName;
  // How "requestAccess" asks the user whether the site of `origin` (normalised) may use the MIDI
  // devices; true allows it. Runs like "alert": commands wait behind it. By default no one is
  // asked: the site is denied and that is logged.
  std::function<bool(const QString& origin)> AskAccess;
  // The auxiliary windows live in the layer above this one and hook themselves in here: "about"
  // and "config" show them without waiting through ShowAbout and ShowConfiguration, and every MIDI
  // input message calls OnInputActivity (the configuration dialog's lamp) on this thread. Unset,
  // each does nothing.
  std::function<void()> ShowAbout;
  std::function<void()> ShowConfiguration;
  std::function<void()> OnInputActivity;
  // Shows the updater window without waiting for it; "update" calls it once the movie is
  // unloaded. Nothing by default (the program sets it).
  std::function<void()> ShowUpdater;

  // Components.
  TShockwaveFlash* ShockwaveFlash1;
  std::unique_ptr<TMidiOutputPort> MidiOutputPort1;
  std::unique_ptr<TMidiInput> MidiInput1;
  // Declared in this order so that the player goes first, then the routing, then the data.
  std::unique_ptr<TMidiData> MidiData1;
  std::unique_ptr<TTrackOutputs> TrackOutputs1;
  std::unique_ptr<TMidiPlayer> MidiPlayer1;
  QLabel* Image1;
  QProgressBar* ProgressBar1;
  QTimer* Timer1;  // 10 ms splash
  QTimer* Timer2;  // 500 ms playback report
  QTimer* Timer3;  // 30 ms controller and pitch-bend report
  QTimer* Timer4;  // 200 ms, keeps the save dialog in front while it is open
  QTimer* Timer5;  // 15 s watchdog
  TSettings Settings;
  TOriginAccess OriginAccess;

  // The command channel's entry point.
  void ShockwaveFlash1FSCommand(const QString& command, const QString& args);
  // A command relayed for the site of `origin` (as the movie names it, unchecked).
  void ShockwaveFlash1RelayedFSCommand(const QString& command, const QString& args,
                                       const QString& origin);
  void Timer1Timer();
  void Timer2Timer();
  void Timer3Timer();
  void Timer4Timer();
  void Timer5Timer();
  // MidiInput1's OnStepData, on the input callback thread: relay, loopback, latches, recording.
  void MidiInput1StepData(const TEventData& data);
  // The player's OnStop: on the timer thread at the end of a file, handed to this thread.
  void MidiPlayer1Stop();
  void SaveSettings();
  // The output device the user chose: MidiOutputPort1's device and the tracks' default device
  // both become `portId`, and the settings are saved. Raises "Unable to open port" when an active
  // port cannot open the device: the port then keeps the new number, inactive, the default device
  // stays as it was and nothing is saved yet.
  void ChooseOutputDevice(int32_t portId);

  uint32_t FLastCommandTick = 0;
  bool FUpdating = false;
  std::string FDomain;
  std::string FBaseURL;
  // 0 no relay, 1 notes, 2 notes, controllers, program changes and pitch bends.
  std::atomic<uint8_t> FDirectInputMode{0};
  std::atomic<bool> FLoopBack{false};
  // The latches: written by the input callback, reported and cleared by Timer3Timer, both under
  // FLatchLock. A channel of 16 means nothing is pending.
  std::mutex FLatchLock;
  std::array<uint8_t, 128> FControllerValues{};
  std::array<uint8_t, 128> FControllerChannels{};
  uint8_t FPitchBendValue = 0;
  uint8_t FPitchBendChannel = 16;
  // The current sequence and the recording state, changed together under FHostLock; the input
  // callback holds it while it reads them and appends, so an item always goes to the sequence
  // that was current when its message arrived. Lock order: FHostLock, then the sequence's own.
  std::mutex FHostLock;
  std::shared_ptr<TMidiSequence> FSequence;
  uint32_t FRecordStartTick = 0;
  // Recording is on. Kept apart from FRecordStartTick, which may be 0 at a tick-count wrap.
  bool FRecording = false;
  int32_t FDuration = 0;

  static constexpr uint32_t kWatchdogSilenceMs = 10000;
  static constexpr int kWatchdogPeriodMs = 15000;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  // Opens the output device; when the saved one cannot be opened (unplugged since the last run),
  // falls back to device 0 for this run. Failures are logged, never raised: start-up goes on.
  void OpenOutputDevice();
  void FormClose();
  // Stops the running sequence player, if any, and forgets it without waiting for its thread;
  // `releaseNotes` ("stopSequence") also silences the port right after the stop. Always takes
  // 100 ms, so that a player gets to its end before the caller goes on.
  void StopSequencePlayer(bool releaseNotes = false);
  // The player that is still running, or nullptr: one that has ended counts as none.
  TMidiSequencePlayer* RunningSequencePlayer() const;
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
  std::optional<QString> SaveDialog1();
  // Makes `sequence` the current one; the old one is released outside the lock.
  void ReplaceSequence(std::shared_ptr<TMidiSequence> sequence);
  // Sets the relay variables of one input message; on this thread, from FRelay.
  void RelayInput(const TRelayedInput& message);
  // On the input callback thread: has OnInputActivity run on this thread, without waiting.
  void PostInputActivity();

  struct Command {
    const char* Name;
    void (TForm1::*Run)(const std::string& args);  // nullptr: nothing to do yet
  };
  static const Command kCommands[];

  // The saved output device that could not be opened at start-up, while device 0 stands in for it:
  // the settings keep naming it, so it is used again once it is back.
  std::optional<int32_t> FUnavailableOutputPortId;
  Options FOptions;
  TDownloader FDownloader;
  bool FDownloading = false;
  Tdebug* FDebug = nullptr;
  std::function<uint32_t()> FTicks;
  TInputRelayQueue FRelay;
  // A hand-off of input activity is queued and has not run yet: a burst of input posts one, not
  // one per message.
  std::atomic<bool> FInputActivityPosted{false};
  // Timed notes of "note" and of the sequence players; uses MidiOutputPort1, so it is shut down
  // before the port goes (~TForm1).
  std::unique_ptr<TTimedNoteScheduler> FNotes;
  // The player started last, possibly ended since (see RunningSequencePlayer).
  std::unique_ptr<TMidiSequencePlayer> FSequencePlayer;
  // Players told to stop and not yet ended: kept until their threads are done, so that stopping
  // one never makes this thread wait for it.
  std::vector<std::unique_ptr<TMidiSequencePlayer>> FStoppedPlayers;
};

}  // namespace tremolynx
