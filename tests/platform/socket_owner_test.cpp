#include "platform/socket_owner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "kit/temp_home.h"
#include "social/loopback.h"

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
std::string row(const std::string& local, const std::string& remote, const char* state, unsigned uid) {
    return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000 " +
           std::to_string(uid) + "        0 12345 1 0000000000000000 20 4 30 10 -1\n";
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

}  // namespace
}  // namespace qv::test
