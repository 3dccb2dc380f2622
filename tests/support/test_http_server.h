#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QVector>

namespace tremolynx::testing {

// A small HTTP server on loopback for download tests: each path answers with a body, a redirect,
// an error status, or nothing at all (a stalled server).
class TestHttpServer : public QObject {
  Q_OBJECT

 public:
  TestHttpServer();

  quint16 Port() const { return FServer.serverPort(); }
  QString Url(const QString& path) const;

  void Serve(const QByteArray& path, const QByteArray& body);
  void Redirect(const QByteArray& path, const QByteArray& location);
  void Status(const QByteArray& path, int status);
  void Stall(const QByteArray& path);
  // Goes away: drops every connection it holds, the stalled ones included, and takes no more.
  void Hangup();

  // Paths requested so far, in order.
  QVector<QByteArray> Requests;

 private:
  struct Route {
    int Status = 200;
    QByteArray Body;
    QByteArray Location;
    bool Stalls = false;
  };
  void Answer(QTcpSocket* socket);

  QTcpServer FServer;
  QHash<QByteArray, Route> FRoutes;
};

}  // namespace tremolynx::testing
