#pragma once
// When the in-game interface mod last talked to the launcher: milliseconds
// since the Unix epoch, 0 when it never did (or the game has stopped since).
// The LAN IPC server stamps it on each of the mod's requests; the game launch
// resets it whenever the game stops.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace qv {

// The wall clock in whole milliseconds since the Unix epoch (0 before it);
// the social bridge's time stamps all come from here.
inline uint64_t unix_time_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

inline std::atomic<uint64_t>& kevoui_last_contact_ms() {
    static std::atomic<uint64_t> value{0};
    return value;
}

}  // namespace qv
