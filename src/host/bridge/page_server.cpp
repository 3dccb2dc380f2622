#include "host/bridge/page_server.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <string>

#include "host/base/error_log.h"
#include "host/bridge/socket_request.h"
#include "platform/exception.h"
#include "platform/socket_owner.h"

namespace tremolynx {

namespace {

// Sent by a browser that fetches a script to register as a service worker (in lower case, as the
// headers are kept).
constexpr char kServiceWorkerHeader[] = "service-worker";

// The request line and the headers of one HTTP request, once they have all arrived.
struct Request {
  QByteArray method;
  QByteArray path;
  QHash<QByteArray, QByteArray> headers;  // names in lower case
};

bool ParseRequest(const QByteArray& head, Request& request) {
  const QList<QByteArray> lines = head.split('\n');
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) return false;
  request.method = first[0];
  request.path = first[1];
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
  }
  return true;
}

}  // namespace

PageServer::PageServer(QObject* parent) : QObject(parent), server_(new QTcpServer(this)) {
  connect(server_, &QTcpServer::newConnection, this, &PageServer::AcceptConnections);
}

PageServer::~PageServer() = default;

void PageServer::Listen(quint16 port) {
  if (server_->isListening() || server_->listen(QHostAddress::LocalHost, port)) return;
  throw Exception("Unable to serve the movie on port " + std::to_string(port) + ": " +
                  server_->errorString().toStdString());
}

void PageServer::Close() {
  server_->close();
}

quint16 PageServer::Port() const {
  return server_->isListening() ? server_->serverPort() : 0;
}

void PageServer::AcceptConnections() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    if (!IsOwnUsersConnection(*socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ReadRequest(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
}

void PageServer::ReadRequest(QTcpSocket* socket) {
  // Peek, do not read: a WebSocket upgrade hands the untouched request to the WebSocket server.
  const QByteArray head = socket->peek(kMaxRequestHeaderBytes + 4);
  const qsizetype end = head.indexOf("\r\n\r\n");
  if (end < 0) {
    if (head.size() > kMaxRequestHeaderBytes) socket->abort();
    return;
  }
  Request request;
  if (!ParseRequest(head.left(end), request)) {
    Respond(socket, 400, "Bad Request", "text/plain", "Bad Request\n");
    return;
  }
  // A service worker registered on the bridge's origin would outlive the page and the program, and
  // keep the origin's rights.
  if (request.headers.contains(kServiceWorkerHeader)) {
    Respond(socket, 403, "Forbidden", "text/plain", "Forbidden\n");
    return;
  }
  if (request.method != "GET") {
    Respond(socket, 405, "Method Not Allowed", "text/plain", "Method Not Allowed\n");
    return;
  }
  QFile movie(movie_path_);
  const bool serving = !movie_path_.isEmpty() && movie.exists();
  const QUrl target(QStringLiteral("http://bridge") + QString::fromLatin1(request.path));
  if (target.isValid() && target.path() == QLatin1String(bridge_paths::kSocketPath)) {
    if (!IsOwnOrigin(request.headers.value("origin"))) {
      Respond(socket, 403, "Forbidden", "text/plain", "Forbidden\n");
      return;
    }
    if (!serving) {
      RespondNotFound(socket);
      return;
    }
    if (on_upgrade_allowed_ && !on_upgrade_allowed_(ReadSocketRequest(target))) {
      Respond(socket, 503, "Service Unavailable", "text/plain", "Service Unavailable\n");
      return;
    }
    socket->disconnect(this);
    if (on_upgrade_) {
      on_upgrade_(socket);
    } else {
      socket->abort();
      socket->deleteLater();
    }
    return;
  }
  if ((request.path == "/" || request.path == "/index.html") && serving &&
      movie.open(QIODevice::ReadOnly)) {
    Respond(socket, 200, "OK", "text/html; charset=utf-8", movie.readAll());
    return;
  }
  if (request.path == bridge_paths::kLibraryPath && serving) {
    RespondWithLibrary(socket);
    return;
  }
  RespondNotFound(socket);
}

// Any user of the computer can reach the loopback port and claim the page's origin in its headers:
// only the program's own user is served. The first refusal of each user is logged, not every one,
// so that a user who keeps trying cannot fill the log.
bool PageServer::IsOwnUsersConnection(const QTcpSocket& socket) {
  const std::optional<uid_t> owner = platform::TcpSocketOwner(
      {socket.peerAddress().toString().toStdString(), socket.peerPort()},
      {socket.localAddress().toString().toStdString(), socket.localPort()});
  if (owner == ::geteuid()) return true;
  if (refused_owners_.insert(owner).second) {
    const std::string user = owner ? "user " + std::to_string(*owner) : "an unknown user";
    ErrorLog::Append("The movie bridge refused a connection from " +
                     socket.peerAddress().toString().toStdString() + ":" +
                     std::to_string(socket.peerPort()) + " of " + user +
                     ": it serves only the program's own user (further refusals of that user are "
                     "not logged)");
  }
  return false;
}

void PageServer::RespondNotFound(QTcpSocket* socket) {
  Respond(socket, 404, "Not Found", "text/plain", "Not Found\n");
}

// Any site may import the library: it holds nothing secret, and what a site can do with it is
// decided by the user's grant, not by who loaded it. Nothing else the bridge serves is shared.
void PageServer::RespondWithLibrary(QTcpSocket* socket) {
  QFile library(
      QFileInfo(movie_path_).absoluteDir().filePath(QLatin1String(bridge_paths::kLibraryFile)));
  if (!library.open(QIODevice::ReadOnly)) {
    RespondNotFound(socket);
    return;
  }
  Respond(socket, 200, "OK", "text/javascript; charset=utf-8", library.readAll(),
          "Access-Control-Allow-Origin: *\r\n");
}

void PageServer::Respond(QTcpSocket* socket, int status, const QByteArray& reason,
                         const QByteArray& type, const QByteArray& body,
                         const QByteArray& extra_headers) {
  socket->disconnect(this);
  socket->read(socket->bytesAvailable());
  QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
  response += "Content-Type: " + type + "\r\n";
  response += extra_headers;
  response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  response += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  socket->write(response + body);
  socket->disconnectFromHost();
}

bool PageServer::IsOwnOrigin(const QByteArray& origin) const {
  const QByteArray port = QByteArray::number(Port());
  return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

}  // namespace tremolynx
