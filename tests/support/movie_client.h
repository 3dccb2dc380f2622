#pragma once

#include <QObject>
#include <QString>
#include <QWebSocket>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

// Lets test failures show Qt strings as text.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace tremolynx::testing {

// A movie as the program meets it: a WebSocket client speaking the bridge's JSON frames.
class MovieClient : public QObject {
  Q_OBJECT

 public:
  // Connects to ws://127.0.0.1:<port>/movie with the given Origin (the bridge's own by default)
  // and waits for the outcome; Connected() tells it. With a `site`, connects as the page relaying
  // for that site does (/movie?site=<site>); with `web_midi`, as a Web MIDI page
  // (/movie?webmidi=1, with the site if any).
  explicit MovieClient(quint16 port, QString origin = {}, const QString& site = {},
                       bool web_midi = false);
  // A Web MIDI page of the program's own, or relaying for `site`.
  static std::unique_ptr<MovieClient> WebMidiPage(quint16 port, const QString& site = {}) {
    return std::make_unique<MovieClient>(port, QString(), site, true);
  }

  bool Connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
  bool WaitForDisconnect(int timeout_ms = 10000);
  // Resets the connection (TCP RST) instead of closing it, as a crashed or killed browser does.
  void Reset();

  void Send(const QString& command, const QString& args = {});
  // A command as the movie relays it for the site embedding it.
  void SendFrom(const QString& origin, const QString& command, const QString& args = {});
  void SendRaw(const QString& frame);
  void SendBinary(const QByteArray& frame);

  // Variables received so far, in order.
  std::vector<std::pair<QString, QString>> variables;
  // Waits until `count` variables have arrived.
  bool WaitForVariables(size_t count, int timeout_ms = 10000);

  QWebSocket& Socket() { return socket_; }
  // How the bridge closed the connection, once it has; a number, as the bridge's own codes (4000 to
  // 4999) are no value of Qt's enumeration.
  int CloseCode() const { return static_cast<int>(socket_.closeCode()); }
  QString CloseReason() const { return socket_.closeReason(); }

 private:
  QWebSocket socket_;
};

}  // namespace tremolynx::testing
