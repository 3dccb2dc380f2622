#pragma once

#include <sys/types.h>

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <set>

#include "host/bridge/socket_request.h"

class QTcpServer;
class QTcpSocket;

namespace tremolynx {

// The bridge's HTTP side: serves the movie's page at / and the client library beside it at
// /tremolynx.js on the loopback interface, and hands each WebSocket upgrade request for /movie
// that it accepts, untouched, to the layer above (OnUpgrade).
//
// A connection is served only when it comes from a socket of the program's own user, and is
// closed unread otherwise; a request that would register a service worker is refused; the upgrade
// is accepted only from the bridge's own origin, while a page is served, and while
// OnUpgradeAllowed says there is room for the site it names (503 otherwise).
//
// Threads: user-interface thread only.
class PageServer : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxRequestHeaderBytes = 16 * 1024;

  explicit PageServer(QObject* parent = nullptr);
  ~PageServer() override;

  // Listens on `port` (0: a free one) unless it listens already. Raises Exception when it cannot.
  void Listen(quint16 port);
  void Close();
  // The port listened on; 0 when not listening.
  quint16 Port() const;

  // The page file to serve (a missing file serves nothing); empty: nothing is served.
  void SetMoviePath(const QString& path) { movie_path_ = path; }

  // Whether an upgrade asking for `request` may go ahead.
  void SetOnUpgradeAllowed(std::function<bool(const SocketRequest& request)> allowed) {
    on_upgrade_allowed_ = std::move(allowed);
  }
  // An accepted upgrade request, its bytes still unread, for the WebSocket server.
  void SetOnUpgrade(std::function<void(QTcpSocket* socket)> upgrade) {
    on_upgrade_ = std::move(upgrade);
  }

 private:
  void AcceptConnections();
  bool IsOwnUsersConnection(const QTcpSocket& socket);
  void ReadRequest(QTcpSocket* socket);
  void Respond(QTcpSocket* socket, int status, const QByteArray& reason, const QByteArray& type,
               const QByteArray& body, const QByteArray& extra_headers = {});
  void RespondNotFound(QTcpSocket* socket);
  void RespondWithLibrary(QTcpSocket* socket);
  bool IsOwnOrigin(const QByteArray& origin) const;

  QTcpServer* server_;
  QString movie_path_;
  std::function<bool(const SocketRequest& request)> on_upgrade_allowed_;
  std::function<void(QTcpSocket* socket)> on_upgrade_;
  // The owners of refused connections, an unknown one as nothing: each is logged once.
  std::set<std::optional<uid_t>> refused_owners_;
};

}  // namespace tremolynx
