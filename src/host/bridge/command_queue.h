#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <deque>
#include <functional>

namespace tremolynx {

// The commands of the bridge's connections, raised one at a time in arrival order from a queued
// invocation of its own, never from inside a socket's signal: a command that runs an event loop (a
// modal box, a download) may see its socket closed and deleted meanwhile, and no frame of that
// socket may be on the stack then. A command arriving while another is being handled waits until
// that one returns.
//
// What may wait behind a running command is bounded (kMaxQueuedCommands, kMaxQueuedChars); Fits
// tells whether one more may. Commands that arrive together while nothing runs are not counted
// against the bound; they are raised on the next turn of the event loop.
//
// Threads: user-interface thread only.
class CommandQueue : public QObject {
  Q_OBJECT

 public:
  static constexpr size_t kMaxQueuedCommands = 1000;
  // Names and argument texts of the waiting commands, in characters: one frame of the largest
  // size always fits.
  static constexpr qint64 kMaxQueuedChars = 16 * 1024 * 1024;

  enum class Kind {
    kCommand,         // the movie's own
    kRelayed,         // the movie's, relayed for a site
    kCandidate,       // of a page waiting for its site's grant
    kMovieConnected,  // a connection became the movie
    kSession,         // a Web MIDI session's own
    kSessionRelayed,  // a Web MIDI session's, relayed for a site
    kEnded,           // a connection that left by itself, after its last command
  };
  struct Entry {
    Kind kind;
    QString command;
    QString args;
    QString origin;      // the site, for kRelayed, kSessionRelayed and kCandidate
    quint64 connection;  // the connection it came from
    qint64 Chars() const { return command.size() + args.size() + origin.size(); }
  };

  // `dispatch` handles one entry; what it throws is logged.
  explicit CommandQueue(std::function<void(const Entry&)> dispatch, QObject* parent = nullptr);

  // A command is being handled: what arrives now waits behind it.
  bool Dispatching() const { return dispatching_; }
  // Whether `entry` may wait behind the running command within the bounds.
  bool Fits(const Entry& entry) const;
  void Push(Entry entry);
  // Drops the commands `connection` has waiting, but not the news of its end; returns how many.
  size_t DropFrom(quint64 connection);
  // Drops every command, but not the news of an end.
  void Clear();

 private:
  void DispatchQueued();

  std::function<void(const Entry&)> dispatch_;
  std::deque<Entry> entries_;
  qint64 queued_chars_ = 0;
  bool dispatch_posted_ = false;
  bool dispatching_ = false;
};

}  // namespace tremolynx
