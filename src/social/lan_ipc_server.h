#pragma once
// The LAN IPC server: HTTP/1.1 on 127.0.0.1 (QUORVANE_IPC_PORT, default
// 17474) for the in-game mod, on the shared runtime's io_context. Beast lives
// in lan_ipc_server.cpp only; the routes are in lan_ipc_routes.
//
// Guards that the mod never notices: only requests whose Host is 127.0.0.1,
// localhost or [::1] with the server's port are served (403 otherwise, so a
// web page cannot reach the server through DNS rebinding); bodies are capped
// at 2 MiB and headers at 16 KiB; an idle connection is closed after a while;
// at most `max_connections` connections are served at once (further ones are
// closed at once).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "port/shell.h"

namespace qv {

struct LanIpcLimits {
    size_t max_connections = 64;
    std::chrono::milliseconds idle_timeout{30'000};
};

class LanIpcServer {
public:
    virtual ~LanIpcServer() = default;
    virtual uint16_t port() const = 0;
    // Closes the listener and every connection (tests; the launcher's server
    // runs until the process ends).
    virtual void stop() = 0;
};

// Binds 127.0.0.1:`port` (0: any free port) and serves; the error is the
// system's text.
std::expected<std::shared_ptr<LanIpcServer>, std::string> bind_lan_ipc_server(Shell& shell, uint16_t port,
                                                                               LanIpcLimits limits = {});

// The setup step's call: resolves the port, logs the start line and starts the
// server in the background (bind failure and ready lines on "lan-ipc:log").
void start_lan_ipc_server(Shell& shell);

uint16_t lan_ipc_port_from_env();

}  // namespace qv
