#pragma once
// A port from the environment: an optional "+" and decimal digits, at most
// 65535, nothing else (no white space). Unset gives the default silently; a
// value that does not parse calls `on_invalid` with the raw text and gives
// the default too.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

inline std::optional<uint16_t> parse_port_text(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(c - '0');
        if (v > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(v);
}

inline uint16_t port_from_env(const char* name, uint16_t fallback,
                              const std::function<void(const std::string&)>& on_invalid) {
    const char* raw = std::getenv(name);
    if (!raw) return fallback;
    if (auto p = parse_port_text(raw)) return *p;
    on_invalid(raw);
    return fallback;
}

}  // namespace qv
