#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

#include "host/bridge/socket_request.h"

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace tremolynx {

// The bridge's WebSocket side: completes the upgrades the page server accepted, gives each
// WebSocket the bridge's frame limits and a number of its own, and raises it with what its page
// asked for (the site it relays for, a Web MIDI session). A socket is deleted once it has
// disconnected.
//
// Threads: user-interface thread only.
class SocketAcceptor : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxFrameBytes = 16 * 1024 * 1024;

  using ConnectionHandler =
      std::function<void(QWebSocket* socket, quint64 id, SocketRequest request)>;

  explicit SocketAcceptor(ConnectionHandler on_connection, QObject* parent = nullptr);

  // An upgrade request, its bytes still unread.
  void Take(QTcpSocket* socket);

 private:
  void AcceptWebSockets();

  QWebSocketServer* web_sockets_;
  ConnectionHandler on_connection_;
  quint64 last_connection_id_ = 0;  // counts WebSocket connections
};

}  // namespace tremolynx
