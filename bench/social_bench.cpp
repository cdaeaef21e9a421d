// The social bridge's throughput:
//  - bytes through the guest and host relays over loopback: a game client
//    writes to the guest relay, the bytes go as events to the host relay,
//    on to a LAN world that echoes them, and all the way back (goal: at
//    least 50 MB/s of payload);
//  - small GETs of the LAN IPC server from a local client with 8 keep-alive
//    connections (goal: at least 5,000 per second);
//  - the cost of finding a loopback peer's owner with 10,000 TCP sockets on
//    the machine: the exact netlink query against a read of /proc/net/tcp.
// Prints the figures; never run by ctest.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "bench_kit.h"
#include "platform/socket_owner.h"
#include "platform/unique_fd.h"
#include "social/guest_relay.h"
#include "social/host_relay.h"
#include "social/lan_ipc_server.h"
#include "social/loopback.h"
#include "social/relay_fixture.h"

using namespace qv;

namespace {

double relay_round_trip_mb_per_s(size_t bytes) {
    test::TunnelShell shell;
    test::EchoServer world;
    store_lan_port(world.port());
    ::setenv("QUORVANE_GUEST_PORT", "0", 1);
    if (!start_guest_tcp_proxy(shell) || !start_host_tcp_proxy(shell)) return 0;
    int game = test::connect_loopback(get_guest_join_endpoint().port);
    std::string data(bytes, '\0');
    std::mt19937 gen(7);
    for (auto& c : data) c = static_cast<char>(gen());

    auto t0 = bench::Clock::now();
    std::thread writer([&] { test::send_all(game, data); });
    std::string back = test::recv_exactly(game, data.size());
    writer.join();
    double s = bench::seconds_since(t0);
    ::close(game);
    (void)stop_host_tcp_proxy(shell);
    (void)stop_guest_tcp_proxy(shell);
    if (back != data) {
        std::printf("relay: bytes came back changed\n");
        return 0;
    }
    return static_cast<double>(bytes) / 1e6 / s;
}

double lan_ipc_gets_per_s(int connections, int per_connection) {
    bench::NullShell shell;
    auto server = bind_lan_ipc_server(shell, 0, {.max_connections = 64});
    if (!server) return 0;
    const uint16_t port = (*server)->port();
    const std::string req = test::http_request("GET", "/presence-online", port);
    auto t0 = bench::Clock::now();
    std::vector<std::thread> clients;
    std::atomic<int> ok{0};
    for (int c = 0; c < connections; ++c)
        clients.emplace_back([&] {
            int fd = test::connect_loopback(port);
            for (int i = 0; i < per_connection; ++i) ok += test::http_exchange(fd, req).status == 200;
            ::close(fd);
        });
    for (auto& t : clients) t.join();
    double s = bench::seconds_since(t0);
    (*server)->stop();
    if (ok.load() != connections * per_connection) std::printf("lan ipc: %d of %d answered 200\n", ok.load(), connections * per_connection);
    return ok.load() / s;
}

struct LookupCost {
    size_t sockets = 0;
    double netlink_us = 0, proc_us = 0;
};

// Opens `pairs` loopback connections (two sockets each) and times owner
// lookups of accepted ends, both ways.
LookupCost owner_lookup_cost(size_t pairs) {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    pairs = std::min<size_t>(pairs, lim.rlim_cur > 200 ? (lim.rlim_cur - 100) / 2 : 0);
    uint16_t port = 0;
    UniqueFd listener(test::listen_loopback(port));
    ::listen(listener.get(), 4096);
    std::vector<UniqueFd> clients, accepted;
    for (size_t i = 0; i < pairs; ++i) {
        UniqueFd c(test::connect_loopback(port));
        UniqueFd a(::accept(listener.get(), nullptr, nullptr));
        if (!c || !a) break;
        clients.push_back(std::move(c));
        accepted.push_back(std::move(a));
    }
    LookupCost cost{.sockets = clients.size() * 2};
    if (accepted.empty()) return cost;
    std::mt19937 gen(3);
    auto ends = [&](int fd) {
        sockaddr_storage peer{}, local{};
        socklen_t pl = sizeof peer, ll = sizeof local;
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll);
        return std::pair{peer, local};
    };
    auto time_lookups = [&](int n, auto&& lookup) {
        auto t0 = bench::Clock::now();
        for (int i = 0; i < n; ++i) {
            auto [peer, local] = ends(accepted[gen() % accepted.size()].get());
            if (lookup(peer, local) != ::geteuid()) std::printf("owner lookup: wrong answer\n");
        }
        return bench::seconds_since(t0) * 1e6 / n;
    };
    cost.netlink_us = time_lookups(2000, [](const sockaddr_storage& p, const sockaddr_storage& l) {
        auto uid = tcp_peer_uid_netlink(p, l);
        return uid ? uid->value_or(~0u) : ~0u;
    });
    cost.proc_us = time_lookups(20, [](const sockaddr_storage& p, const sockaddr_storage& l) {
        auto v4 = [](const sockaddr_storage& ss) {
            const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
            Ipv4Endpoint ep{.port = ntohs(a.sin_port)};
            std::memcpy(ep.address.data(), &a.sin_addr, 4);
            return ep;
        };
        return tcp_peer_uid(v4(p), v4(l)).value_or(~0u);
    });
    return cost;
}

}  // namespace

int main() {
    // The relays and the server log to standard output; keep the figures readable.
    std::FILE* out = ::fdopen(::dup(1), "w");
    if (!std::freopen("/dev/null", "w", stdout)) return 2;

    std::vector<double> relay, gets;
    for (int i = 0; i < 3; ++i) relay.push_back(relay_round_trip_mb_per_s(64u << 20));
    for (int i = 0; i < 3; ++i) gets.push_back(lan_ipc_gets_per_s(8, 5000));

    const LookupCost lookup = owner_lookup_cost(5000);

    const double r = bench::median(relay), g = bench::median(gets);
    std::fprintf(out, "relays (guest -> host -> echo world -> host -> guest), 64 MiB: %.1f MB/s payload (goal >= 50) %s\n", r,
                 r >= 50 ? "PASS" : "FAIL");
    std::fprintf(out, "LAN IPC server, GET /presence-online, 8 keep-alive connections: %.0f requests/s (goal >= 5000) %s\n",
                 g, g >= 5000 ? "PASS" : "FAIL");
    std::fprintf(out, "loopback peer owner lookup, %zu TCP sockets: netlink %.1f us, /proc/net/tcp %.0f us (x%.0f)\n",
                 lookup.sockets, lookup.netlink_us, lookup.proc_us, lookup.netlink_us > 0 ? lookup.proc_us / lookup.netlink_us : 0);
    std::fclose(out);
    return r >= 50 && g >= 5000 ? 0 : 1;
}
