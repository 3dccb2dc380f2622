#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tremolynx {

// Which web sites may use the program through the movie they embed, as the browser's own
// permission for devices works: a site named by its origin is granted when it is on the stored
// list (config.xml), asked about once per run otherwise, and a site the user denied is not asked
// again until the program restarts. Only origins granted during this run may have commands run.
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

  // `origin` as the browser writes a web origin: scheme and host in lower case, the host's
  // international form in its ASCII form, the scheme's default port left out. Nothing unless it is
  // exactly an http or https scheme, "://", a host and an optional port: no user, path, query or
  // fragment, no "null".
  static std::optional<QString> Normalized(const QString& origin);
  // The domain of the download rule that lets the origin's site load files from itself only: its
  // host, with the port when the origin names one (always for an IPv6 host, whose colons would
  // otherwise be taken for a port).
  static QString Domain(const QString& origin);

  const QStringList& Allowed() const { return allowed_; }
  void SetAllowed(const QStringList& origins) { allowed_ = origins; }

  // Decides a request from `origin`; `ask` puts the question to the user (true: allow) and is
  // called only when neither the stored list nor this run's answers decide it.
  Result Request(const QString& origin, const std::function<bool(const QString& origin)>& ask);
  // Granted during this run.
  bool Granted(const QString& origin) const { return granted_.contains(origin); }

 private:
  QStringList allowed_;
  QSet<QString> granted_;
  QSet<QString> denied_;
};

}  // namespace tremolynx
