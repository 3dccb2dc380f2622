/*
 * Serves the movie and carries messages between WebSocket connections and the program's callbacks.
 * A connection passes UpgradeAllowed and AcceptWebSocket and becomes the movie, a Web MIDI session
 * or, when it names a site, a candidate that AdoptCandidate may later turn into one of the two.
 * ReceiveFrame parses incoming frames into queue entries; Dispatch handles the queue shared by
 * movie and candidates, DispatchSession that of each session. Values leave through Send, which
 * limits what may wait in a socket. The end of a movie or session is reported by RaiseEnded, at
 * once or queued behind earlier commands.
 */
#include "host/bridge/movie_bridge.h"

#include <QTimer>
#include <QWebSocket>

#include "host/base/error_log.h"
#include "host/bridge/movie_frame.h"
#include "host/bridge/page_server.h"
#include "platform/exception.h"

namespace tremolynx {

MovieBridge::MovieBridge(quint16 port, QObject* parent)
    : QObject(parent),
      requested_port_(port),
      page_server_(new PageServer(this)),
      sockets_(new SocketAcceptor(
          [this](QWebSocket* socket, quint64 id, SocketRequest request) {
            AcceptWebSocket(socket, id, std::move(request));
          },
          this)),
      commands_(
          new CommandQueue([this](const CommandQueue::Entry& entry) { Dispatch(entry); }, this)) {
  page_server_->SetOnUpgradeAllowed(
      [this](const SocketRequest& request) { return UpgradeAllowed(request); });
  page_server_->SetOnUpgrade([this](QTcpSocket* socket) { sockets_->Take(socket); });
}

// Runs while the queue and the page server still exist: as children they are destroyed after this
// body, by QObject's destructor.
MovieBridge::~MovieBridge() {
  StopServing();
}

// Text that is no number, or a number above 65535, gives kDefaultPort: "8080" yields 8080, "70000"
// the default, and "0" passes as port 0.
quint16 MovieBridge::PortFromEnvironment() {
  bool ok = false;
  const uint port = qEnvironmentVariable(kPortVariable).toUInt(&ok);
  return ok && port <= 65535 ? static_cast<quint16>(port) : kDefaultPort;
}

quint16 MovieBridge::Port() const {
  return page_server_->Port();
}

bool MovieBridge::MovieConnected() const {
  return movie_ && movie_->state() == QAbstractSocket::ConnectedState;
}

// ConnectionLost leaves movie_site_ set when the socket drops by itself, so the site is handed out
// only while the movie is connected.
std::optional<QString> MovieBridge::MovieSite() const {
  return MovieConnected() ? movie_site_ : std::nullopt;
}

void MovieBridge::DismissMovie(QWebSocketProtocol::CloseCode code, const QString& reason) {
  CloseMovie(code, reason);
}

// The blank movie stops the serving. Any other URL closes the present movie, discards the stored
// variables and starts a new wait, during which SetVariable stores values for connections to come.
// When listening fails, the path and the waiting flag are taken back before the exception goes on,
// so that nothing is collected for a movie that cannot arrive.
void MovieBridge::LoadMovie(const QString& url) {
  if (url == QLatin1String(kBlankMovie)) {
    StopServing();
    return;
  }
  CloseMovie();
  page_server_->SetMoviePath(url);
  awaiting_first_movie_ = true;
  startup_variables_.clear();
  try {
    page_server_->Listen(requested_port_);
  } catch (const Exception&) {
    page_server_->SetMoviePath({});
    awaiting_first_movie_ = false;
    throw;
  }
}

// The movie gets nothing before its announcement has been handled. An id that no longer belongs to
// a connection is ignored without an error.
void MovieBridge::SendTo(quint64 connection, const QString& name, const QString& value) {
  if (connection == movie_id_) {
    if (MovieConnected() && movie_announced_) Send(movie_, name, value);
    return;
  }
  if (const SessionRegistry::Session* session = sessions_.Find(connection);
      session != nullptr && session->socket)
    Send(session->socket, name, value);
}

std::vector<std::pair<quint64, QString>> MovieBridge::SiteSessions() const {
  std::vector<std::pair<quint64, QString>> sites;
  for (const quint64 id : sessions_.Ids())
    if (const SessionRegistry::Session* session = sessions_.Find(id); session->site)
      sites.emplace_back(id, *session->site);
  return sites;
}

void MovieBridge::DismissSession(quint64 session, QWebSocketProtocol::CloseCode code,
                                 const QString& reason) {
  CloseSession(session, code, reason, EndRaised::kNow);
}

// With a movie connected, the value goes to it or, when AnswersGoToMovie says no, to nobody.
// Before the first movie it is stored, one value per name: "a" set to 1 and then to 2 leaves a
// single entry holding 2. Once that movie has connected, nothing more is stored until the next
// LoadMovie.
void MovieBridge::SetVariable(const QString& name, const QString& value) {
  if (MovieConnected()) {
    if (AnswersGoToMovie()) Send(movie_, name, value);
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

// A candidate adopted by its own command is the movie before its announcement has run: the
// rest of that command is answered to nobody, as the announcement is.
bool MovieBridge::AnswersGoToMovie() const {
  return movie_announced_ && (!answering_ || *answering_ == movie_id_);
}

// Keeps a connection that stops reading from growing the send buffer without limit: a frame that
// would take it past kMaxOutgoingBytes is not sent, and the connection is closed. Callers must
// expect the movie or session to be gone afterwards.
void MovieBridge::Send(QWebSocket* socket, const QString& name, const QString& value) {
  const QString frame = MovieVariableFrame(name, value);
  // Counted in characters: the frames are ASCII but for what a page or a file named.
  if (socket->bytesToWrite() + frame.size() <= kMaxOutgoingBytes) {
    socket->sendTextMessage(frame);
    return;
  }
  ErrorLog::Append(
      std::string(sessions_.Find(socket) != nullptr ? "A Web MIDI page" : "The movie") +
      " did not read what was sent to it: more than " + std::to_string(kMaxOutgoingBytes) +
      " bytes waited to be sent; it was disconnected");
  Disconnect(socket, QWebSocketProtocol::CloseCodeTooMuchData);
}

// A request naming a site counts against the candidates only, even for Web MIDI, since
// AdoptCandidate checks the session limits later. A plain movie request passes because it replaces
// the present movie.
bool MovieBridge::UpgradeAllowed(const SocketRequest& request) {
  if (request.site) return !candidates_.Full();
  if (request.web_midi && sessions_.Full()) {
    RefuseSession();
    return false;
  }
  return true;
}

// Logs one refusal and then stays silent until EndSession clears the flag, so a page that keeps
// reconnecting adds no further lines.
void MovieBridge::RefuseSession(const std::string& why) {
  if (session_refusal_logged_) return;
  session_refusal_logged_ = true;
  ErrorLog::Append(why.empty() ? "A Web MIDI page was refused: " + std::to_string(kMaxSessions) +
                                     " are connected already"
                               : why);
}

void MovieBridge::AcceptWebSocket(QWebSocket* socket, quint64 id, SocketRequest request) {
  // Checked again: several upgrades may have been allowed before the first was accepted.
  if (!request.site && request.web_midi && sessions_.Full()) {
    RefuseSession();
    Hangup(socket, kSessionsFullCloseCode, QLatin1String(kSessionsFullCloseReason));
    return;
  }
  connect(socket, &QWebSocket::textMessageReceived, this, &MovieBridge::ReceiveFrame);
  connect(socket, &QWebSocket::disconnected, this,
          [this, socket, id] { ConnectionLost(socket, id); });
  // The site is tested first: a Web MIDI page relaying for a site must wait as a candidate and not
  // become a session at once.
  if (request.site) {
    candidates_.Add(socket, id, std::move(*request.site), request.web_midi);
    QTimer::singleShot(candidate_timeout_ms_, this, [this, id] { ExpireCandidate(id); });
  } else if (request.web_midi) {
    AddSession(socket, id, std::nullopt);
  } else {
    MakeMovie(socket, id, std::nullopt);
  }
  // A candidate hears them too: they tell nothing of the movie connected.
  for (const auto& [name, value] : startup_variables_)
    socket->sendTextMessage(MovieVariableFrame(name, value));
}

// Reached when a socket closes without Hangup, which cuts this signal. The end is queued, not
// raised, so that commands already received from the connection are handled before it. A candidate
// is forgotten without any end being reported.
void MovieBridge::ConnectionLost(QWebSocket* socket, quint64 id) {
  candidates_.Forget(socket);
  if (movie_ == socket) {
    movie_ = nullptr;
    commands_->Push({CommandQueue::Kind::kEnded, {}, {}, {}, id});
  } else if (SessionRegistry::Session* session = sessions_.Find(socket)) {
    session->socket = nullptr;
    session->commands->Push({CommandQueue::Kind::kEnded, {}, {}, {}, id});
  }
}

// Each session has its own queue, so a modal box opened by the movie's command does not hold back
// a session's commands.
void MovieBridge::AddSession(QWebSocket* socket, quint64 id, std::optional<QString> site) {
  auto* commands =
      new CommandQueue([this](const CommandQueue::Entry& entry) { DispatchSession(entry); }, this);
  sessions_.Add({socket, id, std::move(site), commands});
}

void MovieBridge::DispatchSession(const CommandQueue::Entry& entry) {
  if (entry.kind == CommandQueue::Kind::kEnded) {
    EndSession(entry.connection);
    return;
  }
  if (!on_session_command_) return;
  std::optional<QString> origin;
  if (entry.kind == CommandQueue::Kind::kSessionRelayed) origin = entry.origin;
  ErrorLog::Guard(
      [&] { on_session_command_(entry.connection, origin, entry.command, entry.args); });
}

void MovieBridge::EndSession(quint64 id) {
  // Taking the entry out first lets the end be raised only once: a queued kEnded that comes after
  // the session was closed finds nothing here.
  std::optional<SessionRegistry::Session> taken = sessions_.Take(id);
  if (!taken) return;
  // May be called from the session's own queue, which is only scheduled for deletion.
  taken->commands->Clear();
  taken->commands->deleteLater();
  session_refusal_logged_ = false;
  RaiseEnded(id);
}

void MovieBridge::RaiseEnded(quint64 connection) {
  if (on_connection_ended_) ErrorLog::Guard([&] { on_connection_ended_(connection); });
}

// Drops the waiting commands and closes the socket if there is one. kNow ends the session here;
// kAfterCommand puts the end in the session's queue, behind the command being handled. The entry
// loses its socket at once, so SendTo sends nothing more meanwhile.
void MovieBridge::CloseSession(quint64 id, QWebSocketProtocol::CloseCode code,
                               const QString& reason, EndRaised end) {
  SessionRegistry::Session* session = sessions_.Find(id);
  if (session == nullptr) return;
  session->commands->DropFrom(id);
  if (QWebSocket* socket = session->socket) {
    session->socket = nullptr;
    Hangup(socket, code, reason);
    if (end == EndRaised::kAfterCommand) {
      session->commands->Push({CommandQueue::Kind::kEnded, {}, {}, {}, id});
      return;
    }
  } else if (end == EndRaised::kAfterCommand) {
    return;  // its end is queued already
  }
  EndSession(id);
}

// Only one connection is the movie, so the present one is closed as replaced first. Until Dispatch
// has handled the kMovieConnected pushed here, SetVariable and SendTo send the new movie nothing.
void MovieBridge::MakeMovie(QWebSocket* socket, quint64 id, std::optional<QString> site) {
  CloseMovie(kReplacedCloseCode, QLatin1String(kReplacedCloseReason));
  movie_ = socket;
  movie_id_ = id;
  movie_site_ = std::move(site);
  movie_announced_ = false;
  awaiting_first_movie_ = false;
  commands_->Push({CommandQueue::Kind::kMovieConnected, {}, {}, {}, id});
}

void MovieBridge::SetCandidateVariable(quint64 candidate, const QString& name,
                                       const QString& value) {
  if (CandidateRegistry::Candidate* found = candidates_.Find(candidate))
    Send(found->socket, name, value);
}

// Checks the session limits here because the upgrade counted this connection as a candidate only.
// False means that no such candidate was left or that it was refused; a refused one has been hung
// up and removed as well.
bool MovieBridge::AdoptCandidate(quint64 candidate) {
  std::optional<CandidateRegistry::Candidate> taken = candidates_.Take(candidate);
  if (!taken) return false;
  if (!taken->web_midi) {
    MakeMovie(taken->socket, candidate, std::move(taken->site));
    return true;
  }
  const bool site_full = sessions_.FullFor(taken->site);
  if (sessions_.Full() || site_full) {
    if (site_full)
      RefuseSession("A Web MIDI page of " + taken->site.toStdString() + " was refused: " +
                    std::to_string(kMaxSessionsPerSite) + " of its pages are connected already");
    else
      RefuseSession();
    Hangup(taken->socket, kSessionsFullCloseCode, QLatin1String(kSessionsFullCloseReason));
    return false;
  }
  AddSession(taken->socket, candidate, std::move(taken->site));
  return true;
}

void MovieBridge::RefuseCandidate(quint64 candidate) {
  DropCandidate(candidate, QWebSocketProtocol::CloseCodeNormal);
}

void MovieBridge::DropCandidate(quint64 id, QWebSocketProtocol::CloseCode code) {
  const std::optional<CandidateRegistry::Candidate> taken = candidates_.Take(id);
  if (taken) Hangup(taken->socket, code);
}

// Cutting the signals keeps `disconnected` from reaching ConnectionLost, so the caller must see to
// the end of the connection itself.
void MovieBridge::Hangup(QWebSocket* socket, QWebSocketProtocol::CloseCode code,
                         const QString& reason) {
  // May be called from the socket's own signal: the socket is only scheduled for deletion.
  socket->disconnect(this);
  socket->close(code, reason);
  socket->deleteLater();
}

// Uses kAfterCommand because Send can come here from inside a handler, which should return before
// the end of its connection is raised. A candidate has no end to report.
void MovieBridge::Disconnect(QWebSocket* socket, QWebSocketProtocol::CloseCode code) {
  if (socket == movie_) {
    CloseMovie(code, {}, EndRaised::kAfterCommand);
  } else if (const SessionRegistry::Session* session = sessions_.Find(socket)) {
    CloseSession(session->id, code, {}, EndRaised::kAfterCommand);
  } else if (const CandidateRegistry::Candidate* candidate = candidates_.Find(socket)) {
    DropCandidate(candidate->id, code);
  }
}

// The timer is not stopped when a candidate is decided or lost; it then finds nothing under the
// id.
void MovieBridge::ExpireCandidate(quint64 id) {
  CandidateRegistry::Candidate* found = candidates_.Find(id);
  if (found == nullptr) return;
  // Its question may be on screen: the answer decides, however long the user takes.
  if (id == candidates_.InHand()) {
    found->expired = true;
    return;
  }
  DropCandidate(id, QWebSocketProtocol::CloseCodeNormal);
}

// Sorts a frame by its socket, which sender() knows only while this runs as a slot. For the movie
// and sessions, the connection's own site decides the origin, and a frame's origin counts only
// where there is none. A movie of site A that names B has its frame dropped; naming A or nobody,
// it is relayed for A.
void MovieBridge::ReceiveFrame(const QString& frame) {
  QObject* const from = sender();
  CommandQueue::Entry queued;
  CommandQueue* queue = commands_;
  if (from == movie_ && movie_) {
    std::optional<MovieCommand> command = ParseMovieFrame(frame);
    if (!command) return;
    queued = {CommandQueue::Kind::kCommand,
              std::move(command->command),
              std::move(command->args),
              {},
              movie_id_};
    if (movie_site_) {
      // A relaying connection speaks for the site it named, and for no other.
      if (command->origin && *command->origin != *movie_site_) return;
      queued.kind = CommandQueue::Kind::kRelayed;
      queued.origin = *movie_site_;
    } else if (command->origin) {
      queued.kind = CommandQueue::Kind::kRelayed;
      queued.origin = std::move(*command->origin);
    }
  } else if (const CandidateRegistry::Candidate* candidate = candidates_.Find(from)) {
    std::optional<MovieCommand> command = ParseMovieFrame(frame);
    if (!command) return;
    queued = {CommandQueue::Kind::kCandidate, std::move(command->command), std::move(command->args),
              candidate->site, candidate->id};
  } else if (const SessionRegistry::Session* session = sessions_.Find(from)) {
    std::optional<MovieCommand> command = ParseMovieFrame(frame);
    if (!command) return;
    queued = {CommandQueue::Kind::kSession,
              std::move(command->command),
              std::move(command->args),
              {},
              session->id};
    if (session->site && command->origin && *command->origin != *session->site) return;
    if (session->site || command->origin) {
      queued.kind = CommandQueue::Kind::kSessionRelayed;
      queued.origin = session->site ? *session->site : *command->origin;
    }
    queue = session->commands;
  } else {
    return;  // a replaced or refused connection's last frames
  }
  // Tested only while a command is being handled: with 1000 waiting behind it, one more
  // disconnects its sender.
  if (queue->Dispatching() && !queue->Fits(queued)) {
    DisconnectFlooding(static_cast<QWebSocket*>(from), queued.connection, *queue);
    return;
  }
  if (on_sign_of_life_) ErrorLog::Guard([this] { on_sign_of_life_(); });
  queue->Push(std::move(queued));
}

void MovieBridge::Dispatch(const CommandQueue::Entry& command) {
  // The queue raises one entry at a time, never one inside another.
  answering_ = command.kind == CommandQueue::Kind::kMovieConnected ? kNobody : command.connection;
  // Clears answering_ however the switch is left, so values set between commands go to the movie
  // again.
  struct Answered {
    std::optional<quint64>& answering;
    ~Answered() { answering.reset(); }
  } answered{answering_};
  switch (command.kind) {
    case CommandQueue::Kind::kCommand:
      if (on_command_) ErrorLog::Guard([&] { on_command_(command.command, command.args); });
      break;
    case CommandQueue::Kind::kRelayed:
      if (on_relayed_command_)
        ErrorLog::Guard(
            [&] { on_relayed_command_(command.command, command.args, command.origin); });
      break;
    // The candidate may have gone while its command waited. Being in hand keeps ExpireCandidate
    // from dropping it under the handler, so an expired one still undecided is dropped afterwards.
    case CommandQueue::Kind::kCandidate: {
      if (candidates_.Find(command.connection) == nullptr || !on_candidate_command_) break;
      candidates_.SetInHand(command.connection);
      ErrorLog::Guard([&] {
        on_candidate_command_(command.connection, command.origin, command.command, command.args);
      });
      candidates_.SetInHand(0);
      // Its time ran out while it was being handled, and nothing decided it.
      if (const CandidateRegistry::Candidate* left = candidates_.Find(command.connection);
          left && left->expired)
        DropCandidate(command.connection, QWebSocketProtocol::CloseCodeNormal);
      break;
    }
    // A movie replaced before its turn is not announced. What the handler sets with SetVariable
    // reaches nobody, as movie_announced_ turns true only after it returns.
    case CommandQueue::Kind::kMovieConnected:
      if (command.connection != movie_id_) break;
      if (on_movie_connected_) ErrorLog::Guard([&] { on_movie_connected_(movie_site_); });
      movie_announced_ = true;
      break;
    case CommandQueue::Kind::kEnded:
      RaiseEnded(command.connection);
      break;
    case CommandQueue::Kind::kSession:
    case CommandQueue::Kind::kSessionRelayed:
      break;  // raised from the session's own queue
  }
}

void MovieBridge::DisconnectFlooding(QWebSocket* socket, quint64 id, CommandQueue& queue) {
  // Asked and counted before Disconnect, which detaches the socket from its session and would drop
  // the commands without telling how many.
  const bool session = sessions_.Find(socket) != nullptr;
  const size_t dropped = queue.DropFrom(id);
  // Called from the socket's own signal: closing only schedules its deletion.
  Disconnect(socket, QWebSocketProtocol::CloseCodeTooMuchData);
  ErrorLog::Append(std::string(session ? "A Web MIDI page" : "The movie") +
                   " sent more commands than may wait for the one being handled; it was "
                   "disconnected and its " +
                   std::to_string(dropped) + " waiting commands were dropped");
}

// Drops the movie's waiting commands even when its socket has already gone. movie_ is cleared
// before Hangup, so the closing socket no longer counts as the movie.
void MovieBridge::CloseMovie(QWebSocketProtocol::CloseCode code, const QString& reason,
                             EndRaised end) {
  commands_->DropFrom(movie_id_);
  if (!movie_) return;  // lost by itself: its end is queued already
  QWebSocket* movie = movie_;
  movie_ = nullptr;
  movie_site_.reset();
  Hangup(movie, code, reason);
  if (end == EndRaised::kNow)
    RaiseEnded(movie_id_);
  else
    commands_->Push({CommandQueue::Kind::kEnded, {}, {}, {}, movie_id_});
}

void MovieBridge::StopServing() {
  CloseMovie();
  for (const quint64 id : candidates_.Ids()) DropCandidate(id, QWebSocketProtocol::CloseCodeNormal);
  for (const quint64 id : sessions_.Ids())
    CloseSession(id, QWebSocketProtocol::CloseCodeNormal, {}, EndRaised::kNow);
  candidates_.Clear();  // those whose socket has already gone
  page_server_->SetMoviePath({});
  awaiting_first_movie_ = false;
  startup_variables_.clear();
  // Keeps queued ends, so a movie that left by itself can still be reported after the serving has
  // stopped.
  commands_->Clear();
  page_server_->Close();
}

}  // namespace tremolynx
