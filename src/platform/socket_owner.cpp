#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace qv {

namespace {

constexpr std::string_view kTimeWait = "06";

bool parse_hex(std::string_view s, uint32_t& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
    return ec == std::errc() && end == s.data() + s.size();
}

// "0100007F:1F90" (tcp) or a 32-digit v4-mapped address (tcp6). The kernel
// prints each 32-bit word of the address as the number it reads from memory,
// so copying the parsed word back to memory restores the address's bytes.
std::optional<Ipv4Endpoint> parse_endpoint(std::string_view s) {
    const auto colon = s.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view addr = s.substr(0, colon);
    uint32_t port = 0;
    if (!parse_hex(s.substr(colon + 1), port) || port > 0xFFFF) return std::nullopt;
    if (addr.size() != 8 && addr.size() != 32) return std::nullopt;
    std::array<uint8_t, 16> bytes{};
    const size_t words = addr.size() / 8;
    for (size_t w = 0; w < words; ++w) {
        uint32_t v = 0;
        if (!parse_hex(addr.substr(w * 8, 8), v)) return std::nullopt;
        std::memcpy(bytes.data() + w * 4, &v, 4);
    }
    Ipv4Endpoint ep;
    ep.port = static_cast<uint16_t>(port);
    if (words == 1) {
        std::memcpy(ep.address.data(), bytes.data(), 4);
        return ep;
    }
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes.data(), kMapped, 12) != 0) return std::nullopt;
    std::memcpy(ep.address.data(), bytes.data() + 12, 4);
    return ep;
}

bool same(const Ipv4Endpoint& a, const Ipv4Endpoint& b) { return a.address == b.address && a.port == b.port; }

// Calls `row` with the fields of each socket listed in `table` (sl
// local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid
// timeout inode) until it answers a user id.
std::optional<uint32_t> scan_table(const std::filesystem::path& table,
                                   const std::function<std::optional<uint32_t>(const std::vector<std::string_view>&)>& row) {
    std::ifstream in(table);
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;  // the header
    while (std::getline(in, line)) {
        std::vector<std::string_view> f;
        std::string_view rest = line;
        while (f.size() < 10) {
            const auto start = rest.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            const auto end = rest.find(' ');
            f.push_back(rest.substr(0, end));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end);
        }
        // Closed sockets (TIME_WAIT, or leftovers with inode 0) are owned by nobody.
        if (f.size() < 10 || f[3] == kTimeWait || f[9] == "0") continue;
        if (auto uid = row(f)) return uid;
    }
    return std::nullopt;
}

std::optional<uint32_t> uid_field(std::string_view s) {
    uint32_t uid = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), uid);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return uid;
}

std::optional<uint32_t> find_in(const std::filesystem::path& table, const Ipv4Endpoint& peer,
                                const Ipv4Endpoint& local) {
    return scan_table(table, [&](const std::vector<std::string_view>& f) -> std::optional<uint32_t> {
        auto l = parse_endpoint(f[1]);
        auto r = parse_endpoint(f[2]);
        if (!l || !r || !same(*l, peer) || !same(*r, local)) return std::nullopt;
        return uid_field(f[7]);
    });
}

// A listener in `table` that takes connections to 127.0.0.1:`port`: bound
// there, or to any address (IPv4, or IPv6 taking IPv4 too).
std::optional<uint32_t> find_listener_in(const std::filesystem::path& table, uint16_t port) {
    constexpr std::string_view kListen = "0A";
    return scan_table(table, [&](const std::vector<std::string_view>& f) -> std::optional<uint32_t> {
        const auto colon = f[1].find(':');
        uint32_t p = 0;
        if (f[3] != kListen || colon == std::string_view::npos || !parse_hex(f[1].substr(colon + 1), p) || p != port)
            return std::nullopt;
        const std::string_view addr = f[1].substr(0, colon);
        const bool takes_loopback = addr == "0100007F" || addr == "00000000" ||
                                    addr == "00000000000000000000000000000000" ||
                                    addr == "0000000000000000FFFF00000100007F";
        return takes_loopback ? uid_field(f[7]) : std::nullopt;
    });
}

}  // namespace

