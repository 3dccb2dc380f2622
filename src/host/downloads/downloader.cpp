#include "host/downloads/downloader.h"

#include <fcntl.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "host/base/regular_file.h"

namespace tremolynx {

namespace {

bool IsWebAddress(const std::string& address) {
  return address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
}

// A name of our own for the cached copy: unique per address, and ending in the address's own
// file name, whose extension decides how the file is read (".rmi" is a RIFF file).
QString CacheName(const QUrl& url) {
  const QByteArray hash =
      QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha1).toHex();
  QString name = url.fileName();
  name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
  return QString::fromLatin1(hash.left(16)) + '-' + name.right(64);
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What Qt may hold of an answer before we take it, and the most we take at once.
constexpr qint64 kReadBufferBytes = 256 * 1024;

}  // namespace

Downloader::Downloader(QString cache_folder) : Downloader(std::move(cache_folder), Limits()) {
}

Downloader::Downloader(QString cache_folder, Limits limits)
    : cache_folder_(std::move(cache_folder)), limits_(limits) {
}

Downloader::~Downloader() = default;

QString Downloader::DefaultCacheFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
         QStringLiteral("/Tremolynx");
}

std::optional<QString> Downloader::Fetch(const std::string& address, const Rule& allowed,
                                         const Progress& progress) {
  if (IsWebAddress(address)) {
    std::optional<QString> local;
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    const QString path = cache_folder_ + '/' + CacheName(url);
    if (url.isValid() && QDir().mkpath(cache_folder_) &&
        DownloadToFile(address, path, allowed, progress))
      local = path;
    TrimCache(local.value_or(QString()));
    return local;
  }
  // A local file, read in place: only the domain "localhost" lets such an address through.
  QString path = QString::fromStdString(address);
  if (path.startsWith(QLatin1String("file:"))) path = QUrl(path).toLocalFile();
  RegularFile file;
  if (path.isEmpty() || !file.Open(path, O_RDONLY)) return std::nullopt;
  return QFileInfo(path).absoluteFilePath();
}

bool Downloader::DownloadToFile(const std::string& address, const QString& path,
                                const Rule& allowed, const Progress& progress) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!IsWebAddress(address) || !url.isValid()) return false;
  // Removed by its destructor unless committed: a failure leaves no temporary file behind.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  return Transfer(url, file, allowed, progress, limits_.max_bytes) && file.commit();
}

std::optional<QByteArray> Downloader::DownloadBytes(const std::string& address, const Rule& allowed,
                                                    qint64 max_bytes, const Progress& progress) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!IsWebAddress(address) || !url.isValid()) return std::nullopt;
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  if (!Transfer(url, buffer, allowed, progress, std::min(max_bytes, limits_.max_bytes)))
    return std::nullopt;
  return buffer.data();
}

bool Downloader::Transfer(const QUrl& url, QIODevice& sink, const Rule& allowed,
                          const Progress& progress, qint64 max_bytes) {
  if (!network_) network_ = std::make_unique<QNetworkAccessManager>();
  // Redirects are followed here, not by Qt: a routed download must connect to each target through
  // its route, and Qt would resolve the target's host itself.
  const QDeadlineTimer deadline(limits_.overall_timeout_ms);
  QUrl current = url;
  for (int redirects = 0;; ++redirects) {
    std::optional<QUrl> redirect;
    if (!TransferOnce(current, sink, allowed, progress, max_bytes, deadline, redirect))
      return false;
    if (!redirect) return true;
    const std::string target = redirect->toString().toStdString();
    if (redirects == limits_.max_redirects || !IsWebAddress(target) || !allowed(target))
      return false;
    current = *redirect;
  }
}

bool Downloader::TransferOnce(const QUrl& url, QIODevice& sink, const Rule& allowed,
                              const Progress& progress, qint64 max_bytes,
                              const QDeadlineTimer& deadline, std::optional<QUrl>& redirect) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(limits_.stall_timeout_ms);
  if (const Route& route = allowed.ConnectionRoute()) {
    const std::optional<QHostAddress> address = route(url.host());
    if (!address) return false;
    QUrl direct = url;
    direct.setHost(address->toString());
    request.setUrl(direct);
    // The server is asked for the host the address names, and proves it is that host.
    request.setRawHeader("Host",
                         url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toUtf8());
    request.setPeerVerifyName(url.host());
    // HTTP/2 would name the address instead of the host in its request.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  }

  QNetworkReply* reply = network_->get(request);
  // Without a bound, Qt's network thread reads the whole answer into memory ahead of us, however
  // large; with it, the server waits for us and maxBytes bounds what is ever held.
  reply->setReadBufferSize(kReadBufferBytes);
  bool failed = false;
  qint64 received = 0;
  const auto fail = [&] {
    failed = true;
    reply->abort();
  };
  const auto drain = [&] {
    while (!failed && !redirect && reply->bytesAvailable() > 0) {
      const QByteArray chunk = reply->read(kReadBufferBytes);
      received += chunk.size();
      if (received > max_bytes || sink.write(chunk) != chunk.size()) fail();
    }
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
    if (IsRedirect(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())) {
      const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
      // Its body is not wanted.
      if (target.isValid()) redirect = url.resolved(target);
      fail();
      return;
    }
    // An answer that announces too much is refused before any of its body is read.
    if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > max_bytes) fail();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
  if (progress) {
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [&](qint64 bytes, qint64 total) {
                       if (!failed) progress(bytes, total);
                     });
  }
  QTimer timeout;
  timeout.setSingleShot(true);
  QObject::connect(&timeout, &QTimer::timeout, reply, fail);
  timeout.start(static_cast<int>(deadline.remainingTime()));
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  timeout.stop();

  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (!failed && reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
    drain();
  else
    failed = true;
  reply->deleteLater();
  return !failed || redirect.has_value();
}

void Downloader::TrimCache(const QString& keep) const {
  // Oldest first; symbolic links count as nothing and are left alone, like folders.
  const QFileInfoList files = QDir(cache_folder_)
                                  .entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                                                 QDir::Time | QDir::Reversed);
  const QString kept = keep.isEmpty() ? QString() : QFileInfo(keep).absoluteFilePath();
  qsizetype count = files.size();
  qint64 bytes = 0;
  for (const QFileInfo& info : files) bytes += info.size();
  for (const QFileInfo& info : files) {
    if (count <= limits_.max_cache_files && bytes <= limits_.max_cache_bytes) break;
    if (info.absoluteFilePath() == kept) continue;
    if (!QFile::remove(info.absoluteFilePath())) continue;
    --count;
    bytes -= info.size();
  }
}

}  // namespace tremolynx
