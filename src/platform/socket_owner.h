#pragma once
// Which user owns the other end of a loopback TCP connection. The kernel
// lists every TCP socket of the machine with its owner's user id in
// /proc/net/tcp (and /proc/net/tcp6, where an IPv6 socket that talks IPv4
// shows a v4-mapped address); the peer's socket is the row whose local
// address is the peer's and whose remote address is ours.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace qv {

struct Ipv4Endpoint {
    std::array<uint8_t, 4> address{};  // network order: 127.0.0.1 is {127, 0, 0, 1}
    uint16_t port = 0;
};

// The user id owning the socket at `peer` that is connected to `local`, from
// the tables in `proc_net` (the folder holding "tcp" and "tcp6"); none when
// no such socket is listed (it has closed, or lives in another network
// namespace). Sockets in TIME_WAIT are owned by nobody and never match.
std::optional<uint32_t> tcp_peer_uid(const Ipv4Endpoint& peer, const Ipv4Endpoint& local,
                                     const std::filesystem::path& proc_net = "/proc/net");

}  // namespace qv
