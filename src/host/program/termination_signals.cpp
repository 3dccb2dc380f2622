#include "host/program/termination_signals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <utility>

#include "host/base/error_log.h"

namespace tremolynx {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end for the handler; -1 while no object listens.
volatile sig_atomic_t g_write_socket = -1;

void OnSignal(int number) {
  const int saved = errno;
  const char byte = static_cast<char>(number);
  // Non-blocking: a burst of signals that fills the socket loses only bytes nobody needs.
  (void)!write(g_write_socket, &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> on_signal)
    : on_signal_(std::move(on_signal)) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets_) != 0) {
    ErrorLog::Append("The program cannot listen for signals to end; it ends at once on them");
    return;
  }
  notifier_ = new QSocketNotifier(sockets_[1], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Read);
  g_write_socket = sockets_[0];
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : kSignals) sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  if (sockets_[0] < 0) return;
  for (int number : kSignals) signal(number, SIG_DFL);
  g_write_socket = -1;
  close(sockets_[0]);
  close(sockets_[1]);
}

void TerminationSignals::Read() {
  char bytes[16];
  while (read(sockets_[1], bytes, sizeof bytes) > 0) {
  }
  // A second signal while the program ends asks for nothing more.
  if (ending_) return;
  ending_ = true;
  ErrorLog::Guard([this] { on_signal_(); });
}

}  // namespace tremolynx
