#pragma once
// The signaling login proof: the native side joins a fresh server id at the
// game's session service with the active account's game token, then hands
// only the player name and the server id to the front end, which shows them
// to the signaling service. The token never leaves the native side.
#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "records/accounts.h"

namespace qv {

// A new server id: SHA-1 over a fixed label, the time in nanoseconds and the
// process id, written as the game writes its server hashes.
std::string make_signaling_server_id();

// 20 digest bytes read as a signed big-endian number, in lower-case hex
// without leading zeros and with "-" when negative.
std::string server_hash_text(const std::array<std::uint8_t, 20>& digest);

// Refreshes expiring tokens, then joins with the active account.
std::expected<SignalingLoginInfo, std::string> prepare_signaling_login();

}  // namespace qv
