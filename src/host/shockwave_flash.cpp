/*
 * Serves a movie page and its script library over HTTP on the local machine and talks to the page
 * over a WebSocket on the same port. LoadMovie starts listening; ReadRequest answers each request
 * or hands the socket to the WebSocket server, and AdoptMovie makes the result the one current
 * movie. Variables go out as text frames, held back until the first movie connects. Commands come
 * in through ReceiveFrame, wait in a queue and reach the callbacks from DispatchQueued, one at a
 * time, even when a callback runs an event loop of its own.
 */
#include "host/shockwave_flash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include "host/error_log.h"
#include "host/movie_frame.h"
#include "platform/exception.h"

namespace tremolynx {

namespace {

constexpr char kAboutBlank[] = "about:blank";
constexpr char kLibraryPath[] = "/tremolynx.js";
constexpr char kLibraryFile[] = "tremolynx.js";

// The request line and the headers of one HTTP request, once they have all arrived.
struct Request {
  QByteArray Method;
  QByteArray Path;
  QHash<QByteArray, QByteArray> Headers;  // names in lower case
};

// "GET /movie HTTP/1.1" splits into exactly three parts; anything else is refused. Lines are split
// at the line feed, and trimming removes the carriage return.
bool ParseRequest(const QByteArray& head, Request& request) {
  const QList<QByteArray> lines = head.split('\n');
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) return false;
  request.Method = first[0];
  request.Path = first[1];
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    // Lines without a colon, or with nothing before it, are ignored. A header sent twice keeps its
    // last value.
    if (colon <= 0) continue;
    request.Headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
  }
  return true;
}

}  // namespace

// The WebSocket server never listens itself: it gets its sockets from ReadRequest, which lets both
// protocols share one port.
TShockwaveFlash::TShockwaveFlash(quint16 port, QObject* parent)
    : QObject(parent),
      FRequestedPort(port),
      FServer(new QTcpServer(this)),
      FWebSockets(new QWebSocketServer(QStringLiteral("Tremolynx"), QWebSocketServer::NonSecureMode,
                                       this)) {
  connect(FServer, &QTcpServer::newConnection, this, &TShockwaveFlash::AcceptConnections);
  connect(FWebSockets, &QWebSocketServer::newConnection, this, &TShockwaveFlash::AdoptMovie);
}

TShockwaveFlash::~TShockwaveFlash() {
  StopServing();
}

// An unset variable, a text that is no number or 70000 gives kDefaultPort. 0 is accepted and lets
// the system choose a port, which Port then tells.
quint16 TShockwaveFlash::PortFromEnvironment() {
  bool ok = false;
  const uint port = qEnvironmentVariable("TREMOLYNX_BRIDGE_PORT").toUInt(&ok);
  return ok && port <= 65535 ? static_cast<quint16>(port) : kDefaultPort;
}

quint16 TShockwaveFlash::Port() const {
  return FServer->isListening() ? FServer->serverPort() : 0;
}

bool TShockwaveFlash::MovieConnected() const {
  return FMovie && FMovie->state() == QAbstractSocket::ConnectedState;
}

void TShockwaveFlash::LoadMovie(int /*layer*/, const QString& url) {
  if (url == QLatin1String(kAboutBlank)) {
    StopServing();
    return;
  }
  // A movie already connected is closed, but a server already listening goes on, on the same port.
  CloseMovie();
  FMoviePath = url;
  FAwaitingFirstMovie = true;
  FStartupVariables.clear();
  if (!FServer->isListening() && !FServer->listen(QHostAddress::LocalHost, FRequestedPort)) {
    const QString reason = FServer->errorString();
    // Undone before throwing, so that SetVariable does not collect values for a movie that cannot
    // come.
    FMoviePath.clear();
    FAwaitingFirstMovie = false;
    throw Exception("Unable to serve the movie on port " + std::to_string(FRequestedPort) + ": " +
                    reason.toStdString());
  }
}

void TShockwaveFlash::SetVariable(const QString& name, const QString& value) {
  if (MovieConnected()) {
    SendVariable(name, value);
    return;
  }
  // Once a first movie has connected, a value set while none is connected is dropped.
  if (!FAwaitingFirstMovie) return;
  for (auto& startup : FStartupVariables) {
    // Setting a name again replaces its value but keeps its place: a=1, b=2, a=3 is sent as a=3,
    // b=2.
    if (startup.first == name) {
      startup.second = value;
      return;
    }
  }
  FStartupVariables.emplace_back(name, value);
}

