#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace tremolynx {

// Which web sites may use the program through the movie they embed, as the browser's own
// permission for devices works: a site named by its origin is granted when it is on the stored
// list (config.xml), asked about once per run otherwise. Only origins granted during this run may
// have commands run.
//
// A grant may include system exclusive messages, which can rewrite a device's settings: a site
// asks for them, and only a grant that includes them answers such a request. A site granted
// without them that asks with them is asked again; a site granted with them is granted at once
// whether it asks with them or not. Sysex grants are stored beside the others (a second list,
// each entry also on the first).
//
// A site cannot bring the question back again and again, each time holding up the program:
// - a denial covers the denied site's whole registrable domain (every subdomain, scheme and port
//   of it, RegistrableDomain) for the rest of the run;
// - after kDenialsBeforeQuiet denials with no site allowed in between, no site is asked for
//   kQuietMs: their requests are denied without a question;
// - one question at a time: a request made while a question is open is denied without another
//   question on top (the movie's commands, requests among them, already wait for the open one).
// Sites on the stored list are granted all the same.
//
// Origins are compared in the form Normalized gives them; every origin handed to the methods below
// must be in that form.
//
// Threads: user-interface thread only.
class OriginAccess {
 public:
  enum class Result {
    kDenied,
    kGranted,
    kAllowed,  // granted by the user just now, and added to the stored list
  };

  // Longer than any host name with a port; anything longer is no origin.
  static constexpr qsizetype kMaxOriginChars = 300;
  static constexpr int kDenialsBeforeQuiet = 3;
  static constexpr uint32_t kQuietMs = 10 * 60 * 1000;

  // `ticks` is the clock of the quiet time, in milliseconds.
  explicit OriginAccess(std::function<uint32_t()> ticks);

  // `origin` as the browser writes a web origin: scheme and host in lower case, the host's
  // international form in its ASCII form, the scheme's default port left out. Nothing unless it is
  // exactly an http or https scheme, "://", a host and an optional port: no user, path, query or
  // fragment, no "null".
  static std::optional<QString> Normalized(const QString& origin);
  // The domain of the download rule that lets the origin's site load files from itself only: its
  // host, with the port when the origin names one (always for an IPv6 host, whose colons would
  // otherwise be taken for a port).
  static QString Domain(const QString& origin);
  // The part of the origin's host that one owner registers, by the public suffix list:
  // "b.example.co.uk" for "https://a.b.example.co.uk". A host that has none (an IP address,
  // "localhost", a public suffix itself) stands for itself.
  static QString RegistrableDomain(const QString& origin);

  const QStringList& Allowed() const { return allowed_; }
  // The stored sites whose grant includes system exclusive messages.
  const QStringList& SysexAllowed() const { return sysex_allowed_; }
  // `sysex` entries that are not also in `origins` grant nothing and are dropped.
  void SetAllowed(const QStringList& origins, const QStringList& sysex = {});
  // Takes `origin` off the stored lists and ends its grant of this run: its next request asks.
  // False when it was not on the list.
  bool RemoveAllowed(const QString& origin);

  // Decides a request from `origin`, with system exclusive messages when `sysex`; `ask` puts the
  // question to the user (true: allow; the caller knows whether it names sysex) and is called
  // only when neither the stored lists nor this run's answers decide it.
  Result Request(const QString& origin, const std::function<bool(const QString& origin)>& ask,
                 bool sysex = false);
  // Granted during this run.
  bool Granted(const QString& origin) const { return granted_.contains(origin); }
  // Granted during this run, with system exclusive messages.
  bool SysexGranted(const QString& origin) const { return sysex_granted_.contains(origin); }

 private:
  // Whether a question may be put now; ends a quiet time that is over.
  bool MayAsk(const QString& origin);

  std::function<uint32_t()> ticks_;
  QStringList allowed_;
  QStringList sysex_allowed_;
  QSet<QString> granted_;
  QSet<QString> sysex_granted_;
  // Registrable domains denied in this run.
  QSet<QString> denied_domains_;
  int denials_in_a_row_ = 0;
  std::optional<uint32_t> quiet_since_;
  bool asking_ = false;
};

}  // namespace tremolynx
