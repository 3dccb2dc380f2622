/*
 * Plays the movie's side of the bridge over one WebSocket. Each text frame that arrives is parsed
 * into a name and value and appended to `variables`, where tests read it. Outgoing commands are
 * packed as compact JSON and leave through SendRaw. The waiting methods go through WaitUntil, and
 * their conditions look at the socket state or at `variables`.
 */
#include "support/movie_client.h"

#include <sys/socket.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrlQuery>

#include "support/qt_wait.h"

namespace tremolynx::testing {

MovieClient::MovieClient(quint16 port, QString origin, const QString& site, bool web_midi)
    : socket_(origin.isEmpty() ? QStringLiteral("http://127.0.0.1:%1").arg(port) : origin) {
  // Connected before open(), so that not even the first frame is missed. A frame that is no JSON
  // object still adds an entry, a pair of empty strings, and so counts in WaitForVariables.
  connect(&socket_, &QWebSocket::textMessageReceived, this, [this](const QString& frame) {
    const QJsonObject object = QJsonDocument::fromJson(frame.toUtf8()).object();
    variables.emplace_back(object.value("variable").toString(), object.value("value").toString());
  });
  bool finished = false;
  const auto opened = connect(&socket_, &QWebSocket::connected, this, [&] { finished = true; });
  // Either outcome ends the wait below, so a refused client need not sit out the timeout.
  const auto refused = connect(&socket_, &QWebSocket::disconnected, this, [&] { finished = true; });
  QUrl url(QStringLiteral("ws://127.0.0.1:%1/movie").arg(port));
  QUrlQuery query;
  if (!site.isEmpty()) query.addQueryItem(QStringLiteral("site"), site);
  if (web_midi) query.addQueryItem(QStringLiteral("webmidi"), QStringLiteral("1"));
  url.setQuery(query);
  socket_.open(url);
  WaitUntil([&] { return finished; });
  // Both lambdas hold a reference to the local `finished` and must not outlive the constructor: a
  // later disconnect would write to a dead variable.
  disconnect(opened);
  disconnect(refused);
}

bool MovieClient::WaitForDisconnect(int timeout_ms) {
  return WaitUntil([this] { return socket_.state() == QAbstractSocket::UnconnectedState; },
                   timeout_ms);
}

void MovieClient::Reset() {
  // QWebSocket keeps its TCP socket as a child and offers no reset of its own; closing with a
  // zero linger time makes the kernel send RST rather than FIN.
  if (auto* tcp = socket_.findChild<QTcpSocket*>()) {
    // Lingering on, for zero seconds; it has to be set before abort() closes the descriptor.
    const linger zero{1, 0};
    setsockopt(static_cast<int>(tcp->socketDescriptor()), SOL_SOCKET, SO_LINGER, &zero,
               sizeof zero);
  }
  socket_.abort();
}

void MovieClient::Send(const QString& command, const QString& args) {
  const QJsonObject frame{{"fscommand", command}, {"args", args}};
  SendRaw(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void MovieClient::SendFrom(const QString& origin, const QString& command, const QString& args) {
  const QJsonObject frame{{"fscommand", command}, {"args", args}, {"origin", origin}};
  SendRaw(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void MovieClient::SendRaw(const QString& frame) {
  socket_.sendTextMessage(frame);
  socket_.flush();
}

void MovieClient::SendBinary(const QByteArray& frame) {
  socket_.sendBinaryMessage(frame);
  socket_.flush();
}

// Counts what `variables` holds now, earlier arrivals included: with 2 entries left in it, a count
// of 3 waits for one more. Clear it first to wait for new ones only.
bool MovieClient::WaitForVariables(size_t count, int timeout_ms) {
  return WaitUntil([&] { return variables.size() >= count; }, timeout_ms);
}

}  // namespace tremolynx::testing
