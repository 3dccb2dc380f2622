#include "host/downloader.h"

#include <fcntl.h>

#include <QBuffer>
#include <QCryptographicHash>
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

#include "host/regular_file.h"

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

std::optional<QString> Downloader::Fetch(const std::string& address, const RedirectRule& allowed,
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
                                const RedirectRule& allowed, const Progress& progress) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!IsWebAddress(address) || !url.isValid()) return false;
  // Removed by its destructor unless committed: a failure leaves no temporary file behind.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  return Transfer(url, file, allowed, progress, limits_.max_bytes) && file.commit();
}

std::optional<QByteArray> Downloader::DownloadBytes(const std::string& address,
                                                    const RedirectRule& allowed, qint64 max_bytes,
                                                    const Progress& progress) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!IsWebAddress(address) || !url.isValid()) return std::nullopt;
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  if (!Transfer(url, buffer, allowed, progress, std::min(max_bytes, limits_.max_bytes)))
    return std::nullopt;
  return buffer.data();
}

bool Downloader::Transfer(const QUrl& url, QIODevice& sink, const RedirectRule& allowed,
                          const Progress& progress, qint64 max_bytes) {
  if (!network_) network_ = std::make_unique<QNetworkAccessManager>();

  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(limits_.max_redirects);
  request.setTransferTimeout(limits_.stall_timeout_ms);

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
    while (!failed && reply->bytesAvailable() > 0) {
      const QByteArray chunk = reply->read(kReadBufferBytes);
      received += chunk.size();
      if (received > max_bytes || sink.write(chunk) != chunk.size()) fail();
    }
  };
  QObject::connect(reply, &QNetworkReply::redirected, reply, [&](const QUrl& target) {
    if (allowed(target.toString().toStdString()))
      emit reply->redirectAllowed();
    else
      fail();
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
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
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, reply, fail);
  deadline.start(limits_.overall_timeout_ms);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  deadline.stop();

  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
    drain();
  else
    failed = true;
  reply->deleteLater();
  return !failed;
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
