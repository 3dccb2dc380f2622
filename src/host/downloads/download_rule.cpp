#include "host/downloads/download_rule.h"

#include <QEventLoop>
#include <QHostInfo>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "host/sites/origin_access.h"

namespace tremolynx {

namespace {

constexpr char kLocalhost[] = "localhost";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The web address as the download rules and the downloader parse it; nothing when it is no http
// or https address of a host, or names a user.
std::optional<QUrl> WebAddress(const std::string& address) {
  if (!StartsWith(address, "http://") && !StartsWith(address, "https://")) return std::nullopt;
  // The same parser decides the host here and for the request, so what is checked is what is
  // fetched.
  QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  if (!url.userName().isEmpty() || !url.password().isEmpty()) return std::nullopt;
  return url;
}

// Address space outside the public internet, as (network, prefix length): unspecified, "this
// network", private, shared (carrier-grade NAT and the VPNs that use it), loopback, link-local,
// benchmarking, multicast and reserved (the broadcast address with it).
constexpr std::pair<const char*, int> kNonPublicIpv4[] = {
    {"0.0.0.0", 8},      {"10.0.0.0", 8},    {"100.64.0.0", 10},  {"127.0.0.0", 8},
    {"169.254.0.0", 16}, {"172.16.0.0", 12}, {"192.168.0.0", 16}, {"198.18.0.0", 15},
    {"224.0.0.0", 4},    {"240.0.0.0", 4},
};
// Unspecified, loopback, unique local, link-local, the old site-local and multicast; and NAT64's
// local-use prefix, whose IPv4 address lies where the local translator's own prefix length puts
// it, so that no place in the address can be judged for it.
constexpr std::pair<const char*, int> kNonPublicIpv6[] = {
    {"::", 128},    {"::1", 128},  {"fc00::", 7},       {"fe80::", 10},
    {"fec0::", 10}, {"ff00::", 8}, {"64:ff9b:1::", 48},
};

bool InSubnet(const QHostAddress& address, const char* network, int length) {
  return address.isInSubnet(QHostAddress(QLatin1String(network)), length);
}

// The IPv4 address an IPv6 one reaches through the IPv4 internet, if it carries one: IPv4-mapped
// (::ffff:0:0/96), NAT64's well-known prefix (64:ff9b::/96, the last 32 bits) and 6to4 (2002::/16,
// bits 16 to 47).
std::optional<quint32> CarriedIpv4(const QHostAddress& address) {
  bool mapped = false;
  const quint32 v4 = address.toIPv4Address(&mapped);
  if (mapped) return v4;
  if (address.protocol() != QAbstractSocket::IPv6Protocol) return std::nullopt;
  const Q_IPV6ADDR bytes = address.toIPv6Address();
  const auto from = [&bytes](int first) {
    return quint32(bytes[first]) << 24 | quint32(bytes[first + 1]) << 16 |
           quint32(bytes[first + 2]) << 8 | quint32(bytes[first + 3]);
  };
  if (InSubnet(address, "64:ff9b::", 96)) return from(12);
  if (InSubnet(address, "2002::", 16)) return from(2);
  return std::nullopt;
}

bool InAny(const QHostAddress& address, const auto& subnets) {
  for (const auto& [network, length] : subnets)
    if (InSubnet(address, network, length)) return true;
  return false;
}

}  // namespace

std::string ResolveMidiFileAddress(const std::string& args, const std::string& base_url) {
  return args.find(':') == std::string::npos ? base_url + args : args;
}

bool IsDownloadAllowed(const std::string& address, const std::string& domain) {
  return domain == kLocalhost || IsWebDownloadAllowed(address, domain);
}

bool IsWebDownloadAllowed(const std::string& address, const std::string& domain) {
  const std::optional<QUrl> url = WebAddress(address);
  if (!url) return false;
  if (domain.empty()) return true;
  QString host = url->host();
  if (domain.find(':') != std::string::npos)
    host += ':' + QString::number(url->port(url->scheme() == QLatin1String("https") ? 443 : 80));
  return host.compare(QString::fromStdString(domain), Qt::CaseInsensitive) == 0;
}

HostResolver SystemHostResolver(int timeout_ms) {
  return [timeout_ms](const QString& host) {
    QList<QHostAddress> addresses;
    bool answered = false;
    QEventLoop loop;
    // The answer goes to `loop`; one that comes after the timeout finds it gone and is dropped.
    QHostInfo::lookupHost(host, &loop, [&](const QHostInfo& info) {
      if (info.error() == QHostInfo::NoError) addresses = info.addresses();
      answered = true;
      loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    if (!answered) loop.exec(QEventLoop::ExcludeUserInputEvents);
    return addresses;
  };
}

bool IsNonPublicAddress(const QHostAddress& address) {
  if (const std::optional<quint32> v4 = CarriedIpv4(address))
    return InAny(QHostAddress(*v4), kNonPublicIpv4);
  return address.protocol() != QAbstractSocket::IPv6Protocol || InAny(address, kNonPublicIpv6);
}

SiteDownloadRule::SiteDownloadRule(QString origin, HostResolver resolver)
    : origin_(std::move(origin)),
      host_(QUrl(origin_).host()),
      resolver_(std::move(resolver)),
      addresses_(std::make_shared<std::optional<QList<QHostAddress>>>()) {
}

std::optional<std::string> SiteDownloadRule::Refusal(const std::string& address) const {
  const std::optional<QUrl> url = WebAddress(address);
  const std::optional<QString> origin =
      url ? OriginAccess::Normalized(
                url->adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                    .toString(QUrl::FullyEncoded))
          : std::nullopt;
  if (origin != origin_) return "only addresses of " + origin_.toStdString() + " may be loaded";
  return AddressRefusal();
}

std::optional<QHostAddress> SiteDownloadRule::Route(const QString& host) const {
  if (host != host_ || AddressRefusal()) return std::nullopt;
  // One address, tried alone: an IPv4 one where there is one. A connection by name would try each
  // in turn, and a server that listens on one protocol only (a "localhost" one on 127.0.0.1, say)
  // is more often reached over IPv4.
  const QList<QHostAddress>& addresses = Addresses();
  for (const QHostAddress& address : addresses)
    if (address.protocol() == QAbstractSocket::IPv4Protocol) return address;
  if (addresses.isEmpty()) return std::nullopt;
  return addresses.first();
}

Downloader::Rule SiteDownloadRule::ForDownloader() const {
  const SiteDownloadRule rule = *this;
  return Downloader::Rule([rule](const std::string& address) { return !rule.Refusal(address); },
                          [rule](const QString& host) { return rule.Route(host); });
}

const QList<QHostAddress>& SiteDownloadRule::Addresses() const {
  if (!*addresses_) {
    // An address in the origin is the site's address itself: nothing to ask.
    const QHostAddress literal(host_);
    *addresses_ = literal.isNull() ? resolver_(host_) : QList<QHostAddress>{literal};
  }
  return **addresses_;
}

std::optional<std::string> SiteDownloadRule::AddressRefusal() const {
  for (const QHostAddress& address : Addresses()) {
    if (IsNonPublicAddress(address) && !IsSitesOwn(address))
      return host_.toStdString() + " resolves to " + address.toString().toStdString() +
             ", an address outside the public internet";
  }
  return std::nullopt;
}

bool SiteDownloadRule::IsSitesOwn(const QHostAddress& address) const {
  if (host_ == QLatin1String(kLocalhost)) return address.isLoopback();
  return QHostAddress(host_).isEqual(address);
}

}  // namespace tremolynx
