#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QNetworkAccessManager;

namespace tremolynx {

// Fetches MIDI files for the movie: http and https addresses into the program's cache folder,
// local paths and file: addresses in place. A download blocks its caller but keeps the event loop
// running (timers go on; the bridge holds further commands until the current one returns). It
// gives up on a server that sends nothing for StallTimeoutMs, on more than MaxBytes, on more than
// MaxRedirects redirects and on any redirect its caller does not allow.
//
// Threads: user-interface thread only.
class TDownloader {
 public:
  struct Limits {
    int StallTimeoutMs = 8000;
    qint64 MaxBytes = 64 * 1024 * 1024;
    int MaxRedirects = 5;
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

  QString FCacheFolder;
  Limits FLimits;
  std::unique_ptr<QNetworkAccessManager> FNetwork;
};

}  // namespace tremolynx
