#include "host/downloader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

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

}  // namespace

TDownloader::TDownloader(QString cacheFolder) : TDownloader(std::move(cacheFolder), Limits()) {
}

TDownloader::TDownloader(QString cacheFolder, Limits limits)
    : FCacheFolder(std::move(cacheFolder)), FLimits(limits) {
}

TDownloader::~TDownloader() = default;

QString TDownloader::DefaultCacheFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
         QStringLiteral("/Tremolynx");
}

std::optional<QString> TDownloader::Fetch(const std::string& address,
                                          const std::function<bool(const std::string&)>& allowed) {
  if (IsWebAddress(address)) return Download(QString::fromStdString(address), allowed);
  // A local file, read in place: only the domain "localhost" lets such an address through.
  QString path = QString::fromStdString(address);
  if (path.startsWith(QLatin1String("file:"))) path = QUrl(path).toLocalFile();
  const QFileInfo info(path);
  if (path.isEmpty() || !info.isFile() || !info.isReadable()) return std::nullopt;
  return info.absoluteFilePath();
}

std::optional<QString> TDownloader::Download(
    const QString& address, const std::function<bool(const std::string&)>& allowed) {
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || !QDir().mkpath(FCacheFolder)) return std::nullopt;
  if (!FNetwork) FNetwork = std::make_unique<QNetworkAccessManager>();

  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(FLimits.MaxRedirects);
  request.setTransferTimeout(FLimits.StallTimeoutMs);
  QSaveFile file(FCacheFolder + '/' + CacheName(url));
  if (!file.open(QIODevice::WriteOnly)) return std::nullopt;

  QNetworkReply* reply = FNetwork->get(request);
  bool failed = false;
  QObject::connect(reply, &QNetworkReply::redirected, reply, [&](const QUrl& target) {
    if (allowed(target.toString().toStdString())) {
      emit reply->redirectAllowed();
    } else {
      failed = true;
      reply->abort();
    }
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
    if (failed) return;
    const QByteArray chunk = reply->readAll();
    if (file.size() + chunk.size() > FLimits.MaxBytes || file.write(chunk) != chunk.size()) {
      failed = true;
      reply->abort();
    }
  });
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);

  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (!failed && reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
    const QByteArray rest = reply->readAll();
    failed = file.size() + rest.size() > FLimits.MaxBytes || file.write(rest) != rest.size();
  } else {
    failed = true;
  }
  reply->deleteLater();
  if (failed || !file.commit()) return std::nullopt;
  return file.fileName();
}

}  // namespace tremolynx
