#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/downloads/downloader.h"

class QTimer;

namespace tremolynx {

class MidiComponents;
class MovieBridge;
class Watchdog;

// The MIDI file the movie loads and plays: fetching it, the transport (play, pause, seek, stop)
// and the position report every 500 ms while it plays.
//
// Threads: user-interface thread; the player's end of file arrives on its timer thread and is
// handed to this one.
class FilePlayback : public QObject {
  Q_OBJECT

 public:
  static constexpr int kReportPeriodMs = 500;
  // Where a MIDI file may be fetched from (the address first asked for, and each redirect), and
  // how it is connected to.
  using DownloadRule = Downloader::Rule;

  // Downloads go to `cache_folder`; the watchdog is told while one runs. Everything given must
  // outlive this.
  FilePlayback(MidiComponents& components, MovieBridge& bridge, Watchdog& watchdog,
               const QString& cache_folder, QObject* parent = nullptr);
  ~FilePlayback() override;

  // "loadMidiFile" and "loadAndPlayMidiFile": resolves `args` against `base_url` and, when
  // `allowed` lets the address through, fetches and loads the file (and plays it).
  void Load(const std::string& args, const std::string& base_url, const DownloadRule& allowed,
            bool play);
  // "playMidiFile".
  void Play();
  // "pauseMidiFile".
  void Pause();
  // "seekMidiFile": `args` is the tick.
  void Seek(const std::string& args);
  // "stopMidiFile", and the file's part of "allNotesOff": back to the start.
  void Stop();
  // Nothing loaded any more, as at start-up: a page of another origin has the program, or the
  // site whose page had it was removed. A playing file's stop is reported now, and a load still
  // fetching its file loads nothing.
  void Unload();
  // The position reports run (while the file plays).
  bool Reporting() const;

 private:
  // The local file to read, or nothing when the download failed.
  std::optional<QString> Fetch(const std::string& address, const DownloadRule& allowed);
  void ComputeDuration();
  void ReportPosition();
  // The player's on_stop: on the timer thread at the end of a file, handed to this thread.
  void OnPlayerStop();
  void ReportStop();

  MidiComponents& components_;
  MovieBridge& bridge_;
  Watchdog& watchdog_;
  Downloader downloader_;
  QTimer* report_timer_;
  int32_t duration_ = 0;
  // Counts the unloads, so that a load can tell one happened while it fetched.
  uint64_t unloads_ = 0;
};

}  // namespace tremolynx
