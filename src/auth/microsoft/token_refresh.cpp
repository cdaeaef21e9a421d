/*
 * Renews the stored accounts' game tokens shortly before they expire, and lists the accounts after
 * such a pass. A pass works on a snapshot of the store, makes its network calls without holding
 * the store, and collects the results as updates. These are then applied in one store change, each
 * only to an account whose tokens are still those of the snapshot. One account's failed renewal
 * does not stop the pass, but failing to load or update the store does.
 */
#include "auth/microsoft/token_refresh.h"

#include <mutex>
#include <optional>
#include <vector>

#include "auth/accounts/account_store.h"
#include "auth/auth_text.h"
#include "auth/microsoft/microsoft_login.h"
#include "auth/minecraft/xbox_chain.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace qv {

namespace {

struct GameTokens {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_at = 0;
};

// What one account's step found out, applied later to the stored account
// that still holds the tokens of the snapshot.
struct TokenUpdate {
    // A full copy from the snapshot, kept so that the later comparison can tell whether the stored
    // tokens have changed meanwhile.
    StoredAccount before;
    std::optional<std::string> msa_refresh_token;
    std::optional<GameTokens> game;
};

GameTokens game_tokens(const MinecraftLoginReply& reply, const StoredAccount& account, std::int64_t now) {
    // A reply without a refresh token keeps the account's present one. With now 1000 and a
    // lifetime of 86400, expires_at becomes 87400.
    return GameTokens{reply.access_token, reply.refresh_token.value_or(account.mc_refresh_token),
                      expiry_after(now, reply.expires_in)};
}

std::expected<GameTokens, std::string> refresh_with_game_services(const StoredAccount& account, std::int64_t now) {
    http::Request req;
    req.method = "POST";
    req.url = endpoints()->game_services_base + "/authentication/refresh";
    req.redirects = http::Redirects::SameOrigin;  // carries credentials
    req.headers = {{"Content-Type", "application/json"}};
    req.body = json::dump_compact(
        json::Value{{"accessToken", account.mc_access_token}, {"refreshToken", account.mc_refresh_token}});
    auto reply = http::send(req);
    if (!reply) return std::unexpected(reply.error());
    // Any status that is not ok counts as failure, which sends the caller on to the Microsoft way.
    if (!reply->ok())
        return std::unexpected("Minecraft token refresh failed (" + http::status_text(reply->status) +
                               "): " + auth::mask_secrets(reply->body));
    auto login = parse_minecraft_login_response(reply->body);
    if (!login) return std::unexpected(login.error());
    return game_tokens(*login, account, now);
}

// The Microsoft fallback. A rotated Microsoft refresh token lands in
// `update` as soon as the reply is read, whatever happens after.
std::expected<GameTokens, std::string> refresh_with_microsoft(const StoredAccount& account, std::int64_t now,
                                                              TokenUpdate& update) {
    auto reply = post_microsoft_token_request(
        {{"grant_type", "refresh_token"}, {"refresh_token", account.msa_refresh_token}});
    if (!reply) return std::unexpected(reply.error());
    auto parsed = parse_microsoft_token_response(reply->body);
    if (!parsed) return std::unexpected(parsed.error());
    // Checked before the tokens, so a reply with an error changes nothing in `update`.
    if (parsed->error) return std::unexpected(parsed->error_description.value_or(*parsed->error));
    if (!parsed->access_token)
        return std::unexpected("Microsoft refresh missing access_token: " + auth::mask_secrets(reply->body));
    if (!parsed->refresh_token) return std::unexpected(std::string("No refresh token returned"));
    update.msa_refresh_token = *parsed->refresh_token;

    // The same chain as at sign-in, without the profile check: a refresh leaves the account's id
    // and name alone.
    auto xbl = authenticate_xbox_live(*parsed->access_token);
    if (!xbl) return std::unexpected(xbl.error());
    auto xsts = authorize_xsts(*xbl);
    if (!xsts) return std::unexpected(xsts.error());
    auto login = login_with_xbox(xsts->user_hash, xsts->token);
    if (!login) return std::unexpected(login.error());
    return game_tokens(*login, account, now);
}

// Compares the id and every token field but not the username, so a mere rename does not block an
// update. A new sign-in during the pass does, and its fresher tokens survive.
bool same_tokens(const StoredAccount& a, const StoredAccount& b) {
    return a.id == b.id && a.msa_refresh_token == b.msa_refresh_token && a.mc_access_token == b.mc_access_token &&
           a.mc_refresh_token == b.mc_refresh_token && a.expires_at == b.expires_at;
}

void apply_updates(AccountStore& store, const std::vector<TokenUpdate>& updates) {
    for (const auto& u : updates) {
        for (auto& a : store.accounts) {
            if (!same_tokens(a, u.before)) continue;
            // The two parts are independent. If only the Microsoft token was rotated, the old game
            // tokens and expiry stay, so the account is still due on the next pass.
            if (u.msa_refresh_token) a.msa_refresh_token = *u.msa_refresh_token;
            if (u.game) {
                a.mc_access_token = u.game->access_token;
                a.mc_refresh_token = u.game->refresh_token;
                a.expires_at = u.game->expires_at;
            }
            break;
        }
    }
}

std::mutex& pass_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::expected<void, std::string> refresh_expiring_accounts(const UnixClock& now) {
    // An empty function object tests false, and the system clock is used instead.
    const UnixClock clock = now ? now : UnixClock(unix_now);
    // One pass at a time, so that two commands never refresh (and rotate)
    // the same tokens twice. Store commands do not wait for it.
    std::lock_guard pass(pass_mutex());
    // Loaded under the pass lock, so a pass that had to wait sees the tokens written by the one
    // before it.
    auto snapshot = load_account_store();
    if (!snapshot) return std::unexpected(snapshot.error());

    bool write_back = false;
    std::vector<TokenUpdate> updates;
    for (const StoredAccount& account : snapshot->accounts) {
        // Read anew for each account, since the network calls for earlier ones take time.
        const std::int64_t t = clock();
        // The 128-bit difference cannot overflow, even for extreme stored expiry values. An
        // account with exactly the threshold left is refreshed; one second more and it is skipped.
        if (static_cast<__int128>(account.expires_at) - t > kRefreshThresholdSeconds) {
            write_back = true;
            continue;
        }
        TokenUpdate update{account, std::nullopt, std::nullopt};
        auto game = refresh_with_game_services(account, t);
        // `update` may come back with a rotated Microsoft token even when this call fails.
        if (!game) game = refresh_with_microsoft(account, t, update);
        if (game) {
            update.game = std::move(*game);
            write_back = true;
        }
        // A failure's text is dropped: the account keeps its tokens and is
        // tried again on the next pass.
        if (update.game || update.msa_refresh_token) updates.push_back(std::move(update));
    }
    // Reached with nothing to write when there are no accounts, or when all were due and none
    // brought a new token.
    if (!write_back && updates.empty()) return {};
    // The callback gets the store as it is now, not the snapshot, so accounts added or removed
    // during the pass are respected.
    return update_account_store([&](AccountStore& store) -> std::expected<void, std::string> {
        apply_updates(store, updates);
        return {};
    });
}

std::expected<AccountList, std::string> list_accounts() {
    if (auto pass = refresh_expiring_accounts(); !pass) return std::unexpected(pass.error());
    // Loaded again after the pass, to list the store as it stands after its changes.
    auto store = load_account_store();
    if (!store) return std::unexpected(store.error());
    AccountList list;
    for (const auto& a : store->accounts) list.accounts.push_back(make_account_list_entry(a.id, a.username));
    list.active_account_id = store->active_account_id;
    return list;
}

}  // namespace qv
