#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocketProtocol>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/bridge/candidate_registry.h"
#include "host/bridge/command_queue.h"
#include "host/bridge/movie_protocol.h"
#include "host/bridge/session_registry.h"
#include "host/bridge/socket_acceptor.h"
#include "host/bridge/socket_request.h"

class QWebSocket;

namespace tremolynx {

class PageServer;

// The movie control: the movie is a web page, served at http://127.0.0.1:<port>/ (PageServer) and
// talking to the program over a WebSocket at /movie (SocketAcceptor). The page sends commands
// ({"fscommand", "args"}), raised as OnCommand; the program sets variables in it ({"variable",
// "value"}). Commands the page relays for a site embedding it carry that site's origin and are
// raised as OnRelayedCommand instead, never as OnCommand.
//
// One movie connection at a time, the newest replacing the old, which is closed with
// kReplacedCloseCode so that its page knows not to reconnect by itself. A page that relays for a
// site says so when it connects (/movie?site=<origin>): such a connection is a candidate
// (CandidateRegistry). It replaces nobody, hears nothing but the startup variables and what is
// said to it alone, and its commands are raised as OnCandidateCommand, until the layer above
// adopts it (the site was granted: it becomes the movie, replacing the one connected) or refuses
// it. Once adopted, every command of a relaying connection is raised as relayed for its site,
// whatever origin its frames name.
//
// Beside the movie, any number of Web MIDI sessions up to kMaxSessions (SessionRegistry): a page
// that connects to /movie?webmidi=1 is one, and so is a candidate that asked with it
// (/movie?site=<origin>&webmidi=1) once adopted. A session replaces nobody and nothing replaces
// it; its commands are raised as OnSessionCommand from a queue of its own, and it hears what is
// sent to it alone (SendTo) and the startup variables.
//
// Commands are raised one at a time in arrival order (CommandQueue), and each connection that
// becomes the movie is announced in the same order (OnMovieConnected), before any command of its
// own. A command is answered on the connection that sent it or not at all: what the program sets
// while a command runs goes to that command's connection, and is dropped when that one is no
// longer the movie; what it sets between commands goes to the movie once its announcement has
// run, so that nothing of the movie before it reaches it. The announcement itself is answered
// to nobody.
//
// The waiting commands of a movie that another connection replaced, or that the program closed, are
// dropped: the user has turned to another window, and its alerts, save dialogs and downloads would
// only hold up the new one (the layer above releases what the old one left sounding). Those of a
// movie or a session that left by itself still run, answered to nobody, so that its last note-offs
// go out, unless another connection becomes the movie first. A candidate's commands are dropped
// once it is no longer a candidate. A connection that keeps sending past what may wait is
// disconnected and its waiting commands are dropped. What waits to be sent to a page is bounded
// too (kMaxOutgoingBytes): a page that stops reading is disconnected, with one line in the error
// log, rather than the program growing without end.
//
// The end of every connection that ran commands, the movie's and each session's, is raised once
// (OnConnectionEnded): after its last command when it left by itself or was disconnected for what
// it sent or left unread, and at once when another took its place or the program dismissed it.
//
// Threads: user-interface thread only.
class MovieBridge : public QObject {
  Q_OBJECT

 public:
  static constexpr quint16 kDefaultPort = 17393;
  static constexpr qint64 kMaxFrameBytes = SocketAcceptor::kMaxFrameBytes;
  static constexpr size_t kMaxQueuedCommands = CommandQueue::kMaxQueuedCommands;
  static constexpr qint64 kMaxQueuedChars = CommandQueue::kMaxQueuedChars;
  static_assert(kMaxQueuedChars >= kMaxFrameBytes, "one frame of the largest size always waits");
  // In the range the WebSocket protocol leaves to applications.
  static constexpr QWebSocketProtocol::CloseCode kReplacedCloseCode =
      static_cast<QWebSocketProtocol::CloseCode>(protocol::kReplacedCloseCode);
  static constexpr const char* kReplacedCloseReason = protocol::kReplacedCloseReason;
  static constexpr QWebSocketProtocol::CloseCode kSiteRemovedCloseCode =
      static_cast<QWebSocketProtocol::CloseCode>(protocol::kSiteRemovedCloseCode);
  static constexpr const char* kSiteRemovedCloseReason = protocol::kSiteRemovedCloseReason;
  // Room for one frame of the largest size beside everything else waiting to go out.
  static constexpr qint64 kMaxOutgoingBytes = 2 * kMaxFrameBytes;
  // Candidates waiting for a decision at once; more are refused at the upgrade (503).
  static constexpr size_t kMaxCandidates = CandidateRegistry::kMaxCandidates;
  // Web MIDI sessions connected at once, those whose end is still to be raised included; more are
  // refused at the upgrade (503), with a line in the error log.
  static constexpr size_t kMaxSessions = SessionRegistry::kMaxSessions;
  // Web MIDI pages of one site connected at once; a site's page granted past it is closed with
  // kSessionsFullCloseCode, with a line in the error log.
  static constexpr size_t kMaxSessionsPerSite = SessionRegistry::kMaxSessionsPerSite;
  // For a session past the bounds that got through the upgrade.
  static constexpr QWebSocketProtocol::CloseCode kSessionsFullCloseCode =
      static_cast<QWebSocketProtocol::CloseCode>(protocol::kSessionsFullCloseCode);
  static constexpr const char* kSessionsFullCloseReason = protocol::kSessionsFullCloseReason;
  static constexpr int kCandidateTimeoutMs = CandidateRegistry::kCandidateTimeoutMs;

