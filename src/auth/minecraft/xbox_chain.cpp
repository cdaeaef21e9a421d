/*
 * Trades a Microsoft access token for a game access token in three posts, each fed by the reply
 * before it: authenticate_xbox_live gives the user token, authorize_xsts turns that into an XSTS
 * token with its user hash, and login_with_xbox spends both. The caller makes these calls in that
 * order and carries the values between them, since no state is kept here. The posting functions
 * build the request, judge the status and hand an accepted body to a parser that works on text
 * alone. Failures travel as the error text of std::expected, and refused Xbox replies get theirs
 * from xbox_error_message.
 */
#include "auth/minecraft/xbox_chain.h"

#include "auth/auth_text.h"
#include "net/endpoints.h"
#include "records/accounts.h"

namespace qv {

namespace {

// Shown to the user in the Xbox failure messages.
constexpr std::string_view kXboxWebSite = "xbox.com";
constexpr std::string_view kMicrosoftAccountSite = "account.microsoft.com";

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: an empty text is found at every position and the loop would not
// end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

// The pointer leads into `v` and is good only while `v` lives unchanged. A value that is not an
// object counts as lacking the key, so callers can descend through a reply without testing each
// level first.
const json::Value* member(const json::Value& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

// A missing key and a value of another type both give nullopt, so the parsers report a numeric
// token as missing too.
std::optional<std::string> string_member(const json::Value& v, const char* key) {
    const json::Value* m = member(v, key);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

// One try with one ticket prefix. `retry` tells the caller whether another prefix is worth a
// request; the returned error alone cannot say that.
std::expected<std::string, std::string> xbox_live_attempt(std::string_view prefix,
                                                                     std::string_view access_token,
                                                                     const Endpoints& ep,
                                                                     bool& retry) {
    // Cleared first, so that the early returns below (no reply, an accepted reply, an XErr) all
    // mean "do not try again".
    retry = false;
    // The ticket is the prefix, an equals sign and the token: prefix "t" with token "abc" gives
    // "t=abc".
    json::Value body = {
        {"Properties",
         {{"AuthMethod", "RPS"},
          {"RpsTicket", std::string(prefix) + "=" + std::string(access_token)},
          {"SiteName", ep.xbox_site_name}}},
        {"RelyingParty", ep.xbox_relying_party},
        {"TokenType", "JWT"},
    };
    auto reply = xbox_json_headers(ep.xbox_user_auth_base + "/user/authenticate", body);
    if (!reply) return std::unexpected(reply.error());
    // An accepted status settles the attempt even when the token cannot be read from the body;
    // that error is returned with `retry` still false.
    if (reply->ok()) return parse_xbox_token_response(reply->body);
    auto err = parse_xbox_error_response_json(reply->body);
    // An XErr is taken as the final answer, so it leaves `retry` false and its message reaches the
    // user instead of being replaced by the second attempt's.
    if (err && err->XErr) return std::unexpected(xbox_error_message(reply->body, reply->status));
    retry = true;
    return std::unexpected(xbox_error_message(reply->body, reply->status));
}

}  // namespace

// The unsigned test comes first because the integer test also accepts unsigned values, and one
// above the signed 64-bit maximum must not pass through int64_t. A fraction such as 3600.5, a
// boolean or null gives nullopt, which leaves the choice of a default to the caller.
std::optional<std::uint64_t> read_expires_in(const json::Value& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    if (v.is_string()) return auth::parse_decimal_u64(v.get_ref<const std::string&>());
    return std::nullopt;
}

// The error side means that no usable reply came. A refused status is returned as a value because
// both callers need its body to look for an XErr.
std::expected<http::Response, std::string> xbox_json_headers(const std::string& url, const json::Value& body) {
    http::Request req;
    req.method = "POST";
    req.url = url;
    req.redirects = http::Redirects::SameOrigin;  // carries credentials
    req.headers = {{"Accept", "application/json"},
                   {"Content-Type", "application/json"},
                   {"x-xbl-contract-version", "1"}};
    req.body = json::dump_compact(body);
    return http::send(req);
}

std::expected<std::string, std::string> authenticate_xbox_live(std::string_view microsoft_access_token) {
    auto ep = endpoints();
    bool retry = false;
    auto first = xbox_live_attempt("t", microsoft_access_token, *ep, retry);
    // Success and a final failure both stop here. After a retry, the second attempt's outcome is
    // returned whole and the first error is dropped.
    if (first || !retry) return first;
    return xbox_live_attempt("d", microsoft_access_token, *ep, retry);
}

std::expected<XstsAuthorization, std::string> authorize_xsts(std::string_view xbox_user_token) {
    auto ep = endpoints();
    json::Value body = {
        {"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", {std::string(xbox_user_token)}}}},
        {"RelyingParty", ep->xsts_relying_party},
        {"TokenType", "JWT"},
    };
    auto reply = xbox_json_headers(ep->xsts_base + "/xsts/authorize", body);
    if (!reply) return std::unexpected(reply.error());
    if (reply->ok()) return parse_xsts_response(reply->body);
    // xbox_error_message words its texts for Xbox Live, so the name is swapped for this step:
    // "Xbox Live auth failed" becomes "XSTS auth failed". The swap covers every occurrence, quoted
    // body text included, and relies on that exact spelling in the messages.
    return std::unexpected(replace_all(xbox_error_message(reply->body, reply->status), "Xbox Live", "XSTS"));
}

std::expected<MinecraftLoginReply, std::string> login_with_xbox(std::string_view user_hash,
                                                                std::string_view xsts_token) {
    auto ep = endpoints();
    // Hash and token must come from the same XSTS reply. Hash "12" with token "ab" is sent as
    // "XBL3.0 x=12;ab".
    json::Value body = {
        {"identityToken", "XBL3.0 x=" + std::string(user_hash) + ";" + std::string(xsts_token)}};
    http::Request req;
    req.method = "POST";
    req.url = ep->game_services_base + "/authentication/login_with_xbox";
    req.redirects = http::Redirects::SameOrigin;  // carries credentials
    req.headers = {{"Content-Type", "application/json"}};
    req.body = json::dump_compact(body);
    auto reply = http::send(req);
    if (!reply) return std::unexpected(reply.error());
    if (reply->ok()) return parse_minecraft_login_response(reply->body);
    return std::unexpected("Minecraft login failed (" + http::status_text(reply->status) +
                           "): " + auth::mask_secrets(reply->body));
}

std::expected<GameProfileCheck, std::string> check_game_profile(std::string_view game_access_token) {
    auto ep = endpoints();
    http::Request req;
    req.url = ep->game_services_base + "/minecraft/profile";
    req.redirects = http::Redirects::SameOrigin;  // carries credentials
    req.headers = {{"Authorization", "Bearer " + std::string(game_access_token)}};
    auto reply = http::send(req);
    if (!reply) return std::unexpected(reply.error());
    // Tested before the general status check, which would otherwise report an account without a
    // game profile as a failed fetch.
    if (reply->status == 404)
        return std::unexpected(
            std::string("No Minecraft profile found. Purchase Minecraft Java or create a profile first."));
    if (!reply->ok())
        return std::unexpected("Profile fetch failed (" + http::status_text(reply->status) +
                               "): " + auth::mask_secrets(reply->body));
    auto v = parse_auth_json(reply->body, "Minecraft profile response");
    if (!v) return std::unexpected(v.error());
    auto id = string_member(*v, "id");
    if (!id) return std::unexpected("Minecraft profile missing id: " + auth::mask_secrets(reply->body));
    auto name = string_member(*v, "name");
    if (!name) return std::unexpected("Minecraft profile missing name: " + auth::mask_secrets(reply->body));
    return GameProfileCheck{std::move(*id), std::move(*name)};
}

std::expected<json::Value, std::string> parse_auth_json(std::string_view body, std::string_view context) {
    auto v = json::parse(body);
    if (!v) return std::unexpected(std::string(context) + ": invalid JSON (" + v.error() + ")");
    return v;
}

std::expected<std::string, std::string> parse_xbox_token_response(std::string_view body) {
    auto v = parse_auth_json(body, "Xbox Live response");
    if (!v) return std::unexpected(v.error());
    auto token = string_member(*v, "Token");
    if (!token) return std::unexpected("Xbox Live response missing Token field: " + auth::mask_secrets(body));
    return *token;
}

// Reads the token from the top level and the hash from the claims, as in
// {"Token":"ab","DisplayClaims":{"xui":[{"uhs":"12"}]}}, which gives "ab" and "12". Both are
// required, because the game login needs the pair.
std::expected<XstsAuthorization, std::string> parse_xsts_response(std::string_view body) {
    auto v = parse_auth_json(body, "XSTS response");
    if (!v) return std::unexpected(v.error());
    auto token = string_member(*v, "Token");
    if (!token) return std::unexpected("XSTS response missing Token field: " + auth::mask_secrets(body));
    // Shared by every way the claims can be malformed, so they all end in one text.
    auto missing_hash = [&] { return std::unexpected("XSTS response missing user hash: " + auth::mask_secrets(body)); };
    const json::Value* claims = member(*v, "DisplayClaims");
    if (claims == nullptr) return missing_hash();
    const json::Value* xui = member(*claims, "xui");
    // The capitalised key is tried only when the first is absent; an "xui" of the wrong type is
    // not passed over in its favour.
    if (xui == nullptr) xui = member(*claims, "Xui");
    if (xui == nullptr) return missing_hash();
    const json::Value* holder = nullptr;
    if (xui->is_array()) {
        // Must precede the index below, since reading element 0 of an empty constant array is
        // undefined.
        if (xui->empty()) return missing_hash();
        holder = &(*xui)[0];
    } else if (xui->is_object()) {
        holder = xui;
    } else {
        return missing_hash();
    }
    auto uhs = string_member(*holder, "uhs");
    if (!uhs) return missing_hash();
    return XstsAuthorization{std::move(*token), std::move(*uhs)};
}

// Only access_token is required. Without a refresh token the field stays empty, and a missing or
// unreadable expires_in leaves the record's default of 86400 seconds.
std::expected<MinecraftLoginReply, std::string> parse_minecraft_login_response(std::string_view body) {
    auto v = parse_auth_json(body, "Minecraft login response");
    if (!v) return std::unexpected(v.error());
    auto access = string_member(*v, "access_token");
    if (!access) return std::unexpected("Minecraft login missing access_token: " + auth::mask_secrets(body));
    MinecraftLoginReply reply;
    reply.access_token = std::move(*access);
    reply.refresh_token = string_member(*v, "refresh_token");
    if (const json::Value* e = member(*v, "expires_in"))
        if (auto n = read_expires_in(*e)) reply.expires_in = *n;
    return reply;
}

// An XErr in the body outranks the status: known codes get advice the user can act on, others are
// shown by number. A body that is not the expected JSON, such as an HTML error page, falls through
// to the status text.
std::string xbox_error_message(std::string_view body, long status) {
    auto err = parse_xbox_error_response_json(body);
    if (err && err->XErr) {
        switch (*err->XErr) {
        case 2148916227: return "This Xbox account has been banned.";
        case 2148916233:
            return "This Microsoft account has no Xbox profile. Create one at " + std::string(kXboxWebSite) +
                   " or buy Minecraft first.";
        case 2148916234:
            return "Accept the Xbox Terms of Service at " + std::string(kMicrosoftAccountSite) + " first.";
        case 2148916235: return "Xbox Live is not available in your region.";
        case 2148916236:
            return "This account requires age verification at " + std::string(kMicrosoftAccountSite) + ".";
        case 2148916238: return "This account is under 18 and must be added to a Microsoft family group.";
        default: return "Xbox Live auth failed (XErr " + std::to_string(*err->XErr) + ")";
        }
    }
    if (body.empty()) return "Xbox Live auth failed: " + http::status_text(status);
    return "Xbox Live auth failed: " + http::status_text(status) + " \u2014 " + auth::mask_secrets(body);
}

}  // namespace qv
