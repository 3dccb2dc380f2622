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

void MainWindow::LoadMidiFile(const std::string& args, bool play, DownloadRule allowed) {
  if (!allowed)
    allowed = [this](const std::string& address) { return IsDownloadAllowed(address, domain_); };
  const std::string address = ResolveMidiFileAddress(args, base_url_);
  if (!allowed(address)) {
    movieBridge->SetVariable(QStringLiteral("loaded"), QStringLiteral("-2"));
    return;
  }
  player->SetPlay(false);  // a playing file sends its stop report now
  trackOutputs->SetActive(false);
  midiFile->SetActive(false);
  const std::optional<QString> local = FetchMidiFile(address, allowed);
  if (!local) {
    movieBridge->SetVariable(QStringLiteral("loaded"), QStringLiteral("-1"));
    return;
  }
  midiFile->SetFileName(local->toStdString());
  midiFile->SetActive(true);  // a file that is no MIDI file raises here: logged, no "loaded"
  trackOutputs->SetActive(true);
  player->SetPosition(0);
  if (play) player->SetPlay(true);
  ComputeDuration();
  if (play)
    playbackReportTimer->start();
  else
    playbackReportTimer->stop();
  movieBridge->SetVariable(QStringLiteral("position"), QStringLiteral("0"));
  movieBridge->SetVariable(QStringLiteral("duration"), QString::number(duration_));
  movieBridge->SetVariable(QStringLiteral("status"),
                               play ? QStringLiteral("1") : QStringLiteral("0"));
  movieBridge->SetVariable(QStringLiteral("sender"), QStringLiteral("1"));
  movieBridge->SetVariable(QStringLiteral("loaded"), QStringLiteral("0"));
}

std::optional<QString> MainWindow::FetchMidiFile(const std::string& address,
                                             const DownloadRule& allowed) {
  downloading_ = true;
  const auto local = downloader_.Fetch(address, allowed);
  downloading_ = false;
  // The download was part of this command: the watchdog counts from its end.
  last_command_tick_ = ticks_();
  return local;
}

void MainWindow::ComputeDuration() {
  int32_t duration = 0;
  for (int32_t i = 0; i < midiFile->TrackCount(); ++i) {
    const MidiTrackStream& track = *midiFile->Tracks(i);
    for (int32_t e = 0; e < track.EventCount(); ++e)
      duration = std::max(duration, track.EventAt(e)->Tick);
  }
  duration_ = duration;
}

void MainWindow::PlayMidiFileCommand(const std::string&) {
  trackOutputs->SetActive(true);
  player->SetPlay(true);
  playbackReportTimer->start();
  movieBridge->SetVariable(QStringLiteral("status"), QStringLiteral("1"));
}

void MainWindow::PauseMidiFileCommand(const std::string&) {
  player->SetPlay(false);
  trackOutputs->SetActive(false);
  outputPort->SetActive(true);
  playbackReportTimer->stop();
}

void MainWindow::SeekMidiFileCommand(const std::string& args) {
  player->SetPosition(ParseInteger(args));
}

void MainWindow::StopMidiFileCommand(const std::string&) {
  StopFilePlayback();
}

void MainWindow::StopFilePlayback() {
  player->SetPosition(0);
  player->SetPlay(false);
  player->SetPosition(0);
  trackOutputs->SetActive(false);
  outputPort->SetActive(true);
  playbackReportTimer->stop();
}

void MainWindow::ReportPlaybackPosition() {
  movieBridge->SetVariable(QStringLiteral("position"),
                               QString::number(player->Position()));
  movieBridge->SetVariable(QStringLiteral("duration"), QString::number(duration_));
  movieBridge->SetVariable(QStringLiteral("sender"), QStringLiteral("1"));
}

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

void MainWindow::StopReport() {
  movieBridge->SetVariable(QStringLiteral("status"), QStringLiteral("0"));
  movieBridge->SetVariable(QStringLiteral("sender"), QStringLiteral("1"));
  playbackReportTimer->stop();
}

}  // namespace tremolynx
