#pragma once
// Which user owns the other end of a local TCP connection, so a loopback
// server can take connections from the launcher's own user only.
//
// The kernel's socket diagnostics (netlink, NETLINK_SOCK_DIAG) answer an
// exact query by a connection's addresses from the socket hash tables, so a
// lookup costs the same however many sockets the machine has. Where netlink
// cannot be asked (a sandbox without it), the owner is read from
// /proc/net/tcp and /proc/net/tcp6 instead, which lists every TCP socket
// with its owner's user id and costs time in proportion to their number.
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace qv {

// Whether the peer of the connected TCP socket `fd` belongs to the user this
// process runs as (its effective uid). False when the owner cannot be found:
// the peer has gone, or lives in another network namespace. Blocks for a
// netlink round trip (or, without netlink, a read of the socket tables): call
// it off an event loop's thread.
bool peer_is_own_user(int fd);

// The user id owning the socket at the far end of the connected TCP socket
// `fd` (IPv4 or IPv6); none when not found.
std::optional<uint32_t> tcp_peer_uid(int fd);

// The user id owning the TCP socket whose local address is `peer` and whose
// remote address is `local` (sockaddr_in or sockaddr_in6; an IPv4 connection
// is found whether its peer's socket is an IPv4 one or an IPv6 one talking
// IPv4 through a v4-mapped address). A socket that no process holds any
// more (closed, in TIME_WAIT or a FIN_WAIT2 leftover, which the kernel lists
// as user 0's) is owned by nobody and never matches.
std::optional<uint32_t> tcp_peer_uid(const sockaddr_storage& peer, const sockaddr_storage& local);

// The exact netlink query behind tcp_peer_uid: the owner, none when the
// kernel knows no such socket, or an error when the socket diagnostics cannot
// be asked at all.
std::expected<std::optional<uint32_t>, std::string> tcp_peer_uid_netlink(const sockaddr_storage& peer,
                                                                         const sockaddr_storage& local);

// The user id owning the listener that takes connections to 127.0.0.1:`port`
// (bound there, or to any address, an IPv6 one taking IPv4 included): who
// holds a port this process cannot bind. None when no listener is found (the
// port is held by a socket that does not listen, or it was let go meanwhile).
// Asks netlink, or reads the tables in `proc_net` without it.
std::optional<uint32_t> tcp_listener_uid(uint16_t port, const std::filesystem::path& proc_net = "/proc/net");

// Makes the next close() of `fd` reset the connection (SO_LINGER {1, 0}):
// neither side keeps a TIME_WAIT entry for a connection that was refused.
void reset_on_close(int fd);

struct Ipv4Endpoint {
    std::array<uint8_t, 4> address{};  // network order: 127.0.0.1 is {127, 0, 0, 1}
    uint16_t port = 0;
};

sockaddr_storage to_sockaddr(const Ipv4Endpoint& ep);

// The table reader used without netlink: the user id owning the socket at
// `peer` connected to `local`, from the tables in `proc_net` (the folder
// holding "tcp" and "tcp6", where an IPv6 socket talking IPv4 shows a
// v4-mapped address); none when no such socket is listed.
std::optional<uint32_t> tcp_peer_uid(const Ipv4Endpoint& peer, const Ipv4Endpoint& local,
                                     const std::filesystem::path& proc_net = "/proc/net");

}  // namespace qv
