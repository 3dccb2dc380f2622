// The main window's MIDI file commands and playback reports.
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include "host/command_args.h"
#include "host/download_rule.h"
#include "host/error_log.h"
#include "host/form1.h"
#include "host/shockwave_flash.h"
#include "midi/midi_data.h"
#include "playback/midi_player.h"
#include "playback/track_outputs.h"
#include "ports/midi_output_port.h"

namespace tremolynx {

void TForm1::LoadMidiFileCommand(const std::string& args) {
  LoadMidiFile(args, false);
}

void TForm1::LoadAndPlayMidiFileCommand(const std::string& args) {
  LoadMidiFile(args, true);
}

// The outcome reaches the movie through "loaded": 0 on success, -1 when the download fails, -2
// when the rule refuses the address. A refusal returns before anything is touched, so a file that
// is playing plays on; a failed download comes after the teardown and leaves the outputs and the
// data inactive.
void TForm1::LoadMidiFile(const std::string& args, bool play, DownloadRule allowed) {
  // The movie's own load commands pass no rule and get the domain's; a relayed site's command
  // brings its own, which must not be replaced here.
  if (!allowed)
    allowed = [this](const std::string& address) { return IsDownloadAllowed(address, FDomain); };
  // Resolved before the check, so that the rule judges the very address that is fetched.
  const std::string address = ResolveMidiFileAddress(args, FBaseURL);
  if (!allowed(address)) {
    ShockwaveFlash1->SetVariable(QStringLiteral("loaded"), QStringLiteral("-2"));
    return;
  }
  MidiPlayer1->SetPlay(false);  // a playing file sends its stop report now
  // Taken down from the player towards the data it plays, and brought up again below in the
  // opposite order.
  TrackOutputs1->SetActive(false);
  MidiData1->SetActive(false);
  const std::optional<QString> local = FetchMidiFile(address, allowed);
  if (!local) {
    ShockwaveFlash1->SetVariable(QStringLiteral("loaded"), QStringLiteral("-1"));
    return;
  }
  MidiData1->SetFileName(local->toStdString());
  MidiData1->SetActive(true);  // a file that is no MIDI file raises here: logged, no "loaded"
  TrackOutputs1->SetActive(true);
  MidiPlayer1->SetPosition(0);
  if (play) MidiPlayer1->SetPlay(true);
  // Needs the new data active, and must come before "duration" is sent.
  ComputeDuration();
  if (play)
    Timer2->start();
  else
    Timer2->stop();
  ShockwaveFlash1->SetVariable(QStringLiteral("position"), QStringLiteral("0"));
  ShockwaveFlash1->SetVariable(QStringLiteral("duration"), QString::number(FDuration));
  ShockwaveFlash1->SetVariable(QStringLiteral("status"),
                               play ? QStringLiteral("1") : QStringLiteral("0"));
  ShockwaveFlash1->SetVariable(QStringLiteral("sender"), QStringLiteral("1"));
  // Set last, so that position, duration and status already describe the new file when the movie
  // sees it.
  ShockwaveFlash1->SetVariable(QStringLiteral("loaded"), QStringLiteral("0"));
}

std::optional<QString> TForm1::FetchMidiFile(const std::string& address,
                                             const DownloadRule& allowed) {
  FDownloading = true;
  const auto local = FDownloader.Fetch(address, allowed);
  FDownloading = false;
  // The download was part of this command: the watchdog counts from its end.
  FLastCommandTick = FTicks();
  return local;
}

// The largest event tick over all tracks: last events at 480 and 1920 give 1920, and a file
// without events gives 0.
void TForm1::ComputeDuration() {
  int32_t duration = 0;
  for (int32_t i = 0; i < MidiData1->TrackCount(); ++i) {
    const TMidiTrackStream& track = *MidiData1->Tracks(i);
    for (int32_t e = 0; e < track.EventCount(); ++e)
      duration = std::max(duration, track.EventAt(e)->Tick);
  }
  FDuration = duration;
}

// Sets no position, so playback goes on from where a pause or a seek left the player.
void TForm1::PlayMidiFileCommand(const std::string&) {
  TrackOutputs1->SetActive(true);
  MidiPlayer1->SetPlay(true);
  Timer2->start();
  ShockwaveFlash1->SetVariable(QStringLiteral("status"), QStringLiteral("1"));
}

void TForm1::PauseMidiFileCommand(const std::string&) {
  MidiPlayer1->SetPlay(false);
  TrackOutputs1->SetActive(false);
  MidiOutputPort1->SetActive(true);
  Timer2->stop();
}

void TForm1::SeekMidiFileCommand(const std::string& args) {
  MidiPlayer1->SetPosition(StrToInt(args));
}

void TForm1::StopMidiFileCommand(const std::string&) {
  StopFilePlayback();
}

void TForm1::StopFilePlayback() {
  MidiPlayer1->SetPosition(0);
  MidiPlayer1->SetPlay(false);
  // Rewound again because a playing file can move on between the first rewind and the stop.
  MidiPlayer1->SetPosition(0);
  TrackOutputs1->SetActive(false);
  MidiOutputPort1->SetActive(true);
  Timer2->stop();
}

void TForm1::Timer2Timer() {
  ShockwaveFlash1->SetVariable(QStringLiteral("position"),
                               QString::number(MidiPlayer1->Position()));
  ShockwaveFlash1->SetVariable(QStringLiteral("duration"), QString::number(FDuration));
  ShockwaveFlash1->SetVariable(QStringLiteral("sender"), QStringLiteral("1"));
}

// On this thread the report must run at once, not queued: LoadMidiFile stops the old file and may
// start the new one in the same call, and a late report would set "status" back to 0 and stop
// Timer2 for the new file.
void TForm1::MidiPlayer1Stop() {
  if (QThread::currentThread() == thread()) {
    StopReport();
    return;
  }
  // The timer thread, at the end of a file: the movie and the report timer belong to this
  // window's thread. A window destroyed meanwhile drops the call.
  QMetaObject::invokeMethod(
      this, [this] { TErrorLog::Guard([this] { StopReport(); }); }, Qt::QueuedConnection);
}

void TForm1::StopReport() {
  ShockwaveFlash1->SetVariable(QStringLiteral("status"), QStringLiteral("0"));
  ShockwaveFlash1->SetVariable(QStringLiteral("sender"), QStringLiteral("1"));
  Timer2->stop();
}

}  // namespace tremolynx
