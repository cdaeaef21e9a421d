#pragma once
// The signed-in player's own profile at the game services, and the small
// rules that every reader of the game services and the session server shares.
//
// The calls here block on the network: run them on the blocking pool.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "records/skins.h"

namespace qv {

// GET {game services}/minecraft/profile with the account's game access token
// (sent as it is stored; never refreshed here). Texture URLs come back on
// https and skin variants lower-cased.
// Errors: the HTTP client's text, "Could not load profile: {status}" or
// "Invalid profile: {reader's text}".
std::expected<OwnProfile, std::string> fetch_minecraft_profile(std::string_view mc_access_token);

// The same request's body as it came, for a caller with its own reader.
// Errors: the HTTP client's text or "Could not load profile: {status}".
std::expected<std::string, std::string> fetch_own_profile_body(std::string_view mc_access_token);

// The first "http://" in every skin and cape URL becomes "https://"; every
// skin variant is lower-cased.
void upgrade_profile_texture_urls(OwnProfile& profile);

// A reply of the game services, the name lookup or the session server. The
// status counts once the reply's head has arrived: a body that then breaks
// off is kept as the HTTP client's error text, so a refused request is still
// reported by its status. Bodies are capped (kMaxServiceReplyBytes).
struct ServiceReply {
    long status = 0;
    std::expected<std::string, std::string> body;
    bool ok() const { return status >= 200 && status <= 299; }
};
inline constexpr std::uint64_t kMaxServiceReplyBytes = 4 * 1024 * 1024;

// Fails with the HTTP client's text only when no reply head arrived.
std::expected<ServiceReply, std::string> send_service_request(http::Request request);

// `url` with its first "http://" (wherever it stands, case-sensitive)
// replaced by "https://".
std::string upgrade_texture_url(std::string_view url);

// The first skin whose state is "active" (ASCII case-insensitive); null when
// none is.
const OwnedSkin* find_active_skin(const OwnProfile& profile);
// The same, falling back on the first skin; null for a profile without skins.
const OwnedSkin* find_worn_skin(const OwnProfile& profile);
// The first cape whose state is "active"; never a fallback.
const OwnedCape* find_active_cape(const OwnProfile& profile);

}  // namespace qv
