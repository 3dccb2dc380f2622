#pragma once

#include <sys/types.h>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocketProtocol>
#include <QtGlobal>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "host/bridge/movie_protocol.h"

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace tremolynx {

// The movie control: the movie is a web page, served at http://127.0.0.1:<port>/ and talking to
// the program over a WebSocket at /movie. The page sends commands ({"fscommand", "args"}), raised
// as OnCommand; the program sets variables in it ({"variable", "value"}). Commands the page relays
// for a site embedding it carry that site's origin and are raised as OnRelayedCommand instead,
// never as OnCommand. The client library for such sites is served at /tremolynx.js, the file
// beside the movie.
//
// Only the loopback interface is bound; a connection is served only when it comes from a socket of
// the program's own user, and is closed unread otherwise; a request that would register a service
// worker is refused; the upgrade is accepted only from the bridge's own origin;
// one movie connection at a time, the newest replacing the old, which is closed with
// kReplacedCloseCode so that its page knows not to reconnect by itself.
//
// A page that relays for a site says so when it connects (/movie?site=<origin>). Such a
// connection is a candidate: it replaces nobody, hears nothing but the startup variables and what
// is said to it alone, and its commands are raised as OnCandidateCommand, until the layer above
// adopts it (the site was granted: it becomes the movie, replacing the one connected) or refuses
// it. A candidate left undecided kCandidateTimeoutMs after it connected is closed; one whose
// command is being handled waits for the decision. Once adopted, every command of a relaying
// connection is raised as relayed for its site, whatever origin its frames name.
//
// Commands are raised one at a time in arrival order: a command arriving while another is being
// handled (a modal box, a download) waits until that one returns. Each adopted connection is
// announced in the same order (OnMovieConnected), after the commands of the one before it.
//
// Commands are raised from the bridge's own queued invocation, never from inside the socket's
// signal: a command that runs an event loop may see its movie's socket closed, reset, replaced
// and deleted meanwhile, and no frame of that socket may be on the stack then. Commands already
// queued still run when their movie has gone; what they answer goes to the movie connected by
// then, or nowhere. A candidate's commands are dropped once it is no longer a candidate.
//
// The commands waiting behind a running one are bounded (kMaxQueuedCommands, kMaxQueuedChars): a
// connection that keeps sending past that is disconnected and its waiting commands are dropped.
// Frames that arrive together while nothing runs are not counted against the bound; they are
// raised on the next turn of the event loop. What waits to be sent to a page is bounded too
// (kMaxOutgoingBytes): a page that stops reading is disconnected, with one line in the error log,
// rather than the program growing without end.
//
// Threads: user-interface thread only.
class MovieBridge : public QObject {
  Q_OBJECT

 public:
  static constexpr quint16 kDefaultPort = 17393;
  static constexpr qint64 kMaxFrameBytes = 16 * 1024 * 1024;
  static constexpr qint64 kMaxRequestHeaderBytes = 16 * 1024;
  static constexpr size_t kMaxQueuedCommands = 1000;
  // Names and argument texts of the waiting commands, in characters: one frame of the largest
  // size always fits.
  static constexpr qint64 kMaxQueuedChars = kMaxFrameBytes;
  // In the range the WebSocket protocol leaves to applications.
  static constexpr QWebSocketProtocol::CloseCode kReplacedCloseCode =
      static_cast<QWebSocketProtocol::CloseCode>(protocol::kReplacedCloseCode);
  static constexpr const char* kReplacedCloseReason = protocol::kReplacedCloseReason;
  // Room for one frame of the largest size beside everything else waiting to go out.
  static constexpr qint64 kMaxOutgoingBytes = 2 * kMaxFrameBytes;
  // Candidates waiting for a decision at once; more are refused at the upgrade (503).
  static constexpr size_t kMaxCandidates = 4;
  static constexpr int kCandidateTimeoutMs = 10000;

  // Port 0 listens on a free port (see Port()).
  explicit MovieBridge(quint16 port, QObject* parent = nullptr);
  ~MovieBridge() override;

  // The port from TREMOLYNX_BRIDGE_PORT, or kDefaultPort.
  static quint16 PortFromEnvironment();

  // Serves the page at `url` (a file path; a missing file serves nothing) and accepts its
  // WebSocket; "about:blank" closes the movie's connection and stops serving. Raises Exception
  // when the port cannot be listened on.
  void LoadMovie(const QString& url);
  // The address that unloads the movie.
  static constexpr char kBlankMovie[] = "about:blank";
  // Sends the variable to the connected movie. With none connected nothing is sent, except that
  // the variables set after LoadMovie and before the page first connects reach every movie
  // connection, the first and each later one (a reloaded page), as a freshly loaded movie would
  // have them.
  void SetVariable(const QString& name, const QString& value);

  quint16 Port() const;
  bool MovieConnected() const;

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
  // Raised when a command arrives while another is being handled: it waits, but the movie is
  // alive. Exceptions are logged.
  void SetOnCommandWaiting(std::function<void()> handler) {
    on_command_waiting_ = std::move(handler);
  }
  // Each command of a candidate, queued with the others; dropped when this is not set.
  void SetOnCandidateCommand(CandidateCommandHandler handler) {
    on_candidate_command_ = std::move(handler);
  }
  // A connection became the movie (the page's own, or an adopted candidate), raised in order with
  // the commands: those of the connection before it have all been raised.
  void SetOnMovieConnected(std::function<void()> handler) {
    on_movie_connected_ = std::move(handler);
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
  std::function<void()> on_command_waiting_;
  CandidateCommandHandler on_candidate_command_;
  std::function<void()> on_movie_connected_;

  void AcceptConnections();
  bool IsOwnUsersConnection(const QTcpSocket& socket);
  void ReadRequest(QTcpSocket* socket);
  void Respond(QTcpSocket* socket, int status, const QByteArray& reason, const QByteArray& type,
               const QByteArray& body, const QByteArray& extra_headers = {});
  void RespondNotFound(QTcpSocket* socket);
  void RespondWithLibrary(QTcpSocket* socket);
  bool IsOwnOrigin(const QByteArray& origin) const;
  void AcceptWebSockets();
  // Makes `socket` the movie; `site` is the site it relays for, if any.
  void MakeMovie(QWebSocket* socket, quint64 id, std::optional<QString> site);
  void ReceiveFrame(const QString& frame);
  void DispatchQueued();
  void DisconnectFlooding(QWebSocket* socket, quint64 id);
  void SendVariable(const QString& name, const QString& value);
  // Sends a variable to `socket`, or disconnects that page when it has left too much unread.
  void Send(QWebSocket* socket, const QString& name, const QString& value);
  void CloseMovie(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal,
                  const QString& reason = {});
  void StopServing();

  // A connection relaying for a site that has not been decided yet.
  struct Candidate {
    QPointer<QWebSocket> socket;
    quint64 id;
    QString site;
    bool expired;  // its time ran out while its command was being handled
  };
  Candidate* FindCandidate(quint64 id);
  Candidate* FindCandidate(const QObject* socket);
  std::vector<quint64> CandidateIds() const;
  // Removes the candidate from the list and hands it over; nothing when there is none.
  std::optional<Candidate> TakeCandidate(quint64 id);
  // Closes and forgets the candidate; nothing when there is none.
  void DropCandidate(quint64 id, QWebSocketProtocol::CloseCode code);
  // Closes `socket`, the movie or a candidate, with `code`.
  void Disconnect(QWebSocket* socket, QWebSocketProtocol::CloseCode code);
  void ExpireCandidate(quint64 id);

  enum class QueuedKind { kCommand, kRelayed, kCandidate, kMovieConnected };
  struct QueuedCommand {
    QueuedKind kind;
    QString command;
    QString args;
    QString origin;      // the site, for kRelayed and kCandidate
    quint64 connection;  // the connection it came from
    qint64 Chars() const { return command.size() + args.size() + origin.size(); }
  };
  void Enqueue(QueuedCommand queued);
  void Dispatch(const QueuedCommand& command);

  quint16 requested_port_;
  QTcpServer* server_;
  QWebSocketServer* web_sockets_;
  // Null from the moment its connection is lost, before the socket itself is deleted.
  QPointer<QWebSocket> movie_;
  quint64 movie_id_ = 0;
  // The site the movie relays for; nothing for the page's own connection.
  std::optional<QString> movie_site_;
  std::vector<Candidate> candidates_;
  quint64 last_connection_id_ = 0;  // counts WebSocket connections
  // The candidate whose command is being handled: it is not expired meanwhile.
  quint64 candidate_in_hand_ = 0;
  int candidate_timeout_ms_ = kCandidateTimeoutMs;
  QString movie_path_;
  bool awaiting_first_movie_ = false;
  std::vector<std::pair<QString, QString>> startup_variables_;
  std::deque<QueuedCommand> commands_;
  qint64 queued_chars_ = 0;
  bool dispatch_posted_ = false;
  bool dispatching_ = false;
  // The owners of refused connections, an unknown one as nothing: each is logged once.
  std::set<std::optional<uid_t>> refused_owners_;
};

}  // namespace tremolynx
