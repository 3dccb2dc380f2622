#include "support/test_http_server.h"

#include <QTcpSocket>

namespace tremolynx::testing {

TestHttpServer::TestHttpServer() {
  FServer.listen(QHostAddress::LocalHost, 0);
  connect(&FServer, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = FServer.nextPendingConnection()) {
      socket->setParent(this);
      connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Answer(socket); });
    }
  });
}

QString TestHttpServer::Url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(path);
}

void TestHttpServer::Serve(const QByteArray& path, const QByteArray& body) {
  FRoutes[path] = Route{200, body, {}, false};
}

void TestHttpServer::Redirect(const QByteArray& path, const QByteArray& location) {
  FRoutes[path] = Route{302, {}, location, false};
}

void TestHttpServer::Status(const QByteArray& path, int status) {
  FRoutes[path] = Route{status, "error", {}, false};
}

void TestHttpServer::Stall(const QByteArray& path) {
  FRoutes[path] = Route{200, {}, {}, true};
}

void TestHttpServer::Hangup() {
  FServer.close();
  for (QTcpSocket* socket : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) socket->abort();
}

void TestHttpServer::Answer(QTcpSocket* socket) {
  const QByteArray head = socket->peek(65536);
  if (!head.isEmpty() && !(head[0] >= 'A' && head[0] <= 'Z')) {
    socket->abort();  // not HTTP (a TLS handshake, say)
    return;
  }
  if (!head.contains("\r\n\r\n")) return;
  socket->readAll();
  const QByteArray path = head.split(' ').value(1);
  Requests.push_back(path);
  const auto found = FRoutes.find(path);
  if (found == FRoutes.end()) {
    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
    return;
  }
  const Route& route = *found;
  if (route.Stalls) return;  // the connection stays open and silent
  QByteArray response = "HTTP/1.1 " + QByteArray::number(route.Status) + " Answer\r\n";
  if (!route.Location.isEmpty()) response += "Location: " + route.Location + "\r\n";
  response += "Content-Length: " + QByteArray::number(route.Body.size()) + "\r\n";
  response += "Connection: close\r\n\r\n";
  socket->write(response + route.Body);
  socket->disconnectFromHost();
}

}  // namespace tremolynx::testing
