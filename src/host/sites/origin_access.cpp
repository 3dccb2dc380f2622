#include "host/sites/origin_access.h"

#include <libpsl.h>

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include "host/base/error_log.h"

namespace tremolynx {

namespace {

// The system's list when it is newer than the one built into the library.
const psl_ctx_t* PublicSuffixes() {
  static const psl_ctx_t* const kLatest = psl_latest(nullptr);
  return kLatest != nullptr ? kLatest : psl_builtin();
}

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

QString OriginAccess::RegistrableDomain(const QString& origin) {
  const QString host = QUrl(origin).host(QUrl::FullyEncoded);
  if (QHostAddress(host).isNull()) {
    const QByteArray name = host.toLatin1();
    if (const char* domain = psl_registrable_domain(PublicSuffixes(), name.constData()))
      return QString::fromLatin1(domain);
  }
  return host;
}

OriginAccess::OriginAccess(std::function<uint32_t()> ticks) : ticks_(std::move(ticks)) {
}

void OriginAccess::SetAllowed(const QStringList& origins, const QStringList& sysex) {
  allowed_ = origins;
  sysex_allowed_.clear();
  for (const QString& origin : sysex)
    if (allowed_.contains(origin)) sysex_allowed_.append(origin);
}

bool OriginAccess::RemoveAllowed(const QString& origin) {
  granted_.remove(origin);
  sysex_granted_.remove(origin);
  sysex_allowed_.removeAll(origin);
  return allowed_.removeAll(origin) > 0;
}

bool OriginAccess::MayAsk(const QString& origin) {
  if (asking_) {
    ErrorLog::Append("requestAccess: " + origin.toStdString() +
                     " is denied without a question: another site is being asked about");
    return false;
  }
  // Said once, when the quiet time begins: the requests during it would only fill the log.
  if (quiet_since_) {
    if (ticks_() - *quiet_since_ < kQuietMs) return false;
    quiet_since_.reset();
  }
  return true;
}

OriginAccess::Result OriginAccess::Request(const QString& origin,
                                           const std::function<bool(const QString& origin)>& ask,
                                           bool sysex) {
  if (granted_.contains(origin) && (!sysex || sysex_granted_.contains(origin)))
    return Result::kGranted;
  // A stored grant comes back whole: sysex with it when the user once allowed sysex, whether or
  // not this request names it.
  if (allowed_.contains(origin) && (!sysex || sysex_allowed_.contains(origin))) {
    granted_.insert(origin);
    if (sysex_allowed_.contains(origin)) sysex_granted_.insert(origin);
    return Result::kGranted;
  }
  const QString domain = RegistrableDomain(origin);
  if (denied_domains_.contains(domain) || !MayAsk(origin)) return Result::kDenied;
  // The question runs an event loop; the answer is recorded only once it is given.
  struct Asking {
    bool& asking;
    ~Asking() { asking = false; }
  } asking{asking_};
  asking_ = true;
  if (!ask(origin)) {
    denied_domains_.insert(domain);
    if (++denials_in_a_row_ >= kDenialsBeforeQuiet) {
      denials_in_a_row_ = 0;
      quiet_since_ = ticks_();
      ErrorLog::Append("requestAccess: " + std::to_string(kDenialsBeforeQuiet) +
                       " sites were denied in a row; no site is asked for the next " +
                       std::to_string(kQuietMs / 60000) + " minutes");
    }
    return Result::kDenied;
  }
  denials_in_a_row_ = 0;
  granted_.insert(origin);
  // Asked again for sysex, the site may already be on the stored list.
  if (!allowed_.contains(origin)) allowed_.append(origin);
  if (sysex) {
    sysex_granted_.insert(origin);
    if (!sysex_allowed_.contains(origin)) sysex_allowed_.append(origin);
  }
  return Result::kAllowed;
}

}  // namespace tremolynx