void TShockwaveFlash::SendVariable(const QString& name, const QString& value) {
  if (MovieConnected()) FMovie->sendTextMessage(MovieVariableFrame(name, value));
}

void TShockwaveFlash::AcceptConnections() {
  while (QTcpSocket* socket = FServer->nextPendingConnection()) {
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ReadRequest(socket); });
    // The receiver is the socket itself, so the later disconnect(this) calls leave this clean-up
    // in place.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
}

void TShockwaveFlash::ReadRequest(QTcpSocket* socket) {
  // Peek, do not read: a WebSocket upgrade hands the untouched request to the WebSocket server.
  const QByteArray head = socket->peek(kMaxRequestHeaderBytes + 4);
  const qsizetype end = head.indexOf("\r\n\r\n");
  // The header is not complete yet. The peeked bytes stay in the socket, and the next readyRead
  // looks at them again from the start, unless they have already passed the limit.
  if (end < 0) {
    if (head.size() > kMaxRequestHeaderBytes) socket->abort();
    return;
  }
  Request request;
  if (!ParseRequest(head.left(end), request)) {
    Respond(socket, 400, "Bad Request", "text/plain", "Bad Request\n");
    return;
  }
  if (request.Method != "GET") {
    Respond(socket, 405, "Method Not Allowed", "text/plain", "Method Not Allowed\n");
    return;
  }
  QFile movie(FMoviePath);
  const bool serving = !FMoviePath.isEmpty() && movie.exists();
  if (request.Path == "/movie") {
    // Browsers name the page's origin in a WebSocket handshake. A page from elsewhere, or a
    // request without the header, is turned away before the upgrade.
    if (!IsOwnOrigin(request.Headers.value("origin"))) {
      Respond(socket, 403, "Forbidden", "text/plain", "Forbidden\n");
      return;
    }
    if (!serving) {
      RespondNotFound(socket);
      return;
    }
    // From here the bytes belong to the WebSocket server; left connected, ReadRequest would take
    // its frames for HTTP.
    socket->disconnect(this);
    FWebSockets->handleConnection(socket);
    return;
  }
  if ((request.Path == "/" || request.Path == "/index.html") && serving &&
      movie.open(QIODevice::ReadOnly)) {
    Respond(socket, 200, "OK", "text/html; charset=utf-8", movie.readAll());
    return;
  }
  if (request.Path == kLibraryPath && serving) {
    RespondWithLibrary(socket);
    return;
  }
  RespondNotFound(socket);
}

void TShockwaveFlash::RespondNotFound(QTcpSocket* socket) {
  Respond(socket, 404, "Not Found", "text/plain", "Not Found\n");
}

// Any site may import the library: it holds nothing secret, and what a site can do with it is
// decided by the user's grant, not by who loaded it. Nothing else the bridge serves is shared.
void TShockwaveFlash::RespondWithLibrary(QTcpSocket* socket) {
  // The library is looked for in the movie file's own folder.
  QFile library(QFileInfo(FMoviePath).absoluteDir().filePath(QLatin1String(kLibraryFile)));
  if (!library.open(QIODevice::ReadOnly)) {
    RespondNotFound(socket);
    return;
  }
  Respond(socket, 200, "OK", "text/javascript; charset=utf-8", library.readAll(),
          "Access-Control-Allow-Origin: *\r\n");
}

void TShockwaveFlash::Respond(QTcpSocket* socket, int status, const QByteArray& reason,
                              const QByteArray& type, const QByteArray& body,
                              const QByteArray& extraHeaders) {
  // Stops further readyRead signals from bringing a second answer on this connection.
  socket->disconnect(this);
  // ReadRequest only peeked, so the request is still unread at this point.
  socket->read(socket->bytesAvailable());
  QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
  response += "Content-Type: " + type + "\r\n";
  response += extraHeaders;
  response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  response += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  socket->write(response + body);
  // Closes only after the response waiting in the socket's buffer has been written.
  socket->disconnectFromHost();
}

