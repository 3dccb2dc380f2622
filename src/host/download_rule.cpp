/*
 * Builds the address of a MIDI file and decides whether it may be fetched, by scheme, credentials
 * and host. IsDownloadAllowed adds the local exception and leaves the rest to
 * IsWebDownloadAllowed.
 */
#include "host/download_rule.h"

#include <QString>
#include <QUrl>

namespace tremolynx {

namespace {

constexpr char kLocalhost[] = "localhost";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

// A colon anywhere counts, so "a:b.mid" is taken as a whole address, while "b.mid" goes behind the
// base.
std::string ResolveMidiFileAddress(const std::string& args, const std::string& base_url) {
  return args.find(':') == std::string::npos ? base_url + args : args;
}

bool IsDownloadAllowed(const std::string& address, const std::string& domain) {
  return domain == kLocalhost || IsWebDownloadAllowed(address, domain);
}

bool IsWebDownloadAllowed(const std::string& address, const std::string& domain) {
  if (!StartsWith(address, "http://") && !StartsWith(address, "https://")) return false;
  // The same parser decides the host here and for the request, so what is checked is what is
  // fetched.
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (!url.userName().isEmpty() || !url.password().isEmpty()) return false;
  if (domain.empty()) return true;
  QString host = url.host();
  // A domain without a port accepts any port. With one, the scheme's default fills a missing port:
  // domain "host:443" matches an https address on "host", but an http one becomes "host:80" and is
  // refused.
  if (domain.find(':') != std::string::npos)
    host += ':' + QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
  return host.compare(QString::fromStdString(domain), Qt::CaseInsensitive) == 0;
}

}  // namespace tremolynx
