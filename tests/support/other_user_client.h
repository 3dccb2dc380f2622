#pragma once

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

namespace tremolynx::testing {

// A TCP client that belongs to another user of the machine: a child process that becomes the user
// "nobody" (65534), connects to 127.0.0.1:<port>, sends `request` and reads until the server
// closes the connection. Only root may become another user: tests check Possible() and skip
// otherwise. The child ends by itself after 20 s at the latest.
class OtherUserClient {
 public:
  static constexpr uid_t kNobody = 65534;

  static bool Possible() { return ::geteuid() == 0; }

  OtherUserClient(uint16_t port, const std::string& request) {
    // Everything the child needs is prepared here: after a fork of a threaded process the child
    // may call only async-signal-safe functions.
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int report[2];
    if (::pipe(report) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(report[0]);
      ::alarm(20);
      const gid_t group = kNobody;
      if (::setgroups(1, &group) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        ::_exit(2);
      const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
      if (socket < 0 ||
          ::connect(socket, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
        ::_exit(3);
      for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::write(socket, request.data() + sent, request.size() - sent);
        if (n <= 0) break;  // the server may close before it has everything
        sent += static_cast<size_t>(n);
      }
      uint64_t received = 0;
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(socket, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // closed, or reset
        received += static_cast<uint64_t>(n);
      }
      (void)!::write(report[1], &received, sizeof received);
      ::_exit(0);
    }
    ::close(report[1]);
    report_ = report[0];
    if (child_ < 0) {
      ::close(report_);
      report_ = -1;
    }
  }

  ~OtherUserClient() {
    if (child_ > 0 && !status_) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (report_ >= 0) ::close(report_);
  }
  OtherUserClient(const OtherUserClient&) = delete;
  OtherUserClient& operator=(const OtherUserClient&) = delete;

  // Whether the child has ended; does not wait.
  bool Finished() {
    if (status_) return true;
    if (child_ <= 0) return true;
    int status = 0;
    if (::waitpid(child_, &status, WNOHANG) != child_) return false;
    status_ = status;
    uint64_t received = 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        ::read(report_, &received, sizeof received) == sizeof received)
      received_ = received;
    return true;
  }

  // The bytes the server answered, once Finished; nothing when the child could not connect or
  // did not end by itself.
  std::optional<uint64_t> ReceivedBytes() const { return received_; }

 private:
  pid_t child_ = -1;
  int report_ = -1;
  std::optional<int> status_;
  std::optional<uint64_t> received_;
};

}  // namespace tremolynx::testing