bool TShockwaveFlash::IsOwnOrigin(const QByteArray& origin) const {
  const QByteArray port = QByteArray::number(Port());
  return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

void TShockwaveFlash::AdoptMovie() {
  while (QWebSocket* socket = FWebSockets->nextPendingConnection()) {
    // Takes the socket over from the WebSocket server, which owns its pending connections.
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
    // The newest movie wins; the old one learns from the close code that it was replaced.
    CloseMovie(kReplacedCloseCode, QLatin1String(kReplacedCloseReason));
    FMovie = socket;
    // Commands are marked with this number, so those of a replaced movie can be told from the new
    // one's in the queue.
    ++FConnection;
    connect(socket, &QWebSocket::textMessageReceived, this, &TShockwaveFlash::ReceiveFrame);
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
      // Only if it is still the current movie: a newer one must not be cleared.
      if (FMovie == socket) FMovie = nullptr;
      socket->deleteLater();
    });
    FAwaitingFirstMovie = false;
    // The list is kept, so a movie that connects again gets the same start-up values.
    for (const auto& [name, value] : FStartupVariables) SendVariable(name, value);
  }
}

void TShockwaveFlash::ReceiveFrame(const QString& frame) {
  if (sender() != FMovie) return;  // a replaced movie's last frames
  std::optional<TMovieCommand> command = ParseMovieFrame(frame);
  if (!command) return;
  QueuedCommand queued{std::move(command->Command), std::move(command->Args),
                       std::move(command->Origin), FConnection};
  // True only when the callback being handled runs an event loop. Only then do the queue limits
  // apply, as the queue cannot drain until that callback returns.
  if (FDispatching) {
    if (FCommands.size() >= kMaxQueuedCommands || FQueuedChars + queued.Chars() > kMaxQueuedChars) {
      DisconnectFloodingMovie();
      return;
    }
    if (OnCommandWaiting) TErrorLog::Guard([this] { OnCommandWaiting(); });
  }
  FQueuedChars += queued.Chars();
  FCommands.push_back(std::move(queued));
  if (FDispatching || FDispatchPosted) return;  // the running or posted dispatch takes it
  FDispatchPosted = true;
  // Queued, so that callbacks run outside the socket's signal. Three frames arriving before the
  // event loop gets to it share one dispatch.
  QMetaObject::invokeMethod(this, &TShockwaveFlash::DispatchQueued, Qt::QueuedConnection);
}

void TShockwaveFlash::DispatchQueued() {
  FDispatchPosted = false;
  if (FDispatching) return;  // the command being handled returns to this loop
  FDispatching = true;
  while (!FCommands.empty()) {
    const QueuedCommand command = std::move(FCommands.front());
    // Taken out before the callback runs, so the callback may call StopServing, which empties the
    // queue; the loop then simply ends.
    FCommands.pop_front();
    FQueuedChars -= command.Chars();
    // A command without an origin is the page's own; one with an origin was relayed for another
    // site. If the matching callback is not set, the command is dropped.
    if (!command.Origin) {
      if (OnFSCommand) TErrorLog::Guard([&] { OnFSCommand(command.Command, command.Args); });
    } else if (OnRelayedFSCommand) {
      TErrorLog::Guard([&] { OnRelayedFSCommand(command.Command, command.Args, *command.Origin); });
    }
  }
  FDispatching = false;
}

void TShockwaveFlash::DisconnectFloodingMovie() {
  const size_t dropped = std::erase_if(FCommands, [this](const QueuedCommand& command) {
    // Commands left by an earlier connection stay in the queue; only the current movie's go, and
    // their characters are taken off the total.
    if (command.Connection != FConnection) return false;
    FQueuedChars -= command.Chars();
    return true;
  });
  // Called from the socket's own signal: CloseMovie only schedules its deletion.
  CloseMovie(QWebSocketProtocol::CloseCodeTooMuchData);
  TErrorLog::Append(
      "The movie sent more commands than may wait for the one being handled; it was "
      "disconnected and its " +
      std::to_string(dropped) + " waiting commands were dropped");
}

void TShockwaveFlash::CloseMovie(QWebSocketProtocol::CloseCode code, const QString& reason) {
  if (!FMovie) return;
  QWebSocket* movie = FMovie;
  FMovie = nullptr;
  // This also cuts the handler that would delete the socket on disconnect, hence the deleteLater
  // below.
  movie->disconnect(this);
  movie->close(code, reason);
  movie->deleteLater();
}

void TShockwaveFlash::StopServing() {
  CloseMovie();
  FMoviePath.clear();
  FAwaitingFirstMovie = false;
  FStartupVariables.clear();
  // LoadMovie with a new movie leaves waiting commands to be handled; stopping drops them, and the
  // character count must go back to zero with them.
  FCommands.clear();
  FQueuedChars = 0;
  FServer->close();
}

}  // namespace tremolynx
