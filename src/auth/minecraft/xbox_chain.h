#pragma once
// From a Microsoft access token to a game access token: Xbox Live user
// authentication, XSTS authorization and the game services login, plus the
// profile check of a fresh sign-in. Each operation makes one request (the
// Xbox Live step at most two) through the shared HTTP client, blocks until
// the reply is read, and ends with a value or one error text. None touches
// the account store. The hosts come from the endpoints record.
//
// Texts that quote a reply body have the body's token values masked.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "records/json.h"

namespace qv {

struct XstsAuthorization {
    std::string token;
    std::string user_hash;
};

struct MinecraftLoginReply {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::uint64_t expires_in = 86400;  // seconds
};

struct GameProfileCheck {
    std::string id;
    std::string name;
};

// The Xbox Live user token. Tries the ticket prefix "t", and "d" only after a
// refused reply that carries no XErr.
std::expected<std::string, std::string> authenticate_xbox_live(std::string_view microsoft_access_token);
std::expected<XstsAuthorization, std::string> authorize_xsts(std::string_view xbox_user_token);
std::expected<MinecraftLoginReply, std::string> login_with_xbox(std::string_view user_hash,
                                                                std::string_view xsts_token);
// "No Minecraft profile found. ..." for 404.
std::expected<GameProfileCheck, std::string> check_game_profile(std::string_view game_access_token);

// POST of a JSON body with the Xbox headers; the reply whatever its status.
std::expected<http::Response, std::string> xbox_json_headers(const std::string& url, const json::Value& body);

std::expected<std::string, std::string> parse_xbox_token_response(std::string_view body);
std::expected<XstsAuthorization, std::string> parse_xsts_response(std::string_view body);
std::expected<MinecraftLoginReply, std::string> parse_minecraft_login_response(std::string_view body);
// One JSON value, white space after it allowed: "{context}: invalid JSON ({error})".
std::expected<json::Value, std::string> parse_auth_json(std::string_view body, std::string_view context);

// The user's message for a refused Xbox Live (or XSTS) reply.
std::string xbox_error_message(std::string_view body, long status);

// The lifetime rule shared by the game and Microsoft token replies: a JSON
// integer (a negative one as its two's-complement value) or a string of an
// optional "+" and digits.
std::optional<std::uint64_t> read_expires_in(const json::Value& v);

}  // namespace qv
