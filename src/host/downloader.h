#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "midi/midi_file.h"

class QIODevice;
class QNetworkAccessManager;
class QUrl;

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
class Downloader {
 public:
  struct Limits {
    int stall_timeout_ms = 8000;
    int overall_timeout_ms = 30000;
    // A download is a MIDI file to read: no larger than the reader takes.
    qint64 max_bytes = MidiFile::kMaxFileBytes;
    int max_redirects = 5;
    int max_cache_files = 32;
    qint64 max_cache_bytes = 256 * 1024 * 1024;
  };

  // Bytes received so far and the whole answer's size (-1 while it is not known).
  using Progress = std::function<void(qint64 received, qint64 total)>;
  using RedirectRule = std::function<bool(const std::string&)>;

  explicit Downloader(QString cache_folder);
  Downloader(QString cache_folder, Limits limits);
  ~Downloader();

  // The user's cache folder for the program.
  static QString DefaultCacheFolder();

  // The local file to read, or nothing when the fetch failed. `allowed` vets each redirect's
  // target address.
  std::optional<QString> Fetch(const std::string& address, const RedirectRule& allowed,
                               const Progress& progress = {});

  // Downloads an http or https address to `path`, which is created or replaced only when the
  // whole answer has arrived; on failure it is left as it was.
  bool DownloadToFile(const std::string& address, const QString& path, const RedirectRule& allowed,
                      const Progress& progress = {});
  // Downloads a small answer, of at most `max_bytes`, into memory.
  std::optional<QByteArray> DownloadBytes(const std::string& address, const RedirectRule& allowed,
                                          qint64 max_bytes, const Progress& progress = {});

 private:
  // Streams the answer for `url` into `sink`; false when any limit or the server fails it.
  bool Transfer(const QUrl& url, QIODevice& sink, const RedirectRule& allowed,
                const Progress& progress, qint64 max_bytes);
  void TrimCache(const QString& keep) const;

  QString cache_folder_;
  Limits limits_;
  std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace tremolynx