  // Port 0 listens on a free port (see Port()).
  explicit MovieBridge(quint16 port, QObject* parent = nullptr);
  ~MovieBridge() override;

  // The variable that names another port than kDefaultPort.
  static constexpr char kPortVariable[] = "TREMOLYNX_BRIDGE_PORT";
  // The port from kPortVariable, or kDefaultPort.
  static quint16 PortFromEnvironment();

  // Serves the page at `url` (a file path; a missing file serves nothing) and accepts its
  // WebSocket; "about:blank" closes the movie's connection and stops serving. Raises Exception
  // when the port cannot be listened on.
  void LoadMovie(const QString& url);
  // The address that unloads the movie.
  static constexpr char kBlankMovie[] = "about:blank";
  // Sends the variable to the connection of the command running, or between commands to the
  // movie (see above). With no movie connected nothing is sent, except that the variables set
  // after LoadMovie and before the page first connects reach every movie connection, the first
  // and each later one (a reloaded page), as a freshly loaded movie would have them.
  void SetVariable(const QString& name, const QString& value);

  // Sends the variable to `connection`, the movie or a Web MIDI session, whatever command runs;
  // nothing when it is gone, or is the movie and its announcement has not run yet.
  void SendTo(quint64 connection, const QString& name, const QString& value);

  quint16 Port() const;
  bool MovieConnected() const;
  // The connection of the latest movie, also once it is lost; 0 before the first.
  quint64 MovieConnection() const { return movie_id_; }
  // The site the connected movie relays for; nothing for the page's own connection or none.
  std::optional<QString> MovieSite() const;
  // Closes the movie's connection with `code` and `reason` and drops its waiting commands; nothing
  // when no movie is connected.
  void DismissMovie(QWebSocketProtocol::CloseCode code, const QString& reason);

  // The Web MIDI sessions relaying for a site, with the site each named, connected or not.
  std::vector<std::pair<quint64, QString>> SiteSessions() const;
  size_t SessionCount() const { return sessions_.Count(); }
  // Closes the session's connection with `code` and `reason`, drops its waiting commands and
  // raises its end; nothing when there is no such session.
  void DismissSession(quint64 session, QWebSocketProtocol::CloseCode code, const QString& reason);

  using CommandHandler = std::function<void(const QString& command, const QString& args)>;
  using RelayedCommandHandler =
      std::function<void(const QString& command, const QString& args, const QString& origin)>;
  // A candidate's command: `site` is the origin the candidate named when it connected.
  using CandidateCommandHandler = std::function<void(quint64 candidate, const QString& site,
                                                     const QString& command, const QString& args)>;

  // Each command of the movie, in order; none (nullptr) drops them.
  void SetOnCommand(CommandHandler handler) { on_command_ = std::move(handler); }
  // A command relayed for an embedding site, with the origin the page names for it (unchecked).
  // Queued and raised in order with the others; dropped when this is not set.
  void SetOnRelayedCommand(RelayedCommandHandler handler) {
    on_relayed_command_ = std::move(handler);
  }
  // Raised as each command frame arrives from a connection the bridge listens to (the movie or a
  // candidate), before it is queued: that connection is alive, even when its command waits behind
  // another or is none the program knows. Exceptions are logged.
  void SetOnSignOfLife(std::function<void()> handler) { on_sign_of_life_ = std::move(handler); }
  // Each command of a candidate, queued with the others; dropped when this is not set.
  void SetOnCandidateCommand(CandidateCommandHandler handler) {
    on_candidate_command_ = std::move(handler);
  }
  // A connection became the movie (the page's own, or an adopted candidate), raised in order with
  // the commands, before any of its own; `site` is the site it relays for, nothing for the page's
  // own. Nothing the handler sets reaches a page.
  using MovieConnectedHandler = std::function<void(const std::optional<QString>& site)>;
  void SetOnMovieConnected(MovieConnectedHandler handler) {
    on_movie_connected_ = std::move(handler);
  }

