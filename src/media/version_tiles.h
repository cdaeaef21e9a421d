#pragma once
// Artwork of the version tiles: a picture fetched over HTTPS from one of the
// allowed artwork hosts (Endpoints::artwork_allowed_hosts; a host also allows
// its sub-domains), at most 8 MiB, turned into a 512 x 216 JPEG (scaled to
// cover the frame, cut to its centre) and answered as standard Base64.
// Redirects are followed by hand, at most 10, and every target passes the same
// check as the first address. Nothing is cached here.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv {

inline constexpr uint64_t kArtworkMaxBytes = 8 * 1024 * 1024;
inline constexpr uint32_t kTileWidth = 512;
inline constexpr uint32_t kTileHeight = 216;

// The trimmed address when it is an absolute https URL on an allowed host;
// else "Invalid artwork URL", "Artwork URL must be HTTPS" or "Artwork host
// is not allowed".
std::expected<std::string, std::string> check_artwork_url(std::string_view url);

// The tile JPEG of a picture. Errors: "Artwork is too large", "Invalid
// artwork image: {}", "Artwork encode failed: {}".
std::expected<std::string, std::string> reencode_artwork(std::string_view bytes);

// The command: the Base64 text of the tile JPEG.
std::expected<std::string, std::string> fetch_version_tile_image(std::string_view url);

}  // namespace qv
