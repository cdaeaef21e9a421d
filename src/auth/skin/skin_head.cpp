/*
 * Finds the URL of a player's worn skin and turns it into a head icon. For a stored account the
 * lookup reads the account's own profile with its access token; if that yields no URL, or the id
 * is not stored, it reads the session profile. Either URL then goes to the icon renderer, and
 * failures travel back as error text.
 */
#include "auth/skin/skin_head.h"

#include <algorithm>
#include <optional>

#include "auth/accounts/account_store.h"
#include "auth/auth_text.h"
#include "auth/mojang/player_search.h"
#include "auth/mojang/profile.h"
#include "auth/skin/head_icon.h"
#include "net/download.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/base64.h"
#include "platform/unicode.h"
#include "records/skins.h"

namespace qv {

std::expected<std::string, std::string> own_profile_skin_url(std::string_view mc_access_token) {
    auto body = fetch_own_profile_body(mc_access_token);
    if (!body) return std::unexpected(body.error());
    auto profile = parse_mc_profile_skins_json(*body);
    if (!profile) return std::unexpected("Invalid profile: " + profile.error());
    if (profile->skins.empty()) return std::unexpected(std::string(kNoPublicSkin));
    auto active = std::find_if(profile->skins.begin(), profile->skins.end(),
                               [](const McSkinEntry& s) { return ascii_iequals(s.state, "active"); });
    // With states "INACTIVE" and "ACTIVE" the second entry is taken; with none active, the first.
    // The empty check above is what makes front() valid.
    const McSkinEntry& worn = active != profile->skins.end() ? *active : profile->skins.front();
    return upgrade_texture_url(worn.url);
}

std::expected<std::string, std::string> session_skin_url(std::string_view profile_id) {
    std::string id(profile_id);
    // Works on a copy, as the view cannot be edited: "ab-cd" is requested as "abcd".
    std::erase(id, '-');
    http::Request req;
    req.url = endpoints()->session_server_base + "/session/minecraft/profile/" + auth::percent_encode(id);
    auto resp = send_service_request(std::move(req));
    if (!resp) return std::unexpected(resp.error());
    // 204 is a success status without content, so it must be caught before the ok() check and the
    // parser.
    if (resp->status == 404 || resp->status == 204) return std::unexpected(std::string(kNoPublicSkin));
    if (!resp->ok()) return std::unexpected("Session profile request failed: " + http_status_phrase(resp->status));
    if (!resp->body) return std::unexpected(resp->body.error());
    auto profile = parse_session_profile_json(*resp->body);
    if (!profile) return std::unexpected(http::undecodable_body_text(profile.error()));
    // Points into profile->properties, so `profile` must outlive `prop`.
    const SessionProperty* prop = find_textures_property(profile->properties);
    if (prop == nullptr) return std::unexpected(std::string(kNoTexturesProperty));
    // The property's value is a second JSON document wrapped in Base64, hence the separate decode
    // and parse.
    auto decoded = base64::decode(prop->value);
    if (!decoded) return std::unexpected("Textures base64 decode failed: " + decoded.error());
    auto payload = parse_textures_payload_json(*decoded);
    if (!payload) return std::unexpected("Textures JSON invalid: " + payload.error());
    if (!payload->textures || !payload->textures->SKIN) return std::unexpected(std::string(kNoSkinTexture));
    return upgrade_texture_url(payload->textures->SKIN->url);
}

}  // namespace qv

namespace qv {

std::expected<std::string, std::string> get_skin_head(std::string_view id) {
    // An unreadable store ends the call here, even for an id that is not stored.
    auto store = load_account_store();
    if (!store) return std::unexpected(store.error());
    std::optional<std::string> url;
    for (const auto& account : store->accounts)
        if (account.id == id) {
            // Any failure here falls back to the public profile below.
            if (auto own = own_profile_skin_url(account.mc_access_token)) url = std::move(*own);
            break;
        }
    if (!url) {
        auto public_url = session_skin_url(id);
        if (!public_url) return std::unexpected(public_url.error());
        url = std::move(*public_url);
    }
    return skin_head_data_url(*url);
}

}  // namespace qv
