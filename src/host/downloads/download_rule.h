#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/downloads/downloader.h"

namespace tremolynx {

// Where the movie may have MIDI files fetched from.
//
// The address the movie names is its argument text, with the base address put in front when the
// text holds no colon (joined as they are, no slash added).
std::string ResolveMidiFileAddress(const std::string& args, const std::string& base_url);

// With the domain "localhost" every address is accepted, local paths included. Otherwise the
// address must be an http:// or https:// address (scheme in lower case) without a user name or
// password, and, unless the domain is empty, its host must be the domain, or its host:port when
// the domain names a port, compared without regard to letter case. Anything else is refused.
bool IsDownloadAllowed(const std::string& address, const std::string& domain);

// The same rule without the "localhost" exception: only http:// and https:// addresses, on the
// domain's host (any host when the domain is empty), whatever the domain is called.
bool IsWebDownloadAllowed(const std::string& address, const std::string& domain);

// The network addresses of a host name, in the order to try them; none when it has none.
using HostResolver = std::function<QList<QHostAddress>(const QString& host)>;
// The system's resolver. It keeps the event loop running while it waits, and gives up (none)
// after `timeout_ms`.
HostResolver SystemHostResolver(int timeout_ms = 8000);

// Whether `address` lies outside the public internet: unspecified ("this network", 0/8 and ::),
// loopback (127/8, ::1), private (10/8, 172.16/12, 192.168/16, fc00::/7), shared (100.64/10),
// link-local (169.254/16, fe80::/10), or benchmarking, multicast or reserved space. An IPv6
// address that carries an IPv4 one (IPv4-mapped, NAT64's 64:ff9b::/96, 6to4's 2002::/16) is
// judged by that IPv4 address; NAT64's local-use 64:ff9b:1::/48 is never public.
bool IsNonPublicAddress(const QHostAddress& address);

// Where a site granted access may load MIDI files from: addresses of its own origin only (the
// same scheme, host and port), and only while that host's network addresses are public, so that
// a name of the site answering with an address of the user's own machine or network (DNS
// rebinding) cannot make the program reach into it. A site whose own address is not public (its
// host a non-public IP address, or "localhost", which is the loopback interface) may still load
// from that address.
//
// The host is resolved once per rule, the first time it is needed, and every copy of the rule
// keeps that answer: the downloader connects to the very address checked (Route), and a second
// answer of the name's server is never asked for.
//
// Threads: user-interface thread only (the system's resolver runs the event loop).
class SiteDownloadRule {
 public:
  // `origin` as OriginAccess::Normalized gives it.
  SiteDownloadRule(QString origin, HostResolver resolver);

  // Why the site may not load `address`, or nothing when it may. A host that does not resolve is
  // no refusal: its download fails as any unreachable one does.
  std::optional<std::string> Refusal(const std::string& address) const;
  // The network address a download of the site connects to for `host`: one of the site's host's
  // addresses (the first IPv4 one, if any), once they are checked; nothing for another host or
  // for addresses refused.
  std::optional<QHostAddress> Route(const QString& host) const;
  // This rule as the downloader takes it: each address, redirects included, checked by Refusal,
  // and connected through Route.
  Downloader::Rule ForDownloader() const;

 private:
  const QList<QHostAddress>& Addresses() const;
  std::optional<std::string> AddressRefusal() const;
  bool IsSitesOwn(const QHostAddress& address) const;

  QString origin_;
  QString host_;  // the origin's host, as QUrl::host() gives it
  HostResolver resolver_;
  // The host's addresses once resolved, shared by the copies that the downloader holds.
  std::shared_ptr<std::optional<QList<QHostAddress>>> addresses_;
};

}  // namespace tremolynx
