#pragma once

#include <QHostAddress>
#include <QString>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "midi/midi_file.h"

class QDeadlineTimer;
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
// on any redirect its caller does not allow (redirects are followed here, request by request, not
// by Qt). After each download the cache is cut back to MaxCacheFiles files and MaxCacheBytes
// bytes, oldest first, never removing the file just fetched.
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
  // The network address to connect to for a host; nothing refuses the host.
  using Route = std::function<std::optional<QHostAddress>(const QString& host)>;

  // Where a download may go. The rule's check vets the address first asked for and each
  // redirect's target. Without a route, each host is resolved by the system as it is connected
  // to; with one, the download connects to the address the route names and nowhere else, still
  // asking the server for the host the address names (and checking its certificate for it).
  class Rule {
   public:
    // Any check converts to a rule without a route.
    template <typename Check>
    Rule(Check check)  // NOLINT(google-explicit-constructor)
        requires(!std::same_as<std::remove_cvref_t<Check>, Rule> &&
                 std::is_invocable_r_v<bool, const Check&, const std::string&>)
        : check_(std::move(check)) {}
    Rule(std::function<bool(const std::string&)> check, Route route)
        : check_(std::move(check)), route_(std::move(route)) {}

    bool operator()(const std::string& address) const { return check_(address); }
    // The rule's route; empty when it has none.
    const Route& ConnectionRoute() const { return route_; }

   private:
    std::function<bool(const std::string&)> check_;
    Route route_;
  };

  explicit Downloader(QString cache_folder);
  Downloader(QString cache_folder, Limits limits);
  ~Downloader();

  // The user's cache folder for the program.
  static QString DefaultCacheFolder();

  // The local file to read, or nothing when the fetch failed. `allowed` vets each redirect's
  // target address (and routes the connections, when it has a route).
  std::optional<QString> Fetch(const std::string& address, const Rule& allowed,
                               const Progress& progress = {});

  // Downloads an http or https address to `path`, which is created or replaced only when the
  // whole answer has arrived; on failure it is left as it was.
  bool DownloadToFile(const std::string& address, const QString& path, const Rule& allowed,
                      const Progress& progress = {});
  // Downloads a small answer, of at most `max_bytes`, into memory.
  std::optional<QByteArray> DownloadBytes(const std::string& address, const Rule& allowed,
                                          qint64 max_bytes, const Progress& progress = {});

 private:
  // Streams the answer for `url` into `sink`, following the redirects `allowed` lets through;
  // false when any limit or the server fails it.
  bool Transfer(const QUrl& url, QIODevice& sink, const Rule& allowed, const Progress& progress,
                qint64 max_bytes);
  // One request of a transfer, with the time left of its overall limit: a redirect's target in
  // `redirect` and true, the answer streamed into `sink` and true, or false.
  bool TransferOnce(const QUrl& url, QIODevice& sink, const Rule& allowed, const Progress& progress,
                    qint64 max_bytes, const QDeadlineTimer& deadline,
                    std::optional<QUrl>& redirect);
  void TrimCache(const QString& keep) const;

  QString cache_folder_;
  Limits limits_;
  std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace tremolynx
