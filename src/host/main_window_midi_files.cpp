// The main window's MIDI file commands and playback reports.
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include "host/command_args.h"
#include "host/download_rule.h"
#include "host/error_log.h"
#include "host/main_window.h"
#include "host/movie_bridge.h"
#include "midi/midi_file.h"
#include "playback/midi_player.h"
#include "playback/track_outputs.h"
#include "ports/midi_output_port.h"

namespace tremolynx {

void MainWindow::LoadMidiFileCommand(const std::string& args) {
  LoadMidiFile(args, false);
}

void MainWindow::LoadAndPlayMidiFileCommand(const std::string& args) {
  LoadMidiFile(args, true);
}

// Answers the movie through "loaded": -2 when the rule refuses the address, -1 when the fetch
// yields no file, 0 once the file is ready. An empty `allowed` falls back to the rule built on
// `domain_`; a relayed site command brings its own.
void MainWindow::LoadMidiFile(const std::string& args, bool play, DownloadRule allowed) {
  if (!allowed)
    allowed = [this](const std::string& address) { return IsDownloadAllowed(address, domain_); };
  // The rule judges the resolved address, the same one that is fetched. It runs before playback is
  // touched, so a refused load leaves a playing file undisturbed.
  const std::string address = ResolveMidiFileAddress(args, base_url_);
  if (!allowed(address)) {
    movie_bridge->SetVariable(QStringLiteral("loaded"), QStringLiteral("-2"));
    return;
  }
  file_player->SetPlay(false);  // a playing file sends its stop report now
  track_outputs->SetActive(false);
  midi_file->SetActive(false);
  // The rule goes along to the downloader. From here on a failure leaves the previous file stopped
  // and its outputs inactive.
  const std::optional<QString> local = FetchMidiFile(address, allowed);
  if (!local) {
    movie_bridge->SetVariable(QStringLiteral("loaded"), QStringLiteral("-1"));
    return;
  }
  midi_file->SetFileName(local->toStdString());
  midi_file->SetActive(true);  // a file that is no MIDI file raises here: logged, no "loaded"
  track_outputs->SetActive(true);
  file_player->SetPosition(0);
  if (play) file_player->SetPlay(true);
  ComputeDuration();
  if (play)
    playback_report_timer->start();
  else
    playback_report_timer->stop();
  // "loaded" goes out last, so a movie that reacts to it finds position, duration and status
  // already set for the new file.
  movie_bridge->SetVariable(QStringLiteral("position"), QStringLiteral("0"));
  movie_bridge->SetVariable(QStringLiteral("duration"), QString::number(duration_));
  movie_bridge->SetVariable(QStringLiteral("status"),
                            play ? QStringLiteral("1") : QStringLiteral("0"));
  movie_bridge->SetVariable(QStringLiteral("sender"), QStringLiteral("1"));
  movie_bridge->SetVariable(QStringLiteral("loaded"), QStringLiteral("0"));
}

std::optional<QString> MainWindow::FetchMidiFile(const std::string& address,
                                                 const DownloadRule& allowed) {
  // Raised only around the fetch, which is part of a command that may run long.
  downloading_ = true;
  const auto local = downloader_.Fetch(address, allowed);
  downloading_ = false;
  // The download was part of this command: the watchdog counts from its end.
  last_command_tick_ = ticks_();
  return local;
}

// The duration is the highest event tick in any track, in ticks and not milliseconds: tracks whose
// last events lie at 960 and 1440 give 1440. A file without events gives 0.
void MainWindow::ComputeDuration() {
  int32_t duration = 0;
  for (int32_t i = 0; i < midi_file->TrackCount(); ++i) {
    const MidiTrackStream& track = *midi_file->Tracks(i);
    for (int32_t e = 0; e < track.EventCount(); ++e)
      duration = std::max(duration, track.EventAt(e)->tick);
  }
  duration_ = duration;
}

// Sets no position, so playback goes on from where a pause or a seek left it.
void MainWindow::PlayMidiFileCommand(const std::string&) {
  track_outputs->SetActive(true);
  file_player->SetPlay(true);
  playback_report_timer->start();
  movie_bridge->SetVariable(QStringLiteral("status"), QStringLiteral("1"));
}

// Unlike StopFilePlayback, keeps the position for a later play command.
void MainWindow::PauseMidiFileCommand(const std::string&) {
  file_player->SetPlay(false);
  track_outputs->SetActive(false);
  output_port->SetActive(true);
  playback_report_timer->stop();
}

void MainWindow::SeekMidiFileCommand(const std::string& args) {
  file_player->SetPosition(ParseInteger(args));
}

void MainWindow::StopMidiFileCommand(const std::string&) {
  StopFilePlayback();
}

void MainWindow::StopFilePlayback() {
  file_player->SetPosition(0);
  file_player->SetPlay(false);
  // The player may still advance between the first rewind and the stop; this second one leaves it
  // at the start.
  file_player->SetPosition(0);
  track_outputs->SetActive(false);
  output_port->SetActive(true);
  playback_report_timer->stop();
}

void MainWindow::ReportPlaybackPosition() {
  movie_bridge->SetVariable(QStringLiteral("position"), QString::number(file_player->Position()));
  movie_bridge->SetVariable(QStringLiteral("duration"), QString::number(duration_));
  movie_bridge->SetVariable(QStringLiteral("sender"), QStringLiteral("1"));
}

// A stop made on the window's own thread reports at once, so in LoadMidiFile its status "0"
// precedes the new file's status.
void MainWindow::OnPlayerStop() {
  if (QThread::currentThread() == thread()) {
    StopReport();
    return;
  }
  // The timer thread, at the end of a file: the movie and the report timer belong to this
  // window's thread. A window destroyed meanwhile drops the call.
  QMetaObject::invokeMethod(
      this, [this] { ErrorLog::Guard([this] { StopReport(); }); }, Qt::QueuedConnection);
}

// Must run on the window's thread, which OnPlayerStop ensures, because a QTimer may be stopped
// only from its own thread.
void MainWindow::StopReport() {
  movie_bridge->SetVariable(QStringLiteral("status"), QStringLiteral("0"));
  movie_bridge->SetVariable(QStringLiteral("sender"), QStringLiteral("1"));
  playback_report_timer->stop();
}

}  // namespace tremolynx
