#include "host/origin_access.h"

#include <QRegularExpression>
#include <QUrl>

namespace tremolynx {

namespace {

int DefaultPort(const QString& scheme) {
  return scheme == QLatin1String("https") ? 443 : 80;
}

}  // namespace

std::optional<QString> OriginAccess::Normalized(const QString& origin) {
  if (origin.size() > kMaxOriginChars) return std::nullopt;
  // The shape alone: the host itself is left to QUrl, the parser the download rule uses too.
  // \z, not $, which would let a final line break through.
  static const QRegularExpression kShape(QStringLiteral(
      R"(^([A-Za-z]+)://(\[[0-9A-Fa-f:.]+\]|[^\s/?#@:\[\]\\%]+)(?::([0-9]{1,5}))?\z)"));
  const QRegularExpressionMatch match = kShape.match(origin);
  if (!match.hasMatch()) return std::nullopt;
  const QString scheme = match.captured(1).toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
  const QUrl url(scheme + QStringLiteral("://") + match.captured(2), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  QUrl normalized;
  normalized.setScheme(scheme);
  normalized.setHost(url.host(QUrl::FullyEncoded).toLower());
  if (match.hasCaptured(3)) {
    const int port = match.captured(3).toInt();
    if (port < 1 || port > 65535) return std::nullopt;
    if (port != DefaultPort(scheme)) normalized.setPort(port);
  }
  if (!normalized.isValid()) return std::nullopt;
  return normalized.toString(QUrl::FullyEncoded);
}

QString OriginAccess::Domain(const QString& origin) {
  const QUrl url(origin);
  // The rule compares with QUrl::host() in its default form, so the domain is written that way.
  const QString host = url.host();
  if (url.port() != -1 || host.contains(':'))
    return host + ':' + QString::number(url.port(DefaultPort(url.scheme())));
  return host;
}

OriginAccess::Result OriginAccess::Request(const QString& origin,
                                           const std::function<bool(const QString& origin)>& ask) {
  if (granted_.contains(origin)) return Result::kGranted;
  if (denied_.contains(origin)) return Result::kDenied;
  if (allowed_.contains(origin)) {
    granted_.insert(origin);
    return Result::kGranted;
  }
  // The question may run an event loop; the answer is recorded only once it is given.
  if (!ask(origin)) {
    denied_.insert(origin);
    return Result::kDenied;
  }
  granted_.insert(origin);
  // Allowed meanwhile by a question asked from inside this one's event loop: stored once.
  if (allowed_.contains(origin)) return Result::kGranted;
  allowed_.append(origin);
  return Result::kAllowed;
}

}  // namespace tremolynx