namespace {

// An address as the diagnostics take it: an IPv4 one in the first word, an
// IPv6 one in all four (network order). An IPv6 address that maps an IPv4
// one is that IPv4 address.
struct DiagEndpoint {
    bool v6 = false;
    std::array<uint32_t, 4> words{};
    uint16_t port = 0;  // host order
};

std::optional<DiagEndpoint> diag_endpoint(const sockaddr_storage& ss) {
    DiagEndpoint ep;
    if (ss.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
        ep.words[0] = a.sin_addr.s_addr;
        ep.port = ntohs(a.sin_port);
        return ep;
    }
    if (ss.ss_family != AF_INET6) return std::nullopt;
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    ep.port = ntohs(a.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
        std::memcpy(&ep.words[0], a.sin6_addr.s6_addr + 12, 4);
        return ep;
    }
    ep.v6 = true;
    std::memcpy(ep.words.data(), a.sin6_addr.s6_addr, 16);
    return ep;
}

constexpr uint8_t kTcpNewSynRecv = 12;  // a half-open connection's request, never a peer's socket

// A query's outcome: the kernel answered (`error` 0) with the owner or none,
// or it could not be asked (the errno).
struct DiagAnswer {
    int error = 0;
    std::optional<uint32_t> uid;
};

// Each thread keeps one netlink socket for its queries; a failed one is
// dropped and made again next time.
struct DiagSocket {
    UniqueFd fd;
    uint32_t seq = 0;
};
thread_local DiagSocket t_diag;

int diag_socket() {
    if (!t_diag.fd) {
        t_diag.fd.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
        if (!t_diag.fd) return -1;
        timeval tv{1, 0};  // the kernel answers at once; never hang on it
        ::setsockopt(t_diag.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    return t_diag.fd.get();
}

// The exact query for the connection from `peer` to `local`; with
// `listener`, for the listener that takes connections to `peer` instead.
DiagAnswer diag_query_on(int nl, int family, const DiagEndpoint& peer, const DiagEndpoint& local, bool listener) {
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST;
    msg.nlh.nlmsg_seq = ++t_diag.seq;  // a late answer to an earlier query is skipped
    msg.req.sdiag_family = static_cast<uint8_t>(family);
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    auto& id = msg.req.id;
    id.idiag_sport = htons(peer.port);
    id.idiag_dport = htons(local.port);
    std::memcpy(id.idiag_src, peer.words.data(), 16);
    std::memcpy(id.idiag_dst, local.words.data(), 16);
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return {errno, {}};

    alignas(nlmsghdr) char buf[8192];
    for (;;) {
        const ssize_t n = ::recv(nl, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {errno, {}};
        }
        auto len = static_cast<unsigned>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_seq != msg.nlh.nlmsg_seq) continue;
            if (h->nlmsg_type == NLMSG_ERROR) {
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return {EPROTO, {}};
                const int err = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
                if (err == ENOENT) return {};
                return {err == 0 ? EPROTO : err, {}};
            }
            if (h->nlmsg_type == NLMSG_DONE) return {};
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (listener) {
                if (d->idiag_state != TCP_LISTEN || d->id.idiag_sport != id.idiag_sport || d->idiag_inode == 0) return {};
                return {0, d->idiag_uid};
            }
            // With no connection of these ends the kernel answers with a
            // listener on the peer's port, if any (a gone peer's port may be
            // any process's listening one): never the peer's.
            if (d->idiag_state == TCP_LISTEN || d->id.idiag_sport != id.idiag_sport || d->id.idiag_dport != id.idiag_dport)
                return {};
            // A socket no process holds any more (closed: orphaned, or in
            // TIME_WAIT or FIN_WAIT2 as a leftover that the kernel reports
            // as user 0) is owned by nobody.
            if (d->idiag_inode == 0 || d->idiag_state == TCP_TIME_WAIT || d->idiag_state == kTcpNewSynRecv) return {};
            return {0, d->idiag_uid};
        }
    }
}

// One exact query in `family`.
DiagAnswer diag_query(int family, const DiagEndpoint& peer, const DiagEndpoint& local, bool listener = false) {
    const int nl = diag_socket();
    if (nl < 0) return {errno, {}};
    auto answer = diag_query_on(nl, family, peer, local, listener);
    if (answer.error != 0) t_diag.fd.reset();
    return answer;
}

// Whether netlink answers here: asked once, of a connection made for the
// purpose (its own end must be found).
bool netlink_usable() {
    static const bool usable = [] {
        UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener.get(), 1) != 0 || ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!client || ::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        sockaddr_storage peer{}, local{};
        socklen_t pl = sizeof peer, ll = sizeof local;
        if (::getsockname(client.get(), reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
            ::getpeername(client.get(), reinterpret_cast<sockaddr*>(&local), &ll) != 0)
            return false;
        reset_on_close(client.get());
        auto uid = tcp_peer_uid_netlink(peer, local);
        return uid && uid->has_value();
    }();
    return usable;
}

}  // namespace

