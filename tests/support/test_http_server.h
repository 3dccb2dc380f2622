#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QVector>

namespace tremolynx::testing {

// A small HTTP server on loopback for download tests: each path answers with a body, a redirect,
// an error status, or nothing at all (a stalled server); or it sends its body without end, one
// byte at a time or as fast as the client takes it, or announces more than it ever sends.
class TestHttpServer : public QObject {
  Q_OBJECT

 public:
  TestHttpServer();

  quint16 Port() const { return server_.serverPort(); }
  QString Url(const QString& path) const;

  void Serve(const QByteArray& path, const QByteArray& body);
  void Redirect(const QByteArray& path, const QByteArray& location);
  void Status(const QByteArray& path, int status);
  void Stall(const QByteArray& path);
  // Headers without a length, then one byte of body every `interval_ms`; the connection closes
  // after `total_bytes`, which ends the body.
  void Trickle(const QByteArray& path, int interval_ms, int total_bytes);
  // Headers declaring `content_length` bytes of body, then silence.
  void DeclareLength(const QByteArray& path, qint64 content_length);
  // Headers declaring the body's length, then the body in `pieces` parts, `interval_ms` apart.
  void Pace(const QByteArray& path, const QByteArray& body, int pieces, int interval_ms);
  // Headers declaring `content_length` bytes, then only `body` (fewer), then the connection closes.
  void Truncate(const QByteArray& path, const QByteArray& body, qint64 content_length);
  // A body without end and without a length, chunked or delimited by the connection's close,
  // written as fast as the client reads it.
  void Flood(const QByteArray& path, bool chunked);

  // Body bytes sent by Trickle and Flood routes so far, and whether every client of such a route
  // has gone (closed its connection).
  qint64 streamed_bytes = 0;
  bool StreamClientsGone() const { return stream_clients_ == 0; }

  // Goes away: drops every connection it holds, the stalled ones included, and takes no more.
  void Hangup();

  // Paths requested so far, in order, and the Host header of each.
  QVector<QByteArray> requests;
  QVector<QByteArray> hosts;

 private:
  struct Route {
    int status = 200;
    QByteArray body;
    QByteArray location;
    bool stalls = false;
    enum class Pace { kNone, kTrickle, kFlood, kFloodChunked };
    Pace stream = Pace::kNone;
    int interval_ms = 0;
    int total_bytes = 0;
    int pieces = 0;  // paced
    qint64 declared_length = -1;
  };
  void Answer(QTcpSocket* socket);
  void SendStream(QTcpSocket* socket, const Route& route);

  int stream_clients_ = 0;

  QTcpServer server_;
  QHash<QByteArray, Route> routes_;
};

}  // namespace tremolynx::testing
