#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace tremolynx {

// SIGTERM, SIGINT and SIGHUP (a service manager's stop, Ctrl+C in a terminal, the end of a
// session) end the program the way its own Quit does: on the user-interface thread, with the
// notes released, the devices closed and the settings kept. Their default action kills the
// process where it stands, which leaves an instrument sounding whatever was held and the JACK
// server waiting for clients that will never answer.
//
// The handler only writes the signal's number to a socket, as nothing else is safe in it; the
// event loop reads it. One object at a time: the handler's socket is process-wide. The signals'
// default actions come back when the object goes.
class TerminationSignals : public QObject {
 public:
  explicit TerminationSignals(std::function<void()> on_signal);
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void Read();

  std::function<void()> on_signal_;
  int sockets_[2] = {-1, -1};
  QSocketNotifier* notifier_ = nullptr;
  bool ending_ = false;
};

}  // namespace tremolynx
