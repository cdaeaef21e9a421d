#pragma once
// The LAN IPC server: HTTP/1.1 on 127.0.0.1 (QUORVANE_IPC_PORT, default
// 17474) for the in-game mod, on the shared runtime's io_context. Beast lives
// in lan_ipc_server.cpp only; the routes are in lan_ipc_routes.
//
// Guards that the mod never notices:
//  - only connections from the launcher's own user are taken (another user
//    on the machine could otherwise read the chat and act for the player);
//    the owner is looked up off the acceptor, at most `max_owner_lookups` at
//    once (further connections wait in the kernel's queue meanwhile), and a
//    refused connection is reset, leaving no TIME_WAIT entry behind;
//  - only requests whose Host is 127.0.0.1, localhost or [::1] with the
//    server's port are served (403 otherwise, so a web page cannot reach the
//    server through DNS rebinding), and none from a browser on another site:
//    an Origin other than the launcher's own or a Sec-Fetch-Site other than
//    same-origin or none gets 403 before any route runs (the mod sends
//    neither); a refused request's connection is closed;
//  - bodies are capped at 2 MiB and headers at 16 KiB;
//  - a request must arrive whole within `request_timeout` of its first byte
//    (of the connection, for the first one); a kept-alive connection may idle
//    between requests for `idle_timeout`;
//  - at most `max_connections` connections at once: a further one takes the
//    place of one overdue (that has waited for its first request, or been
//    receiving a request, for longer than `slow_request`; the one waiting
//    longest), else of the kept-alive one idle longest between requests,
//    else of the one whose wait or request began earliest; a connection
//    whose request is whole and being answered is never closed, and a
//    newcomer is closed at once only when every place is being answered. So
//    connections that never send or trickle their requests in (the deadline
//    above ends each within seconds) never keep out a request that arrives
//    whole.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/socket_owner.h"
#include "port/shell.h"
#include "records/social.h"

namespace qv {

// The user id owning the connecting socket; none when unknown (refused).
using PeerUidLookup = std::function<std::optional<uint32_t>(const Ipv4Endpoint& peer, const Ipv4Endpoint& local)>;

struct LanIpcLimits {
    size_t max_connections = 64;
    size_t max_owner_lookups = 8;
    std::chrono::milliseconds idle_timeout{5'000};
    std::chrono::milliseconds request_timeout{5'000};
    std::chrono::milliseconds slow_request{1'000};
    // Empty: the kernel's own answer (tcp_peer_uid).
    PeerUidLookup peer_uid{};
    // Called each time a connection has sent its reply and waits idle for its
    // next request (tests: a client has its reply a moment before the server
    // counts the connection idle).
    std::function<void()> on_idle{};
    // Called each time a connection has been given a place (tests).
    std::function<void()> on_admit{};
};

class LanIpcServer {
public:
    virtual ~LanIpcServer() = default;
    virtual uint16_t port() const = 0;
    // Closes the listener and every connection (tests; the launcher's server
    // runs until the process ends). Waits for the routes under way: once it
    // returns, the server no longer calls the shell.
    virtual void stop() = 0;
};

// Binds 127.0.0.1:`port` (0: any free port) and serves; the error is the
// system's text.
std::expected<std::shared_ptr<LanIpcServer>, std::string> bind_lan_ipc_server(Shell& shell, uint16_t port,
                                                                               LanIpcLimits limits = {});

// The server as the launcher runs it: bound in the background; while its
// port is held by another program (the mod would talk to that program, which
// may answer for us), the page is told who holds it ("lan-ipc:status", the
// holder's listener found by the same socket lookup as the connections'
// owners), a line is logged, and binding is tried again every `retry_every`
// until it succeeds, which is told the same way.
class LanIpcService {
public:
    virtual ~LanIpcService() = default;
    virtual LanIpcStatus status() const = 0;
    // Gives up waiting and closes the server (tests); once it returns, the
    // service no longer calls the shell.
    virtual void stop() = 0;
};

struct LanIpcServiceOptions {
    std::chrono::milliseconds retry_every{3'000};
    LanIpcLimits limits{};
};

std::shared_ptr<LanIpcService> start_lan_ipc_service(Shell& shell, uint16_t port, LanIpcServiceOptions options = {});

// The setup step's call: resolves the port, logs the start line and starts the
// service (bind failure and ready lines on "lan-ipc:log").
void start_lan_ipc_server(Shell& shell);

// The launcher's service's status (get_lan_ipc_status); before its start, not
// serving and no error.
LanIpcStatus lan_ipc_status();

uint16_t lan_ipc_port_from_env();

}  // namespace qv
