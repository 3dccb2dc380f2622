#pragma once

#include <QPointer>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <utility>
#include <vector>

class QObject;
class QWebSocket;

namespace tremolynx {

class CommandQueue;

// The Web MIDI sessions connected beside the movie: pages (the program's own, or a granted site's
// relay) whose connection runs Web MIDI only. Each has a command queue of its own, so that no
// session waits behind another's commands or the movie's (a modal box, a download). A session
// stays here after its connection is lost until its end has been raised, behind the commands it
// still had waiting. At most kMaxSessions at once, those whose end is still to come included, and
// kMaxSessionsPerSite of one site, so that a single site cannot take every place.
//
// Threads: user-interface thread only.
class SessionRegistry {
 public:
  static constexpr size_t kMaxSessions = 32;
  static constexpr size_t kMaxSessionsPerSite = 8;

  struct Session {
    QPointer<QWebSocket> socket;  // null once the connection is lost
    quint64 id;
    std::optional<QString> site;  // the site it relays for; nothing for the program's own page
    CommandQueue* commands;       // a child of the bridge, deleted once the session is taken
  };

  bool Full() const { return sessions_.size() >= kMaxSessions; }
  size_t Count() const { return sessions_.size(); }
  // Whether no more sessions of `site` may be added.
  bool FullFor(const QString& site) const;
  void Add(Session session) { sessions_.push_back(std::move(session)); }
  // The session, connected or not; nullptr when there is none.
  Session* Find(quint64 id);
  const Session* Find(quint64 id) const;
  // The session whose connection is `socket`, while it is connected.
  Session* Find(const QObject* socket);
  std::vector<quint64> Ids() const;
  // Removes the session and hands it over; nothing when there is none.
  std::optional<Session> Take(quint64 id);

 private:
  std::vector<Session> sessions_;
};

}  // namespace tremolynx
