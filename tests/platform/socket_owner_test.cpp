#include "platform/socket_owner.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "kit/temp_home.h"
#include "platform/unique_fd.h"
#include "social/loopback.h"
#include "social/port_holder.h"

namespace qv::test {
namespace {

// An address as the kernel prints it: each 32-bit word as the number read
// from memory, so the text depends on the machine's byte order.
std::string word_hex(const uint8_t* bytes) {
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    char out[9];
    std::snprintf(out, sizeof out, "%08X", v);
    return out;
}
std::string v4(std::array<uint8_t, 4> a, uint16_t port) {
    char p[6];
    std::snprintf(p, sizeof p, "%04X", port);
    return word_hex(a.data()) + ":" + p;
}
std::string mapped(std::array<uint8_t, 4> a, uint16_t port) {
    const uint8_t prefix[8] = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return "0000000000000000" + word_hex(prefix + 4) + v4(a, port);
}
std::string row(const std::string& local, const std::string& remote, const char* state, unsigned uid,
                unsigned inode = 12345) {
    return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000 " +
           std::to_string(uid) + "        0 " + std::to_string(inode) + " 1 0000000000000000 20 4 30 10 -1\n";
}

constexpr std::array<uint8_t, 4> kLo{127, 0, 0, 1};
const char* kHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

TEST(TcpPeerUid, FindsThePeersOwnSocketNotOursNorAClosedOne) {
    TempHome home;
    const auto dir = home.root();
    const Ipv4Endpoint server{kLo, 17474};
    {
        std::ofstream tcp(dir / "tcp");
        tcp << kHeader
            << row(v4(kLo, 17474), v4(kLo, 40000), "01", 1000)  // our side of the connection from :40000
            << row(v4(kLo, 40000), v4(kLo, 17474), "01", 1001)  // the peer's side
            << row(v4(kLo, 40001), v4(kLo, 17474), "06", 0)     // closed (TIME_WAIT): owned by nobody
            << row(v4(kLo, 40005), v4(kLo, 17474), "05", 0, 0)  // closed, FIN_WAIT2 leftover: no inode
            << row(v4(kLo, 40003), v4(kLo, 9999), "01", 1003)   // talks to another server
            << row(v4({127, 0, 0, 2}, 40004), v4(kLo, 17474), "01", 1004);
        std::ofstream tcp6(dir / "tcp6");
        tcp6 << kHeader << row(mapped(kLo, 40002), mapped(kLo, 17474), "01", 1002);
    }
    struct Case {
        Ipv4Endpoint peer;
        std::optional<uint32_t> uid;
    };
    for (const Case& c : std::vector<Case>{
             {{kLo, 40000}, 1001},
             {{kLo, 40002}, 1002},  // an IPv6 socket talking IPv4
             {{kLo, 40001}, std::nullopt},
             {{kLo, 40005}, std::nullopt},
             {{kLo, 40003}, std::nullopt},
             {{kLo, 40004}, std::nullopt},
             {{{127, 0, 0, 2}, 40004}, 1004},
             {{kLo, 17474}, std::nullopt},
         }) {
        SCOPED_TRACE(c.peer.port);
        EXPECT_EQ(tcp_peer_uid(c.peer, server, dir), c.uid);
    }
    EXPECT_EQ(tcp_peer_uid({kLo, 40000}, server, dir / "missing"), std::nullopt);
}

TEST(TcpListenerUid, FindsTheListenerThatTakesLoopbackConnectionsFromTheTables) {
    TempHome home;
    const auto dir = home.root();
    const std::array<uint8_t, 4> any{0, 0, 0, 0};
    {
        std::ofstream tcp(dir / "tcp");
        tcp << kHeader
            << row(v4(kLo, 17474), v4(any, 0), "0A", 1000)                 // on the loopback
            << row(v4(any, 17475), v4(any, 0), "0A", 1001)                 // on any address
            << row(v4({192, 168, 1, 2}, 17476), v4(any, 0), "0A", 1002)    // elsewhere: not the loopback's
            << row(v4(kLo, 17477), v4(kLo, 40000), "01", 1003)             // a connection, no listener
            << row(v4(kLo, 17479), v4(any, 0), "0A", 1005, 0);             // closed: no inode
        std::ofstream tcp6(dir / "tcp6");
        tcp6 << kHeader << row("00000000000000000000000000000000:4446", "00000000000000000000000000000000:0000", "0A", 1004)
             << row(mapped(kLo, 17480), mapped(any, 0), "0A", 1006);
    }
    struct Case {
        uint16_t port;
        std::optional<uint32_t> uid;
    };
    for (const Case& c : std::vector<Case>{{17474, 1000},
                                           {17475, 1001},
                                           {17476, std::nullopt},
                                           {17477, std::nullopt},
                                           {0x4446, 1004},  // IPv6 on any address, taking IPv4 too
                                           {17479, std::nullopt},
                                           {17480, 1006},
                                           {17481, std::nullopt}}) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(tcp_listener_uid(c.port, dir), c.uid);
    }
}

TEST(TcpListenerUid, ALiveListenerIsFoundAsItsOwnersWhileItListens) {
    struct Case {
        std::optional<uint32_t> as;
        uint32_t uid;
    };
    std::vector<Case> cases{{std::nullopt, ::geteuid()}};
    if (::geteuid() == 0) cases.push_back({65534, 65534});
    for (const Case& c : cases) {
        PortHolder holder(c.as);
        ASSERT_NE(holder.port(), 0);
        EXPECT_EQ(tcp_listener_uid(holder.port()), c.uid);
        EXPECT_EQ(tcp_listener_uid(holder.port(), "/nonexistent"), c.uid) << "netlink alone finds it";
        // A client's connection from a port is no listener on it.
        UniqueFd client(connect_loopback(holder.port()));
        ASSERT_TRUE(client);
        sockaddr_in mine{};
        socklen_t len = sizeof mine;
        ::getsockname(client.get(), reinterpret_cast<sockaddr*>(&mine), &len);
        EXPECT_EQ(tcp_listener_uid(ntohs(mine.sin_port)), std::nullopt);
        const uint16_t port = holder.port();
        holder.release();
        EXPECT_EQ(tcp_listener_uid(port), std::nullopt) << "the holder has gone";
    }
}

TEST(TcpPeerUid, ALiveLoopbackConnectionBelongsToThisProcesssUser) {
    uint16_t port = 0;
    int listener = listen_loopback(port);
    int client = connect_loopback(port);
    int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ASSERT_EQ(::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &len), 0);
    Ipv4Endpoint p;
    std::memcpy(p.address.data(), &peer.sin_addr, 4);
    p.port = ntohs(peer.sin_port);
    EXPECT_EQ(tcp_peer_uid(p, {kLo, port}), ::geteuid());
    ::close(client);
    ::close(accepted);
    ::close(listener);
}


