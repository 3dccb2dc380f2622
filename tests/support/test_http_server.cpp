#include "support/test_http_server.h"

#include <QTcpSocket>
#include <QTimer>

namespace tremolynx::testing {

TestHttpServer::TestHttpServer() {
  server_.listen(QHostAddress::LocalHost, 0);
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      socket->setParent(this);
      connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Answer(socket); });
    }
  });
}

QString TestHttpServer::Url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(path);
}

void TestHttpServer::Serve(const QByteArray& path, const QByteArray& body) {
  routes_[path] = Route{200, body, {}, false};
}

void TestHttpServer::Redirect(const QByteArray& path, const QByteArray& location) {
  routes_[path] = Route{302, {}, location, false};
}

void TestHttpServer::Status(const QByteArray& path, int status) {
  routes_[path] = Route{status, "error", {}, false};
}

void TestHttpServer::Stall(const QByteArray& path) {
  routes_[path] = Route{200, {}, {}, true};
}

void TestHttpServer::Trickle(const QByteArray& path, int intervalMs, int totalBytes) {
  Route route;
  route.Stream = Route::Pace::Trickle;
  route.IntervalMs = intervalMs;
  route.TotalBytes = totalBytes;
  routes_[path] = route;
}

void TestHttpServer::DeclareLength(const QByteArray& path, qint64 contentLength) {
  Route route;
  route.Stalls = true;
  route.DeclaredLength = contentLength;
  routes_[path] = route;
}

void TestHttpServer::Truncate(const QByteArray& path, const QByteArray& body,
                              qint64 contentLength) {
  Route route;
  route.Body = body;
  route.DeclaredLength = contentLength;
  routes_[path] = route;
}

void TestHttpServer::Pace(const QByteArray& path, const QByteArray& body, int pieces,
                          int intervalMs) {
  Route route;
  route.Body = body;
  route.Pieces = pieces;
  route.IntervalMs = intervalMs;
  routes_[path] = route;
}

void TestHttpServer::Flood(const QByteArray& path, bool chunked) {
  Route route;
  route.Stream = chunked ? Route::Pace::FloodChunked : Route::Pace::Flood;
  routes_[path] = route;
}

void TestHttpServer::SendStream(QTcpSocket* socket, const Route& route) {
  const bool chunked = route.Stream == Route::Pace::FloodChunked;
  socket->write(chunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                        : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
  ++stream_clients_;
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
    --stream_clients_;
    socket->deleteLater();
  });
  if (route.Stream == Route::Pace::Trickle) {
    auto* timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket,
            [this, socket, timer, left = route.TotalBytes]() mutable {
              socket->write("x");
              ++StreamedBytes;
              if (--left > 0) return;
              timer->stop();
              socket->disconnectFromHost();
            });
    timer->start(route.IntervalMs);
    return;
  }
  // Keep a little queued so the pace is the client's: the next piece goes once most is read.
  const auto refill = [this, socket, chunked] {
    constexpr qint64 kPiece = 64 * 1024;
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < kPiece) {
      const QByteArray piece(kPiece, 'x');
      socket->write(chunked ? QByteArray::number(kPiece, 16) + "\r\n" + piece + "\r\n" : piece);
      StreamedBytes += kPiece;
    }
  };
  connect(socket, &QTcpSocket::bytesWritten, socket, refill);
  refill();
}

void TestHttpServer::Hangup() {
  server_.close();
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
  const auto found = routes_.find(path);
  if (found == routes_.end()) {
    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
    return;
  }
  const Route& route = *found;
  if (route.Stream != Route::Pace::None) {
    SendStream(socket, route);
    return;
  }
  if (route.Pieces > 0) {
    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(route.Body.size()) +
                  "\r\nConnection: close\r\n\r\n");
    const qsizetype piece = (route.Body.size() + route.Pieces - 1) / route.Pieces;
    auto* timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket,
            [socket, timer, body = route.Body, piece, sent = qsizetype(0)]() mutable {
              socket->write(body.mid(sent, piece));
              sent += piece;
              if (sent < body.size()) return;
              timer->stop();
              socket->disconnectFromHost();
            });
    timer->start(route.IntervalMs);
    return;
  }
  if (route.DeclaredLength >= 0) {
    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(route.DeclaredLength) +
                  "\r\n\r\n");
    if (route.Stalls) return;  // the connection stays open and silent
    socket->write(route.Body);
    socket->disconnectFromHost();
    return;
  }
  if (route.Stalls) return;
  QByteArray response = "HTTP/1.1 " + QByteArray::number(route.Status) + " Answer\r\n";
  if (!route.Location.isEmpty()) response += "Location: " + route.Location + "\r\n";
  response += "Content-Length: " + QByteArray::number(route.Body.size()) + "\r\n";
  response += "Connection: close\r\n\r\n";
  socket->write(response + route.Body);
  socket->disconnectFromHost();
}

}  // namespace tremolynx::testing
