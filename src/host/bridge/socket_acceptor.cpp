/*
 * Turns raw TCP sockets into numbered WebSockets. Take hands a socket to the server for the
 * handshake, and the server's newConnection signal leads to AcceptWebSockets, which passes each
 * connection to the handler.
 */
#include "host/bridge/socket_acceptor.h"

#include <QWebSocket>
#include <QWebSocketServer>

#include "host/bridge/socket_request.h"

namespace tremolynx {

SocketAcceptor::SocketAcceptor(ConnectionHandler on_connection, QObject* parent)
    : QObject(parent),
      web_sockets_(
          new QWebSocketServer(QStringLiteral("Tremolynx"), QWebSocketServer::NonSecureMode, this)),
      on_connection_(std::move(on_connection)) {
  connect(web_sockets_, &QWebSocketServer::newConnection, this, &SocketAcceptor::AcceptWebSockets);
}

void SocketAcceptor::Take(QTcpSocket* socket) {
  web_sockets_->handleConnection(socket);
}

void SocketAcceptor::AcceptWebSockets() {
  while (QWebSocket* socket = web_sockets_->nextPendingConnection()) {
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
    // Deletion waits for the event loop, so other slots of the same signal can still use the
    // socket.
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // The counter rises before use, so the first connection gets 1.
    on_connection_(socket, ++last_connection_id_, ReadSocketRequest(socket->requestUrl()));
  }
}

}  // namespace tremolynx
