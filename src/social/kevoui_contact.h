#pragma once
// When the in-game interface mod last talked to the launcher: milliseconds
// since the Unix epoch, 0 when it never did (or the game has stopped since).
// The LAN IPC server stamps it on each of the mod's requests; the game launch
// resets it whenever the game stops.
#include <atomic>
#include <cstdint>

namespace qv {

inline std::atomic<uint64_t>& kevoui_last_contact_ms() {
    static std::atomic<uint64_t> value{0};
    return value;
}

}  // namespace qv
