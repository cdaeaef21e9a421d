/*
 * Loads the signed-in player's profile and supplies the request and lookup helpers around it.
 * fetch_minecraft_profile builds on fetch_own_profile_body, which goes through
 * send_service_request; it then parses the body and normalises links and variants. The find
 * functions only read a loaded profile and return pointers into it, so the profile must outlive
 * them and its lists must not change meanwhile.
 */
#include "auth/mojang/profile.h"

#include "net/download.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/unicode.h"

namespace qv {

std::string upgrade_texture_url(std::string_view url) {
    std::string out(url);
    // 7 is the length of the text searched for. An address already on https does not contain it
    // and passes unchanged.
    if (auto at = out.find("http://"); at != std::string::npos) out.replace(at, 7, "https://");
    return out;
}

std::expected<ServiceReply, std::string> send_service_request(http::Request request) {
    // A limit set by the caller stands; the shared cap only fills the gap.
    if (!request.max_body_bytes) request.max_body_bytes = kMaxServiceReplyBytes;
    auto [status, body, sent] = http::send_keeping_body(request, true);
    if (sent) return ServiceReply{sent->status, std::move(body)};
    // No status means that the head never arrived, the one case that fails as a whole. With a
    // status, the failure below goes into the body field, so callers test the reply, then ok(),
    // then the body.
    if (!status) return std::unexpected(sent.error());
    return ServiceReply{*status, std::unexpected(sent.error())};
}

void upgrade_profile_texture_urls(OwnProfile& profile) {
    for (auto& skin : profile.skins) {
        skin.url = upgrade_texture_url(skin.url);
        skin.variant = to_lower(skin.variant);
    }
    for (auto& cape : profile.capes) cape.url = upgrade_texture_url(cape.url);
}

std::expected<std::string, std::string> fetch_own_profile_body(std::string_view mc_access_token) {
    http::Request req;
    req.url = endpoints()->game_services_base + "/minecraft/profile";
    req.redirects = http::Redirects::SameOrigin;  // carries credentials
    req.headers = {{"Authorization", "Bearer " + std::string(mc_access_token)}};
    auto resp = send_service_request(std::move(req));
    if (!resp) return std::unexpected(resp.error());
    // Judged before the body, so a 401 whose body broke off is still reported as a 401.
    if (!resp->ok()) return std::unexpected("Could not load profile: " + http_status_phrase(resp->status));
    if (!resp->body) return std::unexpected(resp->body.error());
    return std::move(*resp->body);
}

std::expected<OwnProfile, std::string> fetch_minecraft_profile(std::string_view mc_access_token) {
    auto body = fetch_own_profile_body(mc_access_token);
    if (!body) return std::unexpected(body.error());
    auto profile = parse_own_profile_json(*body);
    if (!profile) return std::unexpected("Invalid profile: " + profile.error());
    // Done only on this path: a caller of fetch_own_profile_body gets links and variants as the
    // service sent them.
    upgrade_profile_texture_urls(*profile);
    return std::move(*profile);
}

const OwnedSkin* find_active_skin(const OwnProfile& profile) {
    for (const auto& s : profile.skins)
        if (ascii_iequals(s.state, "active")) return &s;
    return nullptr;
}

const OwnedSkin* find_worn_skin(const OwnProfile& profile) {
    if (const OwnedSkin* s = find_active_skin(profile)) return s;
    // The emptiness test is needed because front() on an empty vector is undefined.
    return profile.skins.empty() ? nullptr : &profile.skins.front();
}

const OwnedCape* find_active_cape(const OwnProfile& profile) {
    for (const auto& c : profile.capes)
        if (ascii_iequals(c.state, "active")) return &c;
    return nullptr;
}

}  // namespace qv
