/*
 * Each setup method stores one Route under a path, replacing any earlier one, and Answer chooses
 * the reply from the fields set in it: stream first, then pieces, declared length and stall, with
 * a plain response as the last case. Qt signals and timers drive all of it, so a request is
 * answered only while the test keeps this thread's event loop running.
 */
#include "support/test_http_server.h"

#include <QTcpSocket>
#include <QTimer>

namespace tremolynx::testing {

TestHttpServer::TestHttpServer() {
  // Port 0 lets the system choose a free port, which Port() then reports, so servers in parallel
  // tests do not collide.
  server_.listen(QHostAddress::LocalHost, 0);
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      // Hangup looks for sockets among this object's direct children; left alone they would be
      // children of server_.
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

void TestHttpServer::Trickle(const QByteArray& path, int interval_ms, int total_bytes) {
  Route route;
  route.stream = Route::Pace::kTrickle;
  route.interval_ms = interval_ms;
  route.total_bytes = total_bytes;
  routes_[path] = route;
}

// Answer checks `stalls` inside its declared-length branch, so the headers still go out before the
// silence.
void TestHttpServer::DeclareLength(const QByteArray& path, qint64 content_length) {
  Route route;
  route.stalls = true;
  route.declared_length = content_length;
  routes_[path] = route;
}

// With body "abc" and a length of 10, the client gets three bytes and a close, seven short of what
// it was told.
void TestHttpServer::Truncate(const QByteArray& path, const QByteArray& body,
                              qint64 content_length) {
  Route route;
  route.body = body;
  route.declared_length = content_length;
  routes_[path] = route;
}

// `pieces` must be above 0; at 0 Answer sends the body at once as a plain response.
void TestHttpServer::Pace(const QByteArray& path, const QByteArray& body, int pieces,
                          int interval_ms) {
  Route route;
  route.body = body;
  route.pieces = pieces;
  route.interval_ms = interval_ms;
  routes_[path] = route;
}

void TestHttpServer::Flood(const QByteArray& path, bool chunked) {
  Route route;
  route.stream = chunked ? Route::Pace::kFloodChunked : Route::Pace::kFlood;
  routes_[path] = route;
}

void TestHttpServer::SendStream(QTcpSocket* socket, const Route& route) {
  const bool chunked = route.stream == Route::Pace::kFloodChunked;
  socket->write(chunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                        : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
  ++stream_clients_;
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
    --stream_clients_;
    socket->deleteLater();
  });
  if (route.stream == Route::Pace::kTrickle) {
    // As a child of the socket, the timer dies with it when the client leaves early.
    auto* timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket,
            [this, socket, timer, left = route.total_bytes]() mutable {
              socket->write("x");
              ++streamed_bytes;
              // The byte is written before the count is tested: a total of 3 takes three ticks,
              // and the third closes the connection.
              if (--left > 0) return;
              timer->stop();
              socket->disconnectFromHost();
            });
    timer->start(route.interval_ms);
    return;
  }
  // Keep a little queued so the pace is the client's: the next piece goes once most is read.
  const auto refill = [this, socket, chunked] {
    constexpr qint64 kPiece = 64 * 1024;
    // One piece is both the write size and the refill mark, so less than two pieces of body are
    // ever queued.
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < kPiece) {
      const QByteArray piece(kPiece, 'x');
      // A chunk starts with its size in hex, here 10000 for 65536 bytes.
      socket->write(chunked ? QByteArray::number(kPiece, 16) + "\r\n" + piece + "\r\n" : piece);
      streamed_bytes += kPiece;
    }
  };
  connect(socket, &QTcpSocket::bytesWritten, socket, refill);
  refill();
}

void TestHttpServer::Hangup() {
  server_.close();
  // Aborting drops unsent data at once. Stream sockets are then freed by deleteLater, not during
  // the loop, so the list stays valid.
  for (QTcpSocket* socket : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) socket->abort();
}

void TestHttpServer::Answer(QTcpSocket* socket) {
  // Peeking leaves a partial head in the buffer, so the next readyRead sees it again from its
  // first byte.
  const QByteArray head = socket->peek(65536);
  if (!head.isEmpty() && !(head[0] >= 'A' && head[0] <= 'Z')) {
    socket->abort();  // not HTTP (a TLS handshake, say)
    return;
  }
  if (!head.contains("\r\n\r\n")) return;
  socket->readAll();
  // "GET /a HTTP/1.1" yields "/a"; value() gives an empty path when there is no second word.
  const QByteArray path = head.split(' ').value(1);
  requests.push_back(path);
  QByteArray host;
  for (const QByteArray& line : head.left(head.indexOf("\r\n\r\n")).split('\n')) {
    if (line.toLower().startsWith("host:")) host = line.mid(5).trimmed();
  }
  // Added even when empty, so hosts[i] belongs to requests[i].
  hosts.push_back(host);
  const auto found = routes_.find(path);
  if (found == routes_.end()) {
    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
    return;
  }
  const Route& route = *found;
  if (route.stream != Route::Pace::kNone) {
    SendStream(socket, route);
    return;
  }
  if (route.pieces > 0) {
    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(route.body.size()) +
                  "\r\nConnection: close\r\n\r\n");
    // Rounded up so the pieces cover the body: 10 bytes in 4 pieces go as 3, 3, 3 and 1. The first
    // leaves after one interval, and the lambda holds its own copy of the body, so the route may
    // be replaced meanwhile.
    const qsizetype piece = (route.body.size() + route.pieces - 1) / route.pieces;
    auto* timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket,
            [socket, timer, body = route.body, piece, sent = qsizetype(0)]() mutable {
              socket->write(body.mid(sent, piece));
              sent += piece;
              if (sent < body.size()) return;
              timer->stop();
              socket->disconnectFromHost();
            });
    timer->start(route.interval_ms);
    return;
  }
  // The default of -1 means no length was declared; 0 counts as declared.
  if (route.declared_length >= 0) {
    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " +
                  QByteArray::number(route.declared_length) + "\r\n\r\n");
    if (route.stalls) return;  // the connection stays open and silent
    socket->write(route.body);
    socket->disconnectFromHost();
    return;
  }
  if (route.stalls) return;
  QByteArray response = "HTTP/1.1 " + QByteArray::number(route.status) + " Answer\r\n";
  if (!route.location.isEmpty()) response += "Location: " + route.location + "\r\n";
  response += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
  response += "Connection: close\r\n\r\n";
  socket->write(response + route.body);
  // Closing this way waits until the queued response is written.
  socket->disconnectFromHost();
}

}  // namespace tremolynx::testing
