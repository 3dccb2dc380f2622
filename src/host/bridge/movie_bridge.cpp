#include "host/bridge/movie_bridge.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include "host/base/error_log.h"
#include "host/bridge/movie_frame.h"
#include "platform/exception.h"
#include "platform/socket_owner.h"

namespace tremolynx {

namespace {

constexpr char kLibraryPath[] = "/tremolynx.js";
constexpr char kLibraryFile[] = "tremolynx.js";
constexpr char kSocketPath[] = "/movie";
// The query item by which a page relaying for a site names it: /movie?site=<origin>.
constexpr char kSiteQueryItem[] = "site";

// The site a WebSocket request names, if it names one.
std::optional<QString> RequestedSite(const QUrl& url) {
  const QUrlQuery query(url);
  if (!query.hasQueryItem(QLatin1String(kSiteQueryItem))) return std::nullopt;
  return query.queryItemValue(QLatin1String(kSiteQueryItem), QUrl::FullyDecoded);
}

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

MovieBridge::MovieBridge(quint16 port, QObject* parent)
    : QObject(parent),
      requested_port_(port),
      server_(new QTcpServer(this)),
      web_sockets_(new QWebSocketServer(QStringLiteral("Tremolynx"),
                                        QWebSocketServer::NonSecureMode, this)) {
  connect(server_, &QTcpServer::newConnection, this, &MovieBridge::AcceptConnections);
  connect(web_sockets_, &QWebSocketServer::newConnection, this, &MovieBridge::AcceptWebSockets);
}

MovieBridge::~MovieBridge() {
  StopServing();
}

quint16 MovieBridge::PortFromEnvironment() {
  bool ok = false;
  const uint port = qEnvironmentVariable("TREMOLYNX_BRIDGE_PORT").toUInt(&ok);
  return ok && port <= 65535 ? static_cast<quint16>(port) : kDefaultPort;
}

quint16 MovieBridge::Port() const {
  return server_->isListening() ? server_->serverPort() : 0;
}

bool MovieBridge::MovieConnected() const {
  return movie_ && movie_->state() == QAbstractSocket::ConnectedState;
}

void MovieBridge::LoadMovie(const QString& url) {
  if (url == QLatin1String(kBlankMovie)) {
    StopServing();
    return;
  }
  CloseMovie();
  movie_path_ = url;
  awaiting_first_movie_ = true;
  startup_variables_.clear();
  if (!server_->isListening() && !server_->listen(QHostAddress::LocalHost, requested_port_)) {
    const QString reason = server_->errorString();
    movie_path_.clear();
    awaiting_first_movie_ = false;
    throw Exception("Unable to serve the movie on port " + std::to_string(requested_port_) + ": " +
                    reason.toStdString());
  }
}

void MovieBridge::SetVariable(const QString& name, const QString& value) {
  if (MovieConnected()) {
    SendVariable(name, value);
    return;
  }
  if (!awaiting_first_movie_) return;
  for (auto& startup : startup_variables_) {
    if (startup.first == name) {
      startup.second = value;
      return;
    }
  }
  startup_variables_.emplace_back(name, value);
}

void MovieBridge::SendVariable(const QString& name, const QString& value) {
  if (MovieConnected()) Send(movie_, name, value);
}

void MovieBridge::Send(QWebSocket* socket, const QString& name, const QString& value) {
  const QString frame = MovieVariableFrame(name, value);
  // Counted in characters: the frames are ASCII but for what a page or a file named.
  if (socket->bytesToWrite() + frame.size() <= kMaxOutgoingBytes) {
    socket->sendTextMessage(frame);
    return;
  }
  ErrorLog::Append("The movie did not read what was sent to it: more than " +
                   std::to_string(kMaxOutgoingBytes) +
                   " bytes waited to be sent; it was disconnected");
  Disconnect(socket, QWebSocketProtocol::CloseCodeTooMuchData);
}

void MovieBridge::AcceptConnections() {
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

void MovieBridge::ReadRequest(QTcpSocket* socket) {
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
  if (target.isValid() && target.path() == QLatin1String(kSocketPath)) {
    if (!IsOwnOrigin(request.headers.value("origin"))) {
      Respond(socket, 403, "Forbidden", "text/plain", "Forbidden\n");
      return;
    }
    if (!serving) {
      RespondNotFound(socket);
      return;
    }
    if (RequestedSite(target) && candidates_.size() >= kMaxCandidates) {
      Respond(socket, 503, "Service Unavailable", "text/plain", "Service Unavailable\n");
      return;
    }
    socket->disconnect(this);
    web_sockets_->handleConnection(socket);
    return;
  }
  if ((request.path == "/" || request.path == "/index.html") && serving &&
      movie.open(QIODevice::ReadOnly)) {
    Respond(socket, 200, "OK", "text/html; charset=utf-8", movie.readAll());
    return;
  }
  if (request.path == kLibraryPath && serving) {
    RespondWithLibrary(socket);
    return;
  }
  RespondNotFound(socket);
}

// Any user of the computer can reach the loopback port and claim the page's origin in its headers:
// only the program's own user is served. The first refusal of each user is logged, not every one,
// so that a user who keeps trying cannot fill the log.
bool MovieBridge::IsOwnUsersConnection(const QTcpSocket& socket) {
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

void MovieBridge::RespondNotFound(QTcpSocket* socket) {
  Respond(socket, 404, "Not Found", "text/plain", "Not Found\n");
}

// Any site may import the library: it holds nothing secret, and what a site can do with it is
// decided by the user's grant, not by who loaded it. Nothing else the bridge serves is shared.
void MovieBridge::RespondWithLibrary(QTcpSocket* socket) {
  QFile library(QFileInfo(movie_path_).absoluteDir().filePath(QLatin1String(kLibraryFile)));
  if (!library.open(QIODevice::ReadOnly)) {
    RespondNotFound(socket);
    return;
  }
  Respond(socket, 200, "OK", "text/javascript; charset=utf-8", library.readAll(),
          "Access-Control-Allow-Origin: *\r\n");
}

void MovieBridge::Respond(QTcpSocket* socket, int status, const QByteArray& reason,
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

bool MovieBridge::IsOwnOrigin(const QByteArray& origin) const {
  const QByteArray port = QByteArray::number(Port());
  return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

void MovieBridge::AcceptWebSockets() {
  while (QWebSocket* socket = web_sockets_->nextPendingConnection()) {
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
    const quint64 id = ++last_connection_id_;
    connect(socket, &QWebSocket::textMessageReceived, this, &MovieBridge::ReceiveFrame);
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
      if (movie_ == socket) movie_ = nullptr;
      std::erase_if(candidates_,
                    [socket](const Candidate& candidate) { return candidate.socket == socket; });
      socket->deleteLater();
    });
    if (std::optional<QString> site = RequestedSite(socket->requestUrl())) {
      candidates_.push_back({socket, id, std::move(*site), false});
      QTimer::singleShot(candidate_timeout_ms_, this, [this, id] { ExpireCandidate(id); });
    } else {
      MakeMovie(socket, id, std::nullopt);
    }
    // A candidate hears them too: they tell nothing of the movie connected.
    for (const auto& [name, value] : startup_variables_)
      socket->sendTextMessage(MovieVariableFrame(name, value));
  }
}

void MovieBridge::MakeMovie(QWebSocket* socket, quint64 id, std::optional<QString> site) {
  CloseMovie(kReplacedCloseCode, QLatin1String(kReplacedCloseReason));
  movie_ = socket;
  movie_id_ = id;
  movie_site_ = std::move(site);
  awaiting_first_movie_ = false;
  Enqueue({QueuedKind::kMovieConnected, {}, {}, {}, id});
}

MovieBridge::Candidate* MovieBridge::FindCandidate(quint64 id) {
  for (Candidate& candidate : candidates_)
    if (candidate.id == id && candidate.socket) return &candidate;
  return nullptr;
}

MovieBridge::Candidate* MovieBridge::FindCandidate(const QObject* socket) {
  for (Candidate& candidate : candidates_)
    if (candidate.socket == socket && socket != nullptr) return &candidate;
  return nullptr;
}

void MovieBridge::SetCandidateVariable(quint64 candidate, const QString& name,
                                       const QString& value) {
  if (Candidate* found = FindCandidate(candidate)) Send(found->socket, name, value);
}

std::vector<quint64> MovieBridge::CandidateIds() const {
  std::vector<quint64> ids;
  for (const Candidate& candidate : candidates_) ids.push_back(candidate.id);
  return ids;
}

std::optional<MovieBridge::Candidate> MovieBridge::TakeCandidate(quint64 id) {
  Candidate* found = FindCandidate(id);
  if (found == nullptr) return std::nullopt;
  Candidate taken = std::move(*found);
  std::erase_if(candidates_, [id](const Candidate& candidate) { return candidate.id == id; });
  return taken;
}

bool MovieBridge::AdoptCandidate(quint64 candidate) {
  std::optional<Candidate> taken = TakeCandidate(candidate);
  if (!taken) return false;
  MakeMovie(taken->socket, candidate, std::move(taken->site));
  return true;
}

void MovieBridge::RefuseCandidate(quint64 candidate) {
  DropCandidate(candidate, QWebSocketProtocol::CloseCodeNormal);
}

void MovieBridge::DropCandidate(quint64 id, QWebSocketProtocol::CloseCode code) {
  const std::optional<Candidate> taken = TakeCandidate(id);
  if (!taken) return;
  // May be called from the socket's own signal: the socket is only scheduled for deletion.
  QWebSocket* socket = taken->socket;
  socket->disconnect(this);
  socket->close(code);
  socket->deleteLater();
}

void MovieBridge::Disconnect(QWebSocket* socket, QWebSocketProtocol::CloseCode code) {
  if (socket == movie_) {
    CloseMovie(code);
  } else if (const Candidate* candidate = FindCandidate(socket)) {
    DropCandidate(candidate->id, code);
  }
}

void MovieBridge::ExpireCandidate(quint64 id) {
  Candidate* found = FindCandidate(id);
  if (found == nullptr) return;
  // Its question may be on screen: the answer decides, however long the user takes.
  if (id == candidate_in_hand_) {
    found->expired = true;
    return;
  }
  DropCandidate(id, QWebSocketProtocol::CloseCodeNormal);
}

void MovieBridge::ReceiveFrame(const QString& frame) {
  QObject* const from = sender();
  QueuedCommand queued;
  if (from == movie_ && movie_) {
    std::optional<MovieCommand> command = ParseMovieFrame(frame);
    if (!command) return;
    queued = {
        QueuedKind::kCommand, std::move(command->command), std::move(command->args), {}, movie_id_};
    if (movie_site_) {
      // A relaying connection speaks for the site it named, and for no other.
      if (command->origin && *command->origin != *movie_site_) return;
      queued.kind = QueuedKind::kRelayed;
      queued.origin = *movie_site_;
    } else if (command->origin) {
      queued.kind = QueuedKind::kRelayed;
      queued.origin = std::move(*command->origin);
    }
  } else if (const Candidate* candidate = FindCandidate(from)) {
    std::optional<MovieCommand> command = ParseMovieFrame(frame);
    if (!command) return;
    queued = {QueuedKind::kCandidate, std::move(command->command), std::move(command->args),
              candidate->site, candidate->id};
  } else {
    return;  // a replaced or refused connection's last frames
  }
  if (dispatching_) {
    if (commands_.size() >= kMaxQueuedCommands ||
        queued_chars_ + queued.Chars() > kMaxQueuedChars) {
      DisconnectFlooding(static_cast<QWebSocket*>(from), queued.connection);
      return;
    }
    if (on_command_waiting_) ErrorLog::Guard([this] { on_command_waiting_(); });
  }
  Enqueue(std::move(queued));
}

void MovieBridge::Enqueue(QueuedCommand queued) {
  queued_chars_ += queued.Chars();
  commands_.push_back(std::move(queued));
  if (dispatching_ || dispatch_posted_) return;  // the running or posted dispatch takes it
  dispatch_posted_ = true;
  QMetaObject::invokeMethod(this, &MovieBridge::DispatchQueued, Qt::QueuedConnection);
}

void MovieBridge::DispatchQueued() {
  dispatch_posted_ = false;
  if (dispatching_) return;  // the command being handled returns to this loop
  dispatching_ = true;
  while (!commands_.empty()) {
    const QueuedCommand command = std::move(commands_.front());
    commands_.pop_front();
    queued_chars_ -= command.Chars();
    Dispatch(command);
  }
  dispatching_ = false;
}

void MovieBridge::Dispatch(const QueuedCommand& command) {
  switch (command.kind) {
    case QueuedKind::kCommand:
      if (on_command_) ErrorLog::Guard([&] { on_command_(command.command, command.args); });
      break;
    case QueuedKind::kRelayed:
      if (on_relayed_command_)
        ErrorLog::Guard(
            [&] { on_relayed_command_(command.command, command.args, command.origin); });
      break;
    case QueuedKind::kCandidate: {
      if (FindCandidate(command.connection) == nullptr || !on_candidate_command_) break;
      candidate_in_hand_ = command.connection;
      ErrorLog::Guard([&] {
        on_candidate_command_(command.connection, command.origin, command.command, command.args);
      });
      candidate_in_hand_ = 0;
      // Its time ran out while it was being handled, and nothing decided it.
      if (const Candidate* left = FindCandidate(command.connection); left && left->expired)
        DropCandidate(command.connection, QWebSocketProtocol::CloseCodeNormal);
      break;
    }
    case QueuedKind::kMovieConnected:
      if (on_movie_connected_) ErrorLog::Guard(on_movie_connected_);
      break;
  }
}

void MovieBridge::DisconnectFlooding(QWebSocket* socket, quint64 id) {
  const size_t dropped = std::erase_if(commands_, [this, id](const QueuedCommand& command) {
    if (command.connection != id) return false;
    queued_chars_ -= command.Chars();
    return true;
  });
  // Called from the socket's own signal: closing only schedules its deletion.
  Disconnect(socket, QWebSocketProtocol::CloseCodeTooMuchData);
  ErrorLog::Append(
      "The movie sent more commands than may wait for the one being handled; it was "
      "disconnected and its " +
      std::to_string(dropped) + " waiting commands were dropped");
}

void MovieBridge::CloseMovie(QWebSocketProtocol::CloseCode code, const QString& reason) {
  if (!movie_) return;
  QWebSocket* movie = movie_;
  movie_ = nullptr;
  movie_site_.reset();
  movie->disconnect(this);
  movie->close(code, reason);
  movie->deleteLater();
}

void MovieBridge::StopServing() {
  CloseMovie();
  for (const quint64 id : CandidateIds()) DropCandidate(id, QWebSocketProtocol::CloseCodeNormal);
  candidates_.clear();  // those whose socket has already gone
  movie_path_.clear();
  awaiting_first_movie_ = false;
  startup_variables_.clear();
  commands_.clear();
  queued_chars_ = 0;
  server_->close();
}

}  // namespace tremolynx
