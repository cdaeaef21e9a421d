#pragma once
// The head icon of a stored account or of any player, by profile id.
//
// Blocks on the network: run on the blocking pool.
#include <expected>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kNoPublicSkin = "No public skin found for this account";
inline constexpr std::string_view kNoTexturesProperty = "Session profile has no textures property";
inline constexpr std::string_view kNoSkinTexture = "Session profile has no skin texture";

// The worn skin's URL (on https) from the account's own profile. Its errors
// ("Could not load profile: {status}", "Invalid profile: {}", kNoPublicSkin
// or the HTTP client's text) are not shown: get_skin_head falls back to the
// session profile. Follows redirects within the origin only.
std::expected<std::string, std::string> own_profile_skin_url(std::string_view mc_access_token);

// The skin URL (on https) of the player's public session profile; every "-"
// of the id is dropped first. Errors: kNoPublicSkin, "Session profile request
// failed: {status}", kNoTexturesProperty, "Textures base64 decode failed:
// {}", "Textures JSON invalid: {}", kNoSkinTexture, or the HTTP client's text.
std::expected<std::string, std::string> session_skin_url(std::string_view profile_id);

// The 32 x 32 head icon as a PNG data URL. A stored account (id matched byte
// for byte) is tried through its own profile first; everyone else, and an
// account whose profile gave nothing, through the session server.
std::expected<std::string, std::string> get_skin_head(std::string_view id);

}  // namespace qv
