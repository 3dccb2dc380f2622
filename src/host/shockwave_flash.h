#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace tremolynx {

// The movie control: the movie is a web page, served at http://127.0.0.1:<port>/ and talking to
// the program over a WebSocket at /movie. The page sends commands ({"fscommand", "args"}), raised
// as OnFSCommand; the program sets variables in it ({"variable", "value"}).
//
// Only the loopback interface is bound; the upgrade is accepted only from the bridge's own origin;
// one movie connection at a time, the newest replacing the old. Commands are raised one at a time
// in arrival order: a command arriving while another is being handled (a modal box, a download)
// waits until that one returns.
//
// Threads: user-interface thread only.
class TShockwaveFlash : public QObject {
  Q_OBJECT

 public:
  static constexpr quint16 kDefaultPort = 17393;
  static constexpr qint64 kMaxFrameBytes = 16 * 1024 * 1024;
  static constexpr qint64 kMaxRequestHeaderBytes = 16 * 1024;

  // Port 0 listens on a free port (see Port()).
  explicit TShockwaveFlash(quint16 port, QObject* parent = nullptr);
  ~TShockwaveFlash() override;

  // The port from TREMOLYNX_BRIDGE_PORT, or kDefaultPort.
  static quint16 PortFromEnvironment();

  // Serves the page at `url` (a file path; a missing file serves nothing) and accepts its
  // WebSocket; "about:blank" closes the movie's connection and stops serving. Raises Exception
  // when the port cannot be listened on.
  void LoadMovie(int layer, const QString& url);
  // Sends the variable to the connected movie. With none connected nothing is sent, except that
  // variables set after LoadMovie and before the page first connects reach it when it does, as a
  // freshly loaded movie would have them.
  void SetVariable(const QString& name, const QString& value);

  quint16 Port() const;
  bool MovieConnected() const;

  std::function<void(const QString& command, const QString& args)> OnFSCommand;

 private:
  void AcceptConnections();
  void ReadRequest(QTcpSocket* socket);
  void Respond(QTcpSocket* socket, int status, const QByteArray& reason, const QByteArray& type,
               const QByteArray& body);
  bool IsOwnOrigin(const QByteArray& origin) const;
  void AdoptMovie();
  void ReceiveFrame(const QString& frame);
  void DispatchQueued();
  void SendVariable(const QString& name, const QString& value);
  void CloseMovie();
  void StopServing();

  quint16 FRequestedPort;
  QTcpServer* FServer;
  QWebSocketServer* FWebSockets;
  QPointer<QWebSocket> FMovie;
  QString FMoviePath;
  bool FAwaitingFirstMovie = false;
  std::vector<std::pair<QString, QString>> FPendingVariables;
  std::deque<std::pair<QString, QString>> FCommands;
  bool FDispatching = false;
};

}  // namespace tremolynx
