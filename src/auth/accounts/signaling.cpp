/*
 * Registers a join for the active account with the game's session service and returns the user
 * name with the server id used for it. Accounts close to expiry are refreshed first, then the
 * active one is read, a new id is made from the time and the process id, and the request is sent.
 * The id is a SHA-1 digest written as a signed hexadecimal number.
 */
#include "auth/accounts/signaling.h"

#include <openssl/sha.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "auth/accounts/account_store.h"
#include "auth/auth_text.h"
#include "auth/microsoft/token_refresh.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace qv {

// Reads the digest as a big-endian two's-complement number and writes it without leading zeros.
// Twenty bytes of 0xff become 1 after the negation and give "-1"; an all-zero digest gives "0".
std::string server_hash_text(const std::array<std::uint8_t, 20>& digest) {
    std::array<std::uint8_t, 20> mag = digest;
    const bool negative = (digest[0] & 0x80) != 0;
    if (negative) {
        // Two's-complement negation: invert every bit, then add one.
        unsigned carry = 1;
        // Goes from the last byte to the first, as the carry moves towards the high end.
        for (size_t i = mag.size(); i-- > 0;) {
            // The cast cuts the inverted value back to one byte; without it the high bits set by
            // the promotion to int would spoil the carry. A 0x00 byte with carry 1 gives 0x100:
            // byte 0, carry 1 again.
            unsigned v = static_cast<std::uint8_t>(~mag[i]) + carry;
            mag[i] = static_cast<std::uint8_t>(v);
            carry = v >> 8;
        }
    }
    static const char* hex = "0123456789abcdef";
    std::string digits;
    for (std::uint8_t b : mag) {
        digits += hex[b >> 4];
        digits += hex[b & 15];
    }
    size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    return negative ? "-" + digits : digits;
}

std::string make_signaling_server_id() {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    // A clock set before 1970 counts as zero.
    const unsigned __int128 nanos =
        since.count() < 0 ? 0 : static_cast<unsigned __int128>(duration_cast<nanoseconds>(since).count());
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());

    std::string data = "QuorvaneSignaling";
    // Shifting writes the lowest byte first whatever the machine's byte order.
    for (int i = 0; i < 16; ++i) data += static_cast<char>(static_cast<std::uint8_t>(nanos >> (8 * i)));
    for (int i = 0; i < 4; ++i) data += static_cast<char>(static_cast<std::uint8_t>(pid >> (8 * i)));
    // The count in decimal (it fits in 64 bits for centuries to come, but is
    // written from the full 128-bit value all the same).
    std::string decimal;
    unsigned __int128 n = nanos;
    // Digits come out lowest first and are therefore put in front: 305 grows as "5", "05", "305".
    // The body runs once even for zero, which gives "0".
    do {
        decimal.insert(decimal.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
        n /= 10;
    } while (n != 0);
    data += decimal + ":" + std::to_string(pid);

    std::array<std::uint8_t, 20> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    return server_hash_text(digest);
}

std::expected<SignalingLoginInfo, std::string> prepare_signaling_login() {
    // Must come before the account is read, or the join could be sent with a token that the
    // refresh has just replaced.
    if (auto pass = refresh_expiring_accounts(); !pass) return std::unexpected(pass.error());
    auto account = get_active_account();
    if (!account) return std::unexpected(account.error());
    std::string server_id = make_signaling_server_id();

    std::string profile = account->id;
    std::erase(profile, '-');
    http::Request req;
    req.method = "POST";
    req.url = endpoints()->game_services_base + "/session/minecraft/join";
    req.redirects = http::Redirects::SameOrigin;  // carries credentials
    req.headers = {{"Authorization", "Bearer " + account->mc_access_token},
                   {"Content-Type", "application/json"}};
    req.body = json::dump_compact(json::Value{
        {"accessToken", account->mc_access_token}, {"selectedProfile", profile}, {"serverId", server_id}});
    auto reply = http::send(req);
    if (!reply) return std::unexpected("Mojang join request failed: " + reply.error());
    // Only 204 counts as joined; any other status, even 200, is an error.
    if (reply->status != 204) {
        std::string text = "Mojang join failed: HTTP " + http::status_text(reply->status);
        // The reply's text ends up in the error message, so secrets in it are masked first.
        if (!reply->body.empty()) text += " \u2014 " + auth::mask_secrets(reply->body);
        return std::unexpected(text);
    }
    std::printf("[Signaling Auth] Mojang join OK for %s (server_id=%s)\n", account->username.c_str(),
                server_id.c_str());
    std::fflush(stdout);
    // The id has to be the one sent in the join, since the service knows the join by it.
    return SignalingLoginInfo{account->username, server_id};
}

}  // namespace qv
