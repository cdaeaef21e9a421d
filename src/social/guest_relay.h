#pragma once
// The guest game relay: a TCP listener on 127.0.0.1 (QUORVANE_GUEST_PORT,
// default 25565, or the first free of the ten ports after it) where the
// player's own game joins a friend's world. Bytes the game client sends go to
// the page as "guest-bytes-to-tunnel"; "tunnel-bytes-to-guest" from the page
// goes to the client. One client at a time; each visit ends with
// "guest-proxy-client-closed", the relay with "guest-proxy-stopped".
//
// Only the launcher's own user's programs may connect: another user's
// connection is reset at once (and told in a line a second at most, with the
// count of those in between). A client is served once it has sent its first
// bytes; one that sends nothing for 3 s is reset, and while it waits a client
// that speaks first takes the place.
//
// As the host relay: start and stop under one mutex, a visit's reader joined
// before the visit's end is reported, the page-event listener only queues.
// Transient accept errors (aborted connections, interrupts, running out of
// descriptors or buffers, after a short back-off) do not end the relay.
#include <cstdint>
#include <expected>
#include <string>

#include "port/shell.h"
#include "records/social.h"

namespace qv {

std::expected<void, std::string> start_guest_tcp_proxy(Shell& shell);
std::expected<void, std::string> stop_guest_tcp_proxy(Shell& shell);
// While paused, the relay reads nothing more from the game client (the
// page's tunnel is full); a start or stop of the relay resumes.
void set_guest_relay_reads_paused(bool paused);
// {"host":"127.0.0.1","port":<last bound port, 25565 before any>}
GuestJoinEndpoint get_guest_join_endpoint();

// QUORVANE_GUEST_PORT, or 25565 (with a line on standard error when it does
// not parse).
uint16_t guest_port_from_env();

}  // namespace qv