// A connected pair on the loopback: `client` made from `client_family` to a
// listener of `server_family` (an IPv6 socket reaches 127.0.0.1 through
// ::ffff:127.0.0.1).
struct Pair {
    UniqueFd listener, client, accepted;
};
sockaddr_storage loopback_of(int family, uint16_t port, bool mapped = false) {
    sockaddr_storage ss{};
    if (family == AF_INET) {
        auto& a = reinterpret_cast<sockaddr_in&>(ss);
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
        auto& a = reinterpret_cast<sockaddr_in6&>(ss);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        if (mapped) {
            a.sin6_addr.s6_addr[10] = a.sin6_addr.s6_addr[11] = 0xFF;
            a.sin6_addr.s6_addr[12] = 127;
            a.sin6_addr.s6_addr[15] = 1;
        } else {
            a.sin6_addr = in6addr_loopback;
        }
    }
    return ss;
}
UniqueFd listener_of(int family, uint16_t& port) {
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int off = 0;
    if (family == AF_INET6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    // A dual-stack listener takes IPv4 clients on the IPv6 wildcard.
    sockaddr_storage ss = loopback_of(family, 0);
    if (family == AF_INET6) reinterpret_cast<sockaddr_in6&>(ss).sin6_addr = in6addr_any;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), sizeof ss) != 0 || ::listen(fd.get(), 64) != 0) return {};
    socklen_t len = sizeof ss;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(reinterpret_cast<sockaddr_in&>(ss).sin_port);  // the same place in both forms
    return fd;
}
UniqueFd connect_to(int family, const sockaddr_storage& to) {
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return {};
    return fd;
}
std::pair<sockaddr_storage, sockaddr_storage> ends_of(int fd) {  // {peer, local}
    sockaddr_storage peer{}, local{};
    socklen_t pl = sizeof peer, ll = sizeof local;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll);
    return {peer, local};
}
bool ipv6_loopback() {
    UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage ss = loopback_of(AF_INET6, 0);
    return fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), sizeof ss) == 0;
}

