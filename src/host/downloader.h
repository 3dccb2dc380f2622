#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "midi/midi_data.h"

class QNetworkAccessManager;

namespace tremolynx {

// Fetches MIDI files for the movie: http and https addresses into the program's cache folder,
// local paths and file: addresses in place (only regular files; a FIFO or a device is refused
// without being opened in a way that could block). A download blocks its caller but keeps the
// event loop running (timers go on; the bridge holds further commands until the current one
// returns), so every limit below also bounds how long the movie's later commands wait.
//
// A download streams to a temporary file beside its final name, which it takes only on success;
// a failure leaves nothing behind. It gives up on a server that sends nothing for StallTimeoutMs,
// on one that takes longer than OverallTimeoutMs in all (however steadily it trickles), on an
// answer that announces or delivers more than MaxBytes, on more than MaxRedirects redirects and
// on any redirect its caller does not allow. After each download the cache is cut back to
// MaxCacheFiles files and MaxCacheBytes bytes, oldest first, never removing the file just fetched.
//
// Threads: user-interface thread only.
class TDownloader {
 public:
  struct Limits {
    int StallTimeoutMs = 8000;
    int OverallTimeoutMs = 30000;
    // A download is a MIDI file to read: no larger than the reader takes.
    qint64 MaxBytes = TMidiData::kMaxFileBytes;
    int MaxRedirects = 5;
    int MaxCacheFiles = 32;
    qint64 MaxCacheBytes = 256 * 1024 * 1024;
  };

  explicit TDownloader(QString cacheFolder);
  TDownloader(QString cacheFolder, Limits limits);
  ~TDownloader();

  // The user's cache folder for the program.
  static QString DefaultCacheFolder();

  // The local file to read, or nothing when the fetch failed. `allowed` vets each redirect's
  // target address.
  std::optional<QString> Fetch(const std::string& address,
                               const std::function<bool(const std::string&)>& allowed);

 private:
  std::optional<QString> Download(const QString& address,
                                  const std::function<bool(const std::string&)>& allowed);
  void TrimCache(const QString& keep) const;

  QString FCacheFolder;
  Limits FLimits;
  std::unique_ptr<QNetworkAccessManager> FNetwork;
};

}  // namespace tremolynx