std::expected<std::optional<uint32_t>, std::string> tcp_peer_uid_netlink(const sockaddr_storage& peer,
                                                                         const sockaddr_storage& local) {
    const auto p = diag_endpoint(peer), l = diag_endpoint(local);
    if (!p || !l || p->v6 != l->v6) return std::optional<uint32_t>{};
    // An IPv6 socket talking IPv4 sits in the IPv4 table: one query finds
    // the peer's socket whichever family it was made in.
    const auto found = diag_query(p->v6 ? AF_INET6 : AF_INET, *p, *l);
    if (found.error != 0) return std::unexpected(std::string("socket diagnostics: ") + std::strerror(found.error));
    return found.uid;
}

sockaddr_storage to_sockaddr(const Ipv4Endpoint& ep) {
    sockaddr_storage ss{};
    auto& a = reinterpret_cast<sockaddr_in&>(ss);
    a.sin_family = AF_INET;
    a.sin_port = htons(ep.port);
    std::memcpy(&a.sin_addr, ep.address.data(), 4);
    return ss;
}

std::optional<uint32_t> tcp_peer_uid(const sockaddr_storage& peer, const sockaddr_storage& local) {
    if (netlink_usable())
        if (auto uid = tcp_peer_uid_netlink(peer, local)) return *uid;
    // The tables list IPv6 sockets talking IPv4 by their mapped address
    // only; other IPv6 peers are not looked for there.
    const auto p = diag_endpoint(peer), l = diag_endpoint(local);
    if (!p || !l || p->v6 || l->v6) return std::nullopt;
    Ipv4Endpoint pe{.port = p->port}, le{.port = l->port};
    std::memcpy(pe.address.data(), &p->words[0], 4);
    std::memcpy(le.address.data(), &l->words[0], 4);
    return tcp_peer_uid(pe, le);
}

std::optional<uint32_t> tcp_peer_uid(int fd) {
    sockaddr_storage peer{}, local{};
    socklen_t pl = sizeof peer, ll = sizeof local;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0)
        return std::nullopt;
    return tcp_peer_uid(peer, local);
}

std::optional<uint32_t> tcp_listener_uid(uint16_t port, const std::filesystem::path& proc_net) {
    if (netlink_usable()) {
        // Asked for a connection that does not exist, the kernel offers the
        // listener that would take it.
        DiagEndpoint loopback{.port = port};
        loopback.words[0] = htonl(INADDR_LOOPBACK);
        const auto found = diag_query(AF_INET, loopback, DiagEndpoint{}, true);
        if (found.error == 0 && found.uid) return found.uid;
    }
    if (auto uid = find_listener_in(proc_net / "tcp", port)) return uid;
    return find_listener_in(proc_net / "tcp6", port);
}

bool peer_is_own_user(int fd) {
    const auto uid = tcp_peer_uid(fd);
    return uid && *uid == ::geteuid();
}

void reset_on_close(int fd) {
    const linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

std::optional<uint32_t> tcp_peer_uid(const Ipv4Endpoint& peer, const Ipv4Endpoint& local,
                                     const std::filesystem::path& proc_net) {
    if (auto uid = find_in(proc_net / "tcp", peer, local)) return uid;
    return find_in(proc_net / "tcp6", peer, local);
}

}  // namespace qv
