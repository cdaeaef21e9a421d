/*
 * Finds a player's skin and cape links from a typed name with two requests: the name lookup yields
 * the id, and the session server's profile for that id carries a "textures" property, which is
 * Base64 over JSON. Each step needs the one before it, and the first error ends the search with
 * its text. Once the player is known, having no textures is a normal outcome, answered with the
 * plain result of without_textures.
 */
#include "auth/mojang/player_search.h"

#include "auth/auth_text.h"
#include "auth/mojang/profile.h"
#include "net/download.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/base64.h"
#include "platform/unicode.h"

namespace qv {

// The result points into `properties`, so the vector must outlive it and stay unchanged.
const SessionProperty* find_textures_property(const std::vector<SessionProperty>& properties) {
    for (const auto& p : properties)
        if (p.name == "textures") return &p;
    return nullptr;
}

namespace {

// Id and name come from the lookup, not from the session profile. The values are positional and
// depend on the field order of PlayerSearchResult.
PlayerSearchResult without_textures(const UsernameLookup& who) {
    return PlayerSearchResult{who.id, who.name, std::nullopt, "classic", std::nullopt};
}

}  // namespace

std::expected<PlayerSearchResult, std::string> search_player(std::string_view username) {
    // Trimming before the test means that a name of blanks alone is refused without a request.
    const std::string_view name = trim(username);
    if (name.empty()) return std::unexpected(std::string("Please enter a player name."));
    const auto ep = endpoints();

    http::Request lookup_req;
    lookup_req.url = ep->name_lookup_base + "/users/profiles/minecraft/" + auth::percent_encode(name);
    auto lookup_resp = send_service_request(std::move(lookup_req));
    if (!lookup_resp) return std::unexpected(lookup_resp.error());
    // The status is judged before the body, which may hold an error of its own if the transfer
    // broke off after the head.
    if (lookup_resp->status == 404)
        return std::unexpected("No player named \"" + std::string(name) + "\" was found.");
    if (!lookup_resp->ok()) return std::unexpected("Player search failed: " + http_status_phrase(lookup_resp->status));
    if (!lookup_resp->body) return std::unexpected(lookup_resp->body.error());
    auto who = parse_username_lookup_json(*lookup_resp->body);
    if (!who) return std::unexpected(http::undecodable_body_text(who.error()));

    // The id goes into the path as one segment, whatever the lookup sent.
    http::Request profile_req;
    profile_req.url = ep->session_server_base + "/session/minecraft/profile/" + auth::percent_encode(who->id);
    auto profile_resp = send_service_request(std::move(profile_req));
    if (!profile_resp) return std::unexpected(profile_resp.error());
    // 204 lies within the range ok() accepts, so it has to be caught here; otherwise its empty
    // body would reach the JSON reader and turn a player without a profile into an error.
    if (profile_resp->status == 404 || profile_resp->status == 204) return without_textures(*who);
    if (!profile_resp->ok())
        return std::unexpected("Could not load profile: " + http_status_phrase(profile_resp->status));
    if (!profile_resp->body) return std::unexpected(profile_resp->body.error());
    auto profile = parse_session_profile_resp_json(*profile_resp->body);
    if (!profile) return std::unexpected(http::undecodable_body_text(profile.error()));

    const SessionProperty* prop = find_textures_property(profile->properties);
    if (prop == nullptr) return without_textures(*who);
    auto decoded = base64::decode(prop->value);
    if (!decoded) return std::unexpected(decoded.error());
    auto payload = parse_textures_payload_with_cape_json(*decoded);
    if (!payload) return std::unexpected("Invalid texture data: " + payload.error());
    if (!payload->textures) return without_textures(*who);

    PlayerSearchResult result = without_textures(*who);
    const auto& root = *payload->textures;
    if (root.SKIN) {
        result.skin_url = upgrade_texture_url(root.SKIN->url);
        // Only the exact model "slim" changes the variant; a missing or different model keeps
        // "classic" from the plain result.
        if (root.SKIN->metadata && root.SKIN->metadata->model == "slim") result.skin_variant = "slim";
    }
    // Independent of the skin: a player with a cape but no skin entry still gets the cape link.
    if (root.CAPE) result.cape_url = upgrade_texture_url(root.CAPE->url);
    return result;
}

}  // namespace qv