TEST(TcpPeerUidNetlink, FindsTheOwnerAcrossAddressFamilies) {
    struct Case {
        const char* name;
        int server, client;
        bool mapped;  // the client dials 127.0.0.1 as ::ffff:127.0.0.1
    };
    const bool v6 = ipv6_loopback();
    for (const Case& c : std::vector<Case>{
             {"IPv4", AF_INET, AF_INET, false},
             {"IPv6", AF_INET6, AF_INET6, false},
             {"IPv6 client to an IPv4 server", AF_INET, AF_INET6, true},
             {"IPv4 client to a dual-stack server", AF_INET6, AF_INET, false},
         }) {
        SCOPED_TRACE(c.name);
        if (!v6 && (c.server == AF_INET6 || c.client == AF_INET6)) continue;
        uint16_t port = 0;
        UniqueFd listener = listener_of(c.server, port);
        ASSERT_TRUE(listener);
        UniqueFd client = connect_to(c.client, loopback_of(c.client, port, c.mapped));
        ASSERT_TRUE(client);
        UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
        ASSERT_TRUE(accepted);
        const auto [peer, local] = ends_of(accepted.get());
        auto uid = tcp_peer_uid_netlink(peer, local);
        ASSERT_TRUE(uid) << uid.error();
        EXPECT_EQ(*uid, ::geteuid());
        EXPECT_EQ(tcp_peer_uid(accepted.get()), ::geteuid());
        EXPECT_TRUE(peer_is_own_user(accepted.get()));
        // The same addresses with the peer's port off by one: no such socket.
        auto other = peer;
        auto& port_field = reinterpret_cast<sockaddr_in&>(other).sin_port;
        port_field = htons(static_cast<uint16_t>(ntohs(port_field) + 1));
        uid = tcp_peer_uid_netlink(other, local);
        ASSERT_TRUE(uid) << uid.error();
        EXPECT_EQ(*uid, std::nullopt);
    }
}

TEST(TcpPeerUidNetlink, AClosedPeersLeftoverIsOwnedByNobody) {
    // The client closes first. Its leftover, in FIN_WAIT2 while the server
    // keeps its end and in TIME_WAIT once the server closes too, is listed
    // as user 0's: never the launcher's user, even when that is root.
    for (const bool server_closes : {false, true}) {
        SCOPED_TRACE(server_closes ? "TIME_WAIT" : "FIN_WAIT2");
        uint16_t port = 0;
        UniqueFd listener = listener_of(AF_INET, port);
        UniqueFd client = connect_to(AF_INET, loopback_of(AF_INET, port));
        UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
        ASSERT_TRUE(accepted);
        const auto [peer, local] = ends_of(accepted.get());
        client.reset();
        char byte;
        ASSERT_EQ(::recv(accepted.get(), &byte, 1, 0), 0);  // the client's FIN is in
        if (server_closes) accepted.reset();
        EXPECT_EQ(*tcp_peer_uid_netlink(peer, local), std::nullopt);
        EXPECT_EQ(tcp_peer_uid(peer, local), std::nullopt);
        reset_on_close(accepted.get());
    }
}