  // A command of a Web MIDI session; `origin` is the site a relayed one names (a session that
  // relays names its own), nothing for the page's own.
  using SessionCommandHandler =
      std::function<void(quint64 session, const std::optional<QString>& origin,
                         const QString& command, const QString& args)>;
  void SetOnSessionCommand(SessionCommandHandler handler) {
    on_session_command_ = std::move(handler);
  }
  // The end of the movie's or a session's connection (see above).
  void SetOnConnectionEnded(std::function<void(quint64 connection)> handler) {
    on_connection_ended_ = std::move(handler);
  }

  // How long a candidate may stay undecided; kCandidateTimeoutMs unless set.
  void SetCandidateTimeoutMs(int timeout_ms) { candidate_timeout_ms_ = timeout_ms; }
  // Sends the variable to the candidate alone; nothing when it is no candidate any more.
  void SetCandidateVariable(quint64 candidate, const QString& name, const QString& value);
  // The candidate becomes the movie, replacing the one connected (closed with
  // kReplacedCloseCode). False when it is no candidate any more (it went away meanwhile).
  bool AdoptCandidate(quint64 candidate);
  // Closes the candidate; the movie connected notices nothing.
  void RefuseCandidate(quint64 candidate);

 private:
  CommandHandler on_command_;
  RelayedCommandHandler on_relayed_command_;
  std::function<void()> on_sign_of_life_;
  CandidateCommandHandler on_candidate_command_;
  MovieConnectedHandler on_movie_connected_;
  SessionCommandHandler on_session_command_;
  std::function<void(quint64 connection)> on_connection_ended_;

  bool UpgradeAllowed(const SocketRequest& request);
  void AcceptWebSocket(QWebSocket* socket, quint64 id, SocketRequest request);
  void ConnectionLost(QWebSocket* socket, quint64 id);
  // Makes `socket` a Web MIDI session; `site` is the site it relays for, if any.
  void AddSession(QWebSocket* socket, quint64 id, std::optional<QString> site);
  void DispatchSession(const CommandQueue::Entry& entry);
  // Forgets the session and raises its end.
  void EndSession(quint64 id);
  // Refuses one more session than may be connected, with one line in the error log (`why`, or
  // the bound of all sessions) until a session ends.
  void RefuseSession(const std::string& why = {});
  void RaiseEnded(quint64 connection);
  // Makes `socket` the movie; `site` is the site it relays for, if any.
  void MakeMovie(QWebSocket* socket, quint64 id, std::optional<QString> site);
  void ReceiveFrame(const QString& frame);
  void Dispatch(const CommandQueue::Entry& command);
  void DisconnectFlooding(QWebSocket* socket, quint64 id, CommandQueue& queue);
  // Whether what is set now is for the movie (see SetVariable).
  bool AnswersGoToMovie() const;
  // Sends a variable to `socket`, or disconnects that page when it has left too much unread.
  void Send(QWebSocket* socket, const QString& name, const QString& value);
  // When the end of a connection the program closes is raised.
  enum class EndRaised { kNow, kAfterCommand };
  // Closes the movie's connection, if any, and drops the waiting commands of the latest movie,
  // connected or not.
  void CloseMovie(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal,
                  const QString& reason = {}, EndRaised end = EndRaised::kNow);
  // Closes the session's connection, if it has one, and drops its waiting commands.
  void CloseSession(quint64 id, QWebSocketProtocol::CloseCode code, const QString& reason,
                    EndRaised end);
  void StopServing();
  // Closes and forgets the candidate; nothing when there is none.
  void DropCandidate(quint64 id, QWebSocketProtocol::CloseCode code);
  // Closes `socket` with `code` and `reason` and lets it go: nothing it sends or does is heard
  // any more.
  void Hangup(QWebSocket* socket, QWebSocketProtocol::CloseCode code, const QString& reason = {});
  // Closes `socket`, the movie, a session or a candidate, with `code`; the end of the movie's or
  // the session's is raised after the command running, which may be the one that found it out.
  void Disconnect(QWebSocket* socket, QWebSocketProtocol::CloseCode code);
  void ExpireCandidate(quint64 id);

  quint16 requested_port_;
  PageServer* page_server_;
  SocketAcceptor* sockets_;
  CommandQueue* commands_;
  CandidateRegistry candidates_;
  SessionRegistry sessions_;
  // A session was refused and none has ended since.
  bool session_refusal_logged_ = false;
  // Null from the moment its connection is lost, before the socket itself is deleted.
  QPointer<QWebSocket> movie_;
  quint64 movie_id_ = 0;
  // The site the movie relays for; nothing for the page's own connection.
  std::optional<QString> movie_site_;
  // The movie's announcement has run: what is set between commands reaches it.
  bool movie_announced_ = false;
  // The connection whose command is being raised (kNobody for an announcement); nothing between
  // commands.
  static constexpr quint64 kNobody = 0;  // connections are counted from 1
  std::optional<quint64> answering_;
  int candidate_timeout_ms_ = kCandidateTimeoutMs;
  bool awaiting_first_movie_ = false;
  std::vector<std::pair<QString, QString>> startup_variables_;
};

}  // namespace tremolynx
