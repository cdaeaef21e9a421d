#pragma once
// Strict reading of unsigned decimal numbers printed by other programs.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

// Not empty, and ASCII digits only.
inline bool all_ascii_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// An optional leading "+", then ASCII digits only, within 32 bits.
inline std::optional<uint32_t> parse_u32_decimal(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace qv