TEST(TcpPeerUidNetlink, AGonePeersPortHeldByAListenerIsOwnedByNobody) {
    // A client from 127.0.0.2 sends and resets its connection before the
    // server asks who it was; then a listener takes its port on every
    // address. Asked for a connection it no longer has, the kernel offers
    // that listener: it must not be taken for the peer, whoever owns it.
    uint16_t server_port = 0;
    UniqueFd server = listener_of(AF_INET, server_port);
    ASSERT_TRUE(server);
    // The listener-to-be holds the port on every address from the start, so
    // no other process on the machine can take it while the client uses it
    // (both sockets may share it while neither listens).
    const int on = 1;
    UniqueFd squatter(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::setsockopt(squatter.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage any = loopback_of(AF_INET, 0);
    reinterpret_cast<sockaddr_in&>(any).sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(squatter.get(), reinterpret_cast<sockaddr*>(&any), sizeof(sockaddr_in)), 0) << std::strerror(errno);
    socklen_t al = sizeof any;
    ::getsockname(squatter.get(), reinterpret_cast<sockaddr*>(&any), &al);
    const uint16_t client_port = ntohs(reinterpret_cast<sockaddr_in&>(any).sin_port);

    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::setsockopt(client.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage from = loopback_of(AF_INET, client_port);
    reinterpret_cast<sockaddr_in&>(from).sin_addr.s_addr = htonl(0x7F000002);
    ASSERT_EQ(::bind(client.get(), reinterpret_cast<sockaddr*>(&from), sizeof(sockaddr_in)), 0) << std::strerror(errno);
    const sockaddr_storage to = loopback_of(AF_INET, server_port);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&to), sizeof(sockaddr_in)), 0);
    ASSERT_EQ(::send(client.get(), "x", 1, MSG_NOSIGNAL), 1);
    reset_on_close(client.get());
    client.reset();
    ASSERT_EQ(::listen(squatter.get(), 1), 0) << std::strerror(errno);

    // The ends as the server's accept reports them, reset or not.
    sockaddr_storage peer{}, local{};
    socklen_t pl = sizeof peer, ll = sizeof local;
    UniqueFd accepted(::accept(server.get(), reinterpret_cast<sockaddr*>(&peer), &pl));
    ASSERT_TRUE(accepted);
    ::getsockname(accepted.get(), reinterpret_cast<sockaddr*>(&local), &ll);
    ASSERT_EQ(ntohs(reinterpret_cast<sockaddr_in&>(peer).sin_port), client_port);
    auto uid = tcp_peer_uid_netlink(peer, local);
    ASSERT_TRUE(uid) << uid.error();
    EXPECT_EQ(*uid, std::nullopt);
    EXPECT_EQ(tcp_peer_uid(peer, local), std::nullopt);
    EXPECT_FALSE(peer_is_own_user(accepted.get()));
}

TEST(TcpPeerUidNetlink, ASocketOfAnotherUserIsFoundAsThatUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    uint16_t port = 0;
    UniqueFd listener = listener_of(AF_INET, port);
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As nobody: connect, say so, and hold the connection until told.
        ::close(ready[0]);
        ::close(done[1]);
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        UniqueFd fd = connect_to(AF_INET, loopback_of(AF_INET, port));
        char byte = fd ? 'y' : 'n';
        if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
        [[maybe_unused]] auto n = ::read(done[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(accepted);
    const auto [peer, local] = ends_of(accepted.get());
    auto uid = tcp_peer_uid_netlink(peer, local);
    ASSERT_TRUE(uid) << uid.error();
    EXPECT_EQ(*uid, 65534u);
    EXPECT_EQ(tcp_peer_uid(accepted.get()), 65534u);
    EXPECT_FALSE(peer_is_own_user(accepted.get()));
    ::close(done[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace qv::test
