#pragma once

#include <QPointer>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <utility>
#include <vector>

#include "host/bridge/connection_list.h"

namespace tremolynx {

class CommandQueue;

struct SessionConnection {
  QPointer<QWebSocket> socket;  // null once the connection is lost
  quint64 id;
  std::optional<QString> site;  // the site it relays for; nothing for the program's own page
  CommandQueue* commands;       // a child of the bridge, deleted once the session is taken
};

// The Web MIDI sessions connected beside the movie: pages (the program's own, or a granted site's
// relay) whose connection runs Web MIDI only. Each has a command queue of its own, so that no
// session waits behind another's commands or the movie's (a modal box, a download). A session
// stays here after its connection is lost until its end has been raised, behind the commands it
// still had waiting. At most kMaxSessions at once, those whose end is still to come included, and
// kMaxSessionsPerSite of one site, so that a single site cannot take every place.
//
// Threads: user-interface thread only.
class SessionRegistry : public ConnectionList<SessionConnection> {
 public:
  static constexpr size_t kMaxSessions = 32;
  static constexpr size_t kMaxSessionsPerSite = 8;

  using Session = SessionConnection;

  bool Full() const { return Count() >= kMaxSessions; }
  // Whether no more sessions of `site` may be added.
  bool FullFor(const QString& site) const;
};

}  // namespace tremolynx
