#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tremolynx::platform {

// One end of a TCP connection: an IPv4 or IPv6 address in text form ("127.0.0.1", "::1") and a
// port.
struct TcpEndpoint {
  std::string address;
  uint16_t port = 0;
};

// Where TcpSocketOwner looks: the kernel's socket diagnostics (netlink), the /proc/net/tcp tables,
// or the first of them that can answer.
enum class SocketOwnerSource { kAny, kSocketDiagnostics, kProcTables };

// The user owning the TCP socket of this machine whose own end is `local` and whose other end is
// `remote`: for a server, the peer's address as `local` and the server's own as `remote` name the
// client's socket. Nothing when it is unknown: no such socket, an address that is no IP address,
// neither source readable, or a socket that no process holds any more (closed and lingering, or
// in TIME-WAIT), for which the kernel reports no owner or root. Any thread; it blocks only for a
// netlink exchange with the kernel or the read of a /proc file.
std::optional<uid_t> TcpSocketOwner(const TcpEndpoint& local, const TcpEndpoint& remote,
                                    SocketOwnerSource source = SocketOwnerSource::kAny);

}  // namespace tremolynx::platform
