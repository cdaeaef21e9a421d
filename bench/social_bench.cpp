// The social bridge's throughput:
//  - bytes through the guest and host relays over loopback: a game client
//    writes to the guest relay, the bytes go as events to the host relay,
//    on to a LAN world that echoes them, and all the way back (goal: at
//    least 50 MB/s of payload);
//  - small GETs of the LAN IPC server from a local client with 8 keep-alive
//    connections (goal: at least 5,000 per second).
// Prints the figures; never run by ctest.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "bench_kit.h"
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

}  // namespace

int main() {
    // The relays and the server log to standard output; keep the figures readable.
    std::FILE* out = ::fdopen(::dup(1), "w");
    if (!std::freopen("/dev/null", "w", stdout)) return 2;

    std::vector<double> relay, gets;
    for (int i = 0; i < 3; ++i) relay.push_back(relay_round_trip_mb_per_s(64u << 20));
    for (int i = 0; i < 3; ++i) gets.push_back(lan_ipc_gets_per_s(8, 5000));

    const double r = bench::median(relay), g = bench::median(gets);
    std::fprintf(out, "relays (guest -> host -> echo world -> host -> guest), 64 MiB: %.1f MB/s payload (goal >= 50) %s\n", r,
                 r >= 50 ? "PASS" : "FAIL");
    std::fprintf(out, "LAN IPC server, GET /presence-online, 8 keep-alive connections: %.0f requests/s (goal >= 5000) %s\n",
                 g, g >= 5000 ? "PASS" : "FAIL");
    std::fclose(out);
    return r >= 50 && g >= 5000 ? 0 : 1;
}
