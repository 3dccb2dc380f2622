/*
 * Takes one MIDI file from an address to sound and tells the movie its state through bridge
 * variables. Load checks the address, quiets the old file, fetches the new one, then activates
 * file, tracks and player in turn; a timer repeats the position during play. The player's stop
 * callback enters through OnPlayerStop, on either thread, and ends those reports. Fetching runs an
 * event loop, so other calls can arrive in the middle of a load.
 */
#include "host/playback/file_playback.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "host/base/command_args.h"
#include "host/base/error_log.h"
#include "host/bridge/movie_bridge.h"
#include "host/bridge/movie_protocol.h"
#include "host/bridge/watchdog.h"
#include "host/devices/midi_components.h"
#include "host/downloads/download_rule.h"
#include "midi/midi_file.h"
#include "playback/midi_player.h"
#include "playback/track_outputs.h"
#include "ports/midi_output_port.h"

namespace tremolynx {

namespace {

QString Name(const char* name) {
  return QLatin1String(name);
}

}  // namespace

FilePlayback::FilePlayback(MidiComponents& components, MovieBridge& bridge, Watchdog& watchdog,
                           const QString& cache_folder, QObject* parent)
    : QObject(parent),
      components_(components),
      bridge_(bridge),
      watchdog_(watchdog),
      downloader_(cache_folder.isEmpty() ? Downloader::DefaultCacheFolder() : cache_folder),
      report_timer_(new QTimer(this)) {
  report_timer_->setInterval(kReportPeriodMs);
  connect(report_timer_, &QTimer::timeout, this,
          [this] { ErrorLog::Guard([this] { ReportPosition(); }); });
  components_.Player().on_stop = [this](MidiPlayer*) { OnPlayerStop(); };
}

// The player's end of file may still be handed over: the components go before this (~Program).
FilePlayback::~FilePlayback() = default;

void FilePlayback::Load(const std::string& args, const std::string& base_url,
                        const DownloadRule& allowed, bool play) {
  MidiPlayer& player = components_.Player();
  TrackOutputs& tracks = components_.Tracks();
  MidiFile& file = components_.File();
  const std::string address = ResolveMidiFileAddress(args, base_url);
  // Checked before anything is touched, so a refused address leaves the current file playing.
  // "loaded" answers -2 here, -1 for a failed download and 0 for success.
  if (!allowed(address)) {
    bridge_.SetVariable(Name(protocol::kLoaded), QStringLiteral("-2"));
    return;
  }
  player.SetPlay(false);  // a playing file sends its stop report now
  tracks.SetActive(false);
  file.SetActive(false);
  // Remembered before the fetch: if it is 3 here and an Unload makes it 4 meanwhile, the load ends
  // without touching the file or answering.
  const uint64_t unloads = unloads_;
  const std::optional<QString> local = Fetch(address, allowed);
  // The fetch runs an event loop, in which the page that asked may have lost the program.
  if (unloads != unloads_) return;
  if (!local) {
    bridge_.SetVariable(Name(protocol::kLoaded), QStringLiteral("-1"));
    return;
  }
  file.SetFileName(local->toStdString());
  file.SetActive(true);  // a file that is no MIDI file raises here: logged, no "loaded"
  tracks.SetActive(true);
  player.SetPosition(0);
  if (play) player.SetPlay(true);
  ComputeDuration();
  if (play)
    report_timer_->start();
  else
    report_timer_->stop();
  bridge_.SetVariable(Name(protocol::kPosition), QStringLiteral("0"));
  bridge_.SetVariable(Name(protocol::kDuration), QString::number(duration_));
  bridge_.SetVariable(Name(protocol::kStatus), play ? QStringLiteral("1") : QStringLiteral("0"));
  bridge_.SetVariable(Name(protocol::kSender), QStringLiteral("1"));
  // Goes last, so that position, duration and status have been sent before the movie learns that
  // the load succeeded.
  bridge_.SetVariable(Name(protocol::kLoaded), QStringLiteral("0"));
}

std::optional<QString> FilePlayback::Fetch(const std::string& address,
                                           const DownloadRule& allowed) {
  watchdog_.SetDownloading(true);
  const auto local = downloader_.Fetch(address, allowed);
  // The download was part of this command: the watchdog counts from its end.
  watchdog_.SetDownloading(false);
  return local;
}

// The length in ticks is the latest event of any track, not a sum: tracks ending at 960 and 1920
// give 1920, and a file without events gives 0.
void FilePlayback::ComputeDuration() {
  const MidiFile& file = components_.File();
  int32_t duration = 0;
  for (int32_t i = 0; i < file.TrackCount(); ++i) {
    const MidiTrackStream& track = *file.Tracks(i);
    for (int32_t e = 0; e < track.EventCount(); ++e)
      duration = std::max(duration, track.EventAt(e)->tick);
  }
  duration_ = duration;
}

void FilePlayback::Play() {
  components_.Tracks().SetActive(true);
  components_.Player().SetPlay(true);
  report_timer_->start();
  bridge_.SetVariable(Name(protocol::kStatus), QStringLiteral("1"));
}

// Unlike Stop, this keeps the position, so Play goes on from there. No status is sent here: a
// playing file's stop report does that.
void FilePlayback::Pause() {
  components_.Player().SetPlay(false);
  components_.Tracks().SetActive(false);
  components_.OutputPort().SetActive(true);
  report_timer_->stop();
}

void FilePlayback::Seek(const std::string& args) {
  components_.Player().SetPosition(ParseInteger(args));
}

void FilePlayback::Stop() {
  MidiPlayer& player = components_.Player();
  player.SetPosition(0);
  player.SetPlay(false);
  // Set again because the player, on its own timer thread, may have moved on between the first
  // reset and the end of play.
  player.SetPosition(0);
  components_.Tracks().SetActive(false);
  components_.OutputPort().SetActive(true);
  report_timer_->stop();
}

void FilePlayback::Unload() {
  // Counted before anything that could raise, so a load still fetching is cancelled in any case.
  ++unloads_;
  Stop();
  MidiFile& file = components_.File();
  file.SetActive(false);
  file.SetFileName({});
  duration_ = 0;
}

bool FilePlayback::Reporting() const {
  return report_timer_->isActive();
}

void FilePlayback::ReportPosition() {
  bridge_.SetVariable(Name(protocol::kPosition), QString::number(components_.Player().Position()));
  bridge_.SetVariable(Name(protocol::kDuration), QString::number(duration_));
  bridge_.SetVariable(Name(protocol::kSender), QStringLiteral("1"));
}

void FilePlayback::OnPlayerStop() {
  // A stop made on this thread is reported before SetPlay(false) returns. Load relies on this: the
  // old file's status 0 precedes the new file's 1, while a posted report could come later and stop
  // the newly started timer.
  if (QThread::currentThread() == thread()) {
    ReportStop();
    return;
  }
  // The timer thread, at the end of a file: the movie and the report timer belong to this
  // object's thread. One destroyed meanwhile drops the call.
  QMetaObject::invokeMethod(
      this, [this] { ErrorLog::Guard([this] { ReportStop(); }); }, Qt::QueuedConnection);
}

void FilePlayback::ReportStop() {
  bridge_.SetVariable(Name(protocol::kStatus), QStringLiteral("0"));
  bridge_.SetVariable(Name(protocol::kSender), QStringLiteral("1"));
  report_timer_->stop();
}

}  // namespace tremolynx
