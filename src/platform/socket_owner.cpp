#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tremolynx::platform {

namespace {

// An address as the kernel keeps it: four 32-bit words in network byte order, IPv4 in the first.
struct RawAddress {
  int family = AF_UNSPEC;
  std::array<uint32_t, 4> words{};
};

std::optional<RawAddress> ParseAddress(const std::string& text) {
  RawAddress raw;
  if (::inet_pton(AF_INET, text.c_str(), raw.words.data()) == 1) {
    raw.family = AF_INET;
    return raw;
  }
  if (::inet_pton(AF_INET6, text.c_str(), raw.words.data()) == 1) {
    raw.family = AF_INET6;
    return raw;
  }
  return std::nullopt;
}

// The same IPv4 address in its IPv4-mapped IPv6 form (::ffff:a.b.c.d).
RawAddress Mapped(const RawAddress& v4) {
  RawAddress mapped;
  mapped.family = AF_INET6;
  mapped.words = {0, 0, htonl(0xffff), v4.words[0]};
  return mapped;
}

// What one source knows: an owner, no owner (definitely), or nothing because it could not look.
struct Answer {
  bool looked = false;
  std::optional<uid_t> owner;
};

// A socket found is owned only while a process holds it: the kernel reports an inode of 0 for an
// orphaned or TIME-WAIT socket, and root (or nobody at all) as its user.
std::optional<uid_t> OwnerOfHeldSocket(unsigned state, uint64_t inode, uid_t uid) {
  if (state == TCP_LISTEN || inode == 0) return std::nullopt;
  return uid;
}

class NetlinkSocket {
 public:
  NetlinkSocket() : handle_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~NetlinkSocket() {
    if (handle_ >= 0) ::close(handle_);
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  int Handle() const { return handle_; }

 private:
  int handle_;
};

Answer AskSocketDiagnostics(const RawAddress& local, uint16_t local_port, const RawAddress& remote,
                            uint16_t remote_port) {
  NetlinkSocket netlink;
  if (netlink.Handle() < 0) return {};
  // The kernel answers at once; the bound only keeps a broken kernel from stalling the caller.
  const timeval timeout{1, 0};
  ::setsockopt(netlink.Handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // A request without NLM_F_DUMP looks up the one socket with this exact 4-tuple.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = static_cast<uint8_t>(local.family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  message.request.id.idiag_sport = htons(local_port);
  message.request.id.idiag_dport = htons(remote_port);
  std::memcpy(message.request.id.idiag_src, local.words.data(), sizeof local.words);
  std::memcpy(message.request.id.idiag_dst, remote.words.data(), sizeof remote.words);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink.Handle(), &message, sizeof message, 0,
               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
    return {};

  alignas(nlmsghdr) std::array<char, 8192> buffer;
  ssize_t received;
  do {
    received = ::recv(netlink.Handle(), buffer.data(), buffer.size(), 0);
  } while (received < 0 && errno == EINTR);
  if (received <= 0) return {};
  auto length = static_cast<unsigned>(received);
  for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
       header = NLMSG_NEXT(header, length)) {
    if (header->nlmsg_type == NLMSG_ERROR) {
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
      // ENOENT: the kernel looked and there is no such socket; anything else: it could not look.
      if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT)
        return {true, std::nullopt};
      return {};
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
      continue;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // The lookup falls back to a listening socket on the port when no connection matches; only
    // the connection itself counts.
    const bool same = found->id.idiag_sport == message.request.id.idiag_sport &&
                      found->id.idiag_dport == message.request.id.idiag_dport &&
                      std::memcmp(found->id.idiag_src, message.request.id.idiag_src,
                                  sizeof found->id.idiag_src) == 0 &&
                      std::memcmp(found->id.idiag_dst, message.request.id.idiag_dst,
                                  sizeof found->id.idiag_dst) == 0;
    if (!same) return {true, std::nullopt};
    return {true, OwnerOfHeldSocket(found->idiag_state, found->idiag_inode, found->idiag_uid)};
  }
  return {};
}

// "0100007F:1F90" as /proc/net/tcp writes an address and port: each 32-bit word of the address
// as the kernel holds it (network byte order) printed as a number of this machine, the port as a
// plain number.
bool ParseProcEndpoint(const std::string& text, RawAddress& address, uint16_t& port) {
  const size_t colon = text.find(':');
  const size_t words = address.family == AF_INET ? 1 : 4;
  if (colon != words * 8 || text.size() != colon + 5) return false;
  try {
    for (size_t i = 0; i < words; ++i)
      address.words[i] = static_cast<uint32_t>(std::stoul(text.substr(i * 8, 8), nullptr, 16));
    port = static_cast<uint16_t>(std::stoul(text.substr(colon + 1), nullptr, 16));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

Answer AskProcTable(const char* path, const RawAddress& local, uint16_t local_port,
                    const RawAddress& remote, uint16_t remote_port) {
  std::ifstream table(path);
  if (!table) return {};
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local_text, remote_text, queues, timer, retransmits;
    unsigned state = 0;
    uid_t uid = 0;
    unsigned long timeout = 0;
    uint64_t inode = 0;
    if (!(fields >> slot >> local_text >> remote_text >> std::hex >> state >> queues >> timer >>
          retransmits >> std::dec >> uid >> timeout >> inode))
      continue;
    RawAddress row_local{local.family, {}};
    RawAddress row_remote{local.family, {}};
    uint16_t row_local_port = 0;
    uint16_t row_remote_port = 0;
    if (!ParseProcEndpoint(local_text, row_local, row_local_port) ||
        !ParseProcEndpoint(remote_text, row_remote, row_remote_port))
      continue;
    if (row_local.words == local.words && row_local_port == local_port &&
        row_remote.words == remote.words && row_remote_port == remote_port)
      return {true, OwnerOfHeldSocket(state, inode, uid)};
  }
  return {true, std::nullopt};
}

Answer AskProcTables(const RawAddress& local, uint16_t local_port, const RawAddress& remote,
                     uint16_t remote_port) {
  if (local.family == AF_INET6)
    return AskProcTable("/proc/net/tcp6", local, local_port, remote, remote_port);
  const Answer v4 = AskProcTable("/proc/net/tcp", local, local_port, remote, remote_port);
  if (v4.owner) return v4;
  // An IPv6 socket connected to an IPv4 address is listed in the IPv6 table, in mapped form.
  const Answer v6 =
      AskProcTable("/proc/net/tcp6", Mapped(local), local_port, Mapped(remote), remote_port);
  return v6.owner ? v6 : Answer{v4.looked || v6.looked, std::nullopt};
}

}  // namespace

std::optional<uid_t> TcpSocketOwner(const TcpEndpoint& local, const TcpEndpoint& remote,
                                    SocketOwnerSource source) {
  const std::optional<RawAddress> local_address = ParseAddress(local.address);
  const std::optional<RawAddress> remote_address = ParseAddress(remote.address);
  if (!local_address || !remote_address || local_address->family != remote_address->family)
    return std::nullopt;
  if (source != SocketOwnerSource::kProcTables) {
    const Answer answer =
        AskSocketDiagnostics(*local_address, local.port, *remote_address, remote.port);
    if (answer.looked || source == SocketOwnerSource::kSocketDiagnostics) return answer.owner;
  }
  return AskProcTables(*local_address, local.port, *remote_address, remote.port).owner;
}

}  // namespace tremolynx::platform
