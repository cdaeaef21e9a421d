#pragma once
// The host game relay: the friend's game traffic arrives from the page as
// "tunnel-bytes-to-minecraft" and goes to the game's LAN server at
// 127.0.0.1:<announced port>; what the game sends goes back to the page as
// "minecraft-bytes-to-tunnel". One session at a time; the relay connects on
// the first tunnel bytes of a session (the first burst: that chunk and what
// arrives within 15 ms) and reports every session's end once as
// "host-proxy-stopped" {reason}.
//
// Start and stop are serialised by one mutex per relay. A session's reader is
// stopped (and joined) before its stop event goes out, so a new session never
// sees bytes of an old connection. The page-event listener only decodes and
// queues, so nothing on the command thread can hold relay bytes up.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "port/shell.h"

namespace qv {

// The port the in-game mod announced through /lan (kept for the process).
void store_lan_port(uint16_t port);
std::optional<uint16_t> get_stored_lan_port();

std::expected<void, std::string> start_host_tcp_proxy(Shell& shell);
std::expected<void, std::string> stop_host_tcp_proxy(Shell& shell);
// While paused, the relay reads nothing more from the game (the page's
// tunnel is full); a start or stop of the relay resumes.
void set_host_relay_reads_paused(bool paused);

// Forgets the announced port (tests).
void reset_host_relay_for_test();

}  // namespace qv
