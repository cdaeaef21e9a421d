#pragma once
// Small file facts the media modules share.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace qv {

// The length of a regular file (links followed) when it is above 0; none for
// anything else, an empty file or unreadable metadata. Cached derivatives and
// downloaded copies count only when this gives a length.
inline std::optional<uint64_t> non_empty_file_length(const std::filesystem::path& p) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
    auto size = std::filesystem::file_size(p, ec);
    if (ec || size == 0) return std::nullopt;
    return size;
}

}  // namespace qv
