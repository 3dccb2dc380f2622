/*
 * Checks TcpSocketOwner against real loopback connections: given both ends of a TCP connection, it
 * must name the user id that holds the socket at the first end. The tests open a listener, connect
 * to it and accept, then read both ends back from the sockets and ask through each source in
 * kSources. Swapping the two ends asks about the opposite socket, so the order of arguments
 * matters throughout.
 */
#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/other_user_client.h"

namespace tremolynx::platform {
namespace {

using testing::OtherUserClient;

constexpr SocketOwnerSource kSources[] = {
    SocketOwnerSource::kAny, SocketOwnerSource::kSocketDiagnostics, SocketOwnerSource::kProcTables};

const char* Name(SocketOwnerSource source) {
  switch (source) {
    case SocketOwnerSource::kAny:
      return "any";
    case SocketOwnerSource::kSocketDiagnostics:
      return "socket diagnostics";
    case SocketOwnerSource::kProcTables:
      return "/proc tables";
  }
  return "?";
}

// Sole owner of a file descriptor, with -1 for none. Copying is deleted because two owners would
// close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int handle = -1) : handle_(handle) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return handle_; }
  void Close() {
    if (handle_ >= 0) ::close(handle_);
    // Forgetting the number keeps the destructor from closing it again after an explicit Close,
    // when the system may have reused it.
    handle_ = -1;
  }

 private:
  int handle_;
};

// Turns a socket address into text and a host-order port, so port bytes 0x1F 0x90 become 8080. Any
// family but AF_INET is read as IPv6.
TcpEndpoint Endpoint(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return {text, ntohs(v4.sin_port)};
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
  return {text, ntohs(v6.sin6_port)};
}

TcpEndpoint OwnEnd(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return Endpoint(address);
}

TcpEndpoint OtherEnd(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return Endpoint(address);
}

// A listening socket on the loopback address of `family`, port chosen by the system.
int Listen(int family) {
  const int socket = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port stays 0 and bind picks a free one.
  sockaddr_storage address{};
  socklen_t length;
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    length = sizeof v6;
  }
  if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(socket, 4) != 0) {
    if (socket >= 0) ::close(socket);
    return -1;
  }
  return socket;
}

// Returns a socket connected to the listener's address, or -1. The kernel completes the handshake
// from the backlog, so one thread can connect first and accept afterwards.
int Connect(int listener) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int socket = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

TEST(SocketOwner, NamesTheOwnerOfEitherEndOfAConnectionAndNothingElse) {
  for (const int family : {AF_INET, AF_INET6}) {
    Descriptor listener(Listen(family));
    if (listener.Get() < 0) {
      // Missing IPv6 skips this round, while missing IPv4 fails the test.
      ASSERT_EQ(family, AF_INET6) << "no IPv4 loopback";
      continue;  // a machine without IPv6
    }
    Descriptor client(Connect(listener.Get()));
    ASSERT_GE(client.Get(), 0);
    Descriptor server(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(server.Get(), 0);
    // Both ends are read while connected and kept as values, since they are still needed after the
    // client is closed.
    const TcpEndpoint client_end = OwnEnd(client.Get());
    const TcpEndpoint server_end = OtherEnd(client.Get());
    for (const SocketOwnerSource source : kSources) {
      SCOPED_TRACE(std::string(Name(source)) + " " + client_end.address);
      EXPECT_EQ(TcpSocketOwner(client_end, server_end, source), ::geteuid());
      EXPECT_EQ(TcpSocketOwner(server_end, client_end, source), ::geteuid());
      // The listening socket shares the server's address and port, but is no end of this
      // connection.
      EXPECT_EQ(TcpSocketOwner(server_end, {client_end.address, 1}, source), std::nullopt);
      EXPECT_EQ(TcpSocketOwner({client_end.address, 1}, server_end, source), std::nullopt);
      EXPECT_EQ(TcpSocketOwner({"not an address", client_end.port}, server_end, source),
                std::nullopt);
    }
    // A socket its process has closed lingers, owned by no one any more.
    client.Close();
    for (const SocketOwnerSource source : kSources) {
      SCOPED_TRACE(std::string(Name(source)) + " closed " + client_end.address);
      EXPECT_EQ(TcpSocketOwner(client_end, server_end, source), std::nullopt);
      // The server's descriptor is still open, so its end keeps its owner.
      EXPECT_EQ(TcpSocketOwner(server_end, client_end, source), ::geteuid());
    }
  }
}

TEST(SocketOwner, NamesAnotherUserAsTheOwnerOfItsSocket) {
  if (!OtherUserClient::Possible()) GTEST_SKIP() << "only root can connect as another user";
  Descriptor listener(Listen(AF_INET));
  ASSERT_GE(listener.Get(), 0);
  OtherUserClient other(OwnEnd(listener.Get()).port, "hello");
  Descriptor server(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(server.Get(), 0);
  for (const SocketOwnerSource source : kSources) {
    SCOPED_TRACE(Name(source));
    // Seen from the accepted socket, the other end is the client's own, so it goes first to ask
    // for the client's user.
    EXPECT_EQ(TcpSocketOwner(OtherEnd(server.Get()), OwnEnd(server.Get()), source),
              OtherUserClient::kNobody);
  }
  // Closing without having written anything ends the connection, so the client should finish with
  // zero bytes received.
  server.Close();
  // Waits at most 2000 × 10 ms, about 20 s.
  for (int i = 0; i < 2000 && !other.Finished(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(other.ReceivedBytes(), 0u);
}

}  // namespace
}  // namespace tremolynx::platform
