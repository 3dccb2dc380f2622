#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

#include "support/qt_wait.h"

namespace tremolynx::testing {

// A loopback port that nothing listens on now, for a program started by a test.
inline quint16 FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// Sends a raw HTTP request to 127.0.0.1:`port` and returns everything answered before the server
// closes the connection, or "refused" when nothing takes it.
inline QByteArray HttpExchange(quint16 port, const QByteArray& request) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!WaitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 3000))
    return "refused";
  socket.write(request);
  QByteArray answer;
  WaitUntil([&] {
    answer += socket.readAll();
    return socket.state() == QAbstractSocket::UnconnectedState;
  });
  return answer + socket.readAll();
}

}  // namespace tremolynx::testing
