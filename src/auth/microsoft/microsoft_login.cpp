/*
 * Runs one sign-in attempt from the authorize page to a stored account. Each attempt has its own
 * session object, which the window's handlers fill with a code or an error and which polling
 * reads, so window and poller never call each other. The first poll that finds an outcome detaches
 * the session and does the slow work on its own thread: code for tokens, tokens through the Xbox
 * chain, then one store update. Starting, opening and cancelling take the window order lock before
 * a session lock, and that order must be kept. The token request and reply parser also serve the
 * refresh of stored accounts.
 */
#include "auth/microsoft/microsoft_login.h"

#include <curl/curl.h>

#include <chrono>

#include "auth/accounts/account_store.h"
#include "auth/auth_text.h"
#include "platform/unicode.h"
#include "auth/minecraft/xbox_chain.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace qv {

namespace {

// A missing key, a value of another type and a non-object all give none, so a reply with "error":
// null counts as having no error.
std::optional<std::string> string_member(const json::Value& v, const char* key) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The URL parser's verdict on an address; its error text when refused.
std::optional<std::string> url_parse_error(const std::string& address) {
    // With flags 0 the parser accepts no address that lacks a scheme. The handle can be freed
    // before the error text is read, because curl_url_strerror needs only the code.
    CURLU* u = curl_url();
    if (u == nullptr) return std::string("out of memory");
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, address.c_str(), 0);
    curl_url_cleanup(u);
    if (rc == CURLUE_OK) return std::nullopt;
    return std::string(curl_url_strerror(rc));
}

// Yields whole "key=value" pieces as views into the caller's text. Empty pieces are kept: "a=1&&b"
// gives "a=1", "" and "b", and empty text gives one empty piece.
std::vector<std::string_view> split_at_ampersands(std::string_view text) {
    std::vector<std::string_view> out;
    while (true) {
        size_t amp = text.find('&');
        out.push_back(text.substr(0, amp));
        if (amp == std::string_view::npos) return out;
        text.remove_prefix(amp + 1);
    }
}

}  // namespace

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
OAuthState& shared_oauth_state() {
    static OAuthState state;
    return state;
}

std::int64_t unix_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The sum is done unsigned because signed overflow would be undefined. With now 1000, a lifetime
// of 3600 gives 4600, while the largest 64-bit lifetime wraps to 999, a time already past.
std::int64_t expiry_after(std::int64_t now, std::uint64_t lifetime_seconds) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(now) + lifetime_seconds);
}

// Used for the authorize request, the navigation guard and the code exchange. OAuth requires the
// exchange to repeat the address of the authorize request, so all of them must keep taking it from
// here.
std::string microsoft_redirect_address() { return endpoints()->microsoft_oauth_base + "/oauth20_desktop.srf"; }

std::string microsoft_authorize_address() {
    auto ep = endpoints();
    // The redirect address and scope hold characters that would break a query, such as ":" and
    // "/", and so are encoded ("://" becomes "%3A%2F%2F"). The client id goes in unchanged.
    return ep->microsoft_oauth_base + "/oauth20_authorize.srf" + "?client_id=" + ep->microsoft_client_id +
           "&response_type=code&redirect_uri=" + auth::percent_encode(microsoft_redirect_address()) +
           "&scope=" + auth::percent_encode(ep->microsoft_scope) + "&lw=1&fl=dob,easi2&xsup=1&nopa=2";
}

// ---------------------------------------------------------------- the window

LoginOutcome read_login_redirect(std::string_view url) {
    // The first "error" or "code" pair in the query decides the outcome, so "?code=A&error=b"
    // yields the code A.
    size_t q = url.find('?');
    if (q == std::string_view::npos) return std::unexpected(std::string("Missing query in Microsoft redirect"));
    std::string_view query = url.substr(q + 1);
    // Anything from a second "?" on is dropped: "code=A?x=1" reads as "code=A". Without one, find
    // gives npos and the whole query stays.
    query = query.substr(0, query.find('?'));
    auto pairs = auth::split_pairs(query);
    for (const auto& [key, value] : pairs) {
        if (key == "error") {
            // The short error code is only the fallback. The description is looked for in the
            // whole query, so it may stand before or after the error pair.
            std::string_view text = value;
            for (std::string_view pair : split_at_ampersands(query))
                if (pair.starts_with("error_description=")) {
                    // 18 is the length of "error_description=". From
                    // "error=denied&error_description=No%20access" the text becomes "No%20access",
                    // which decodes to "No access".
                    text = pair.substr(18);
                    break;
                }
            auto decoded = auth::percent_decode(text);
            if (!decoded) return std::unexpected(decoded.error());
            return std::unexpected("Microsoft login denied: " + *decoded);
        }
        if (key == "code") {
            auto decoded = auth::percent_decode(value);
            if (!decoded) return std::unexpected(decoded.error());
            return *decoded;
        }
    }
    return std::unexpected(std::string("No authorization code received from Microsoft"));
}

bool handle_login_redirect(Shell& shell, const std::shared_ptr<LoginSession>& session, std::string_view url) {
    // True lets the window carry on with an ordinary page. Matching by prefix leaves room for the
    // query that holds the code or error.
    if (!url.starts_with(microsoft_redirect_address())) return true;
    // The outcome must be stored before the close is asked for: the close event fills in "window
    // was closed" only where no result exists yet.
    LoginOutcome outcome = read_login_redirect(url);
    (void)session->result.with([&](std::optional<LoginOutcome>& r) {
        r = std::move(outcome);
        // The returned value means nothing here. with() wraps the callback's result in an
        // optional, which cannot hold void.
        return true;
    });
    (void)shell.close_login_window(kLoginWindowLabel);
    return false;
}

void on_login_window_event(const std::shared_ptr<LoginSession>& session, LoginWindowEvent event) {
    (void)event;  // both kinds end the attempt the same way
    (void)session->result.with([](std::optional<LoginOutcome>& r) {
        // After a redirect the result is already set, so the window's closing leaves the code or
        // error untouched.
        if (!r) r = std::unexpected(std::string(kSignInWindowClosed));
        return true;
    });
}

// ---------------------------------------------------------------- commands

std::expected<std::shared_ptr<LoginSession>, std::string> begin_microsoft_login(Shell& shell, OAuthState& state) {
    // Held across both the close and the session change, so that no other start or cancel can slip
    // in between.
    std::lock_guard order(state.window_order);
    (void)shell.close_login_window(kLoginWindowLabel);
    // A new object, not a cleared old one: a late event from the previous window still writes to
    // its own session and cannot end this attempt.
    auto session = std::make_shared<LoginSession>();
    if (!state.session.with([&](std::shared_ptr<LoginSession>& s) {
            s = session;
            return true;
        }))
        return std::unexpected(std::string(kPoisonedLock));
    return session;
}

std::expected<LoginStarted, std::string> open_microsoft_login_window(Shell& shell, OAuthState& state,
                                                                     const std::shared_ptr<LoginSession>& session) {
    LoginWindowOptions options;
    options.label = std::string(kLoginWindowLabel);
    options.title = std::string(kLoginWindowTitle);
    options.url = microsoft_authorize_address();
    if (auto bad = url_parse_error(options.url)) return std::unexpected("Invalid auth URL: " + *bad);

    LoginWindowHandlers handlers;
    // The handlers keep the session alive as long as the window lives; the
    // shell is the program's own and outlives every window.
    handlers.on_navigation = [&shell, session](const std::string& url) {
        return handle_login_redirect(shell, session, url);
    };
    // Capturing the pointer by value gives the handler its own share of the session, which stays
    // valid after the state has dropped it.
    handlers.on_event = [session](LoginWindowEvent e) { on_login_window_event(session, e); };

    std::lock_guard order(state.window_order);
    // A cancel or a newer start that came first has taken this attempt's
    // place; its close found no window, so none may open now. One that
    // comes later finds the window and closes it (before it shows, when it
    // is not built yet).
    auto current = state.session.with([](std::shared_ptr<LoginSession>& s) { return s; });
    // After a cancel the current pointer is null, which also differs from this session, so no
    // window opens in that case either.
    if (current && *current != session) return LoginStarted{true};
    if (auto opened = shell.open_login_window(options, std::move(handlers)); !opened)
        return std::unexpected("Could not open sign-in window: " + opened.error());
    return LoginStarted{true};
}

std::expected<LoginStarted, std::string> start_microsoft_login(Shell& shell, OAuthState& state) {
    // The order lock is free between the two halves, which is why the second half checks again
    // that the session is still current.
    auto session = begin_microsoft_login(shell, state);
    if (!session) return std::unexpected(session.error());
    return open_microsoft_login_window(shell, state, *session);
}

std::expected<LoginPollResult, std::string> poll_microsoft_login(OAuthState& state) {
    // Copies the pointer, so the session outlives the state's lock and the two locks are never
    // nested.
    auto session = state.session.with([](std::shared_ptr<LoginSession>& s) { return s; });
    if (!session) return std::unexpected(std::string(kPoisonedLock));
    if (!*session) return LoginPollResult::error(std::string(kNoLoginSession));

    auto result = (*session)->result.with([](std::optional<LoginOutcome>& r) { return r; });
    if (!result) return std::unexpected(std::string(kPoisonedLock));
    // The outer optional tells whether the lock was usable, the inner one whether the attempt has
    // ended.
    if (!*result) return LoginPollResult::pending();

    // Cleared before the network calls, because an authorization code is good for one exchange. If
    // a later step fails, the next poll finds no session and the user has to start again.
    if (!state.session.with([](std::shared_ptr<LoginSession>& s) {
            s.reset();
            return true;
        }))
        return std::unexpected(std::string(kPoisonedLock));

    // Refers to the local copy made above, so it stays valid although the session may be gone by
    // now.
    const LoginOutcome& outcome = **result;
    if (!outcome) return LoginPollResult::error(outcome.error());
    auto tokens = exchange_authorization_code(*outcome);
    if (!tokens) return LoginPollResult::error(tokens.error());
    auto entry = complete_microsoft_login(tokens->access_token, tokens->refresh_token);
    // Failures of the token chain or the store are returned as the command's own error, while a
    // denied sign-in or a failed exchange is a normal poll result of the error kind.
    if (!entry) return std::unexpected(entry.error());
    return LoginPollResult::success(std::move(*entry));
}

void cancel_microsoft_login(Shell& shell, OAuthState& state) {
    // Waits for an opening in progress, so its window is already known to the shell when the close
    // is asked for.
    std::lock_guard order(state.window_order);
    (void)shell.close_login_window(kLoginWindowLabel);
    (void)state.session.with([](std::shared_ptr<LoginSession>& s) {
        s.reset();
        return true;
    });
}

// ---------------------------------------------------------------- tokens

std::expected<MicrosoftTokenReply, std::string> parse_microsoft_token_response(std::string_view body) {
    std::string_view text = qv::trim(body);
    if (text.empty()) return std::unexpected(std::string("Microsoft token response was empty"));
    MicrosoftTokenReply reply;
    // The first character after trimming picks the format, not the Content-Type: "{" means JSON,
    // anything else is read as form pairs.
    if (text.front() == '{') {
        auto v = json::parse(text);
        if (!v) return std::unexpected("Microsoft token JSON invalid: " + v.error());
        reply.access_token = string_member(*v, "access_token");
        reply.refresh_token = string_member(*v, "refresh_token");
        reply.error = string_member(*v, "error");
        reply.error_description = string_member(*v, "error_description");
        if (v->is_object())
            if (auto it = v->find("expires_in"); it != v->end()) reply.expires_in = read_expires_in(*it);
        return reply;
    }
    // Keys are compared undecoded, and a repeated key keeps its last value. Values are decoded
    // before the key is looked at, so bad UTF-8 fails the whole reply even under an unknown key.
    for (const auto& [key, raw] : auth::split_pairs(text)) {
        auto value = auth::percent_decode(raw);
        if (!value) return std::unexpected(value.error());
        // A lifetime that is no plain number becomes none and does not fail the reply: "3600"
        // gives 3600, "3600s" gives none.
        if (key == "access_token") reply.access_token = std::move(*value);
        else if (key == "refresh_token") reply.refresh_token = std::move(*value);
        else if (key == "error") reply.error = std::move(*value);
        else if (key == "error_description") reply.error_description = std::move(*value);
        else if (key == "expires_in") reply.expires_in = auth::parse_decimal_u64(*value);
    }
    return reply;
}

std::expected<http::Response, std::string> post_microsoft_token_request(
    std::vector<std::pair<std::string, std::string>> grant) {
    auto ep = endpoints();
    http::Request req;
    req.method = "POST";
    req.url = ep->microsoft_oauth_base + "/oauth20_token.srf";
    req.redirects = http::Redirects::SameOrigin;  // carries credentials
    req.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
    // For a code exchange the body's order is client_id, grant_type, code, redirect_uri, scope.
    grant.insert(grant.begin(), {"client_id", ep->microsoft_client_id});
    grant.emplace_back("scope", ep->microsoft_scope);
    req.body = auth::form_body(grant);
    return http::send(req);
}

std::expected<MicrosoftTokens, std::string> exchange_authorization_code(std::string_view code) {
    auto reply = post_microsoft_token_request({{"grant_type", "authorization_code"},
                                               {"code", std::string(code)},
                                               {"redirect_uri", microsoft_redirect_address()}});
    if (!reply) return std::unexpected(reply.error());
    // The body is parsed whatever the HTTP status, since a refusal explains itself there. The
    // status serves only for the error texts.
    auto parsed = parse_microsoft_token_response(reply->body);
    if (!parsed) return std::unexpected(parsed.error());
    const std::string status = http::status_text(reply->status);
    // An error member wins even when tokens are present as well.
    if (parsed->error)
        return std::unexpected("Token exchange failed (" + status +
                               "): " + parsed->error_description.value_or(*parsed->error));
    if (!parsed->access_token)
        return std::unexpected("Token exchange missing access_token (" + status +
                               "): " + auth::mask_secrets(reply->body));
    // Required because the stored account needs it later, when its game tokens can no longer be
    // renewed directly.
    if (!parsed->refresh_token) return std::unexpected(std::string("No refresh token returned by Microsoft"));
    return MicrosoftTokens{std::move(*parsed->access_token), std::move(*parsed->refresh_token)};
}

std::expected<AccountListEntry, std::string> complete_microsoft_login(std::string_view microsoft_access_token,
                                                                      std::string_view microsoft_refresh_token) {
    // Each step needs the previous one's result, and nothing is stored until all four have
    // succeeded, so a failure leaves the store as it was.
    auto xbl = authenticate_xbox_live(microsoft_access_token);
    if (!xbl) return std::unexpected(xbl.error());
    auto xsts = authorize_xsts(*xbl);
    if (!xsts) return std::unexpected(xsts.error());
    auto login = login_with_xbox(xsts->user_hash, xsts->token);
    if (!login) return std::unexpected(login.error());
    auto profile = check_game_profile(login->access_token);
    if (!profile) return std::unexpected(profile.error());

    StoredAccount account;
    account.id = profile->id;
    account.username = profile->name;
    account.msa_refresh_token = std::string(microsoft_refresh_token);
    account.mc_access_token = login->access_token;
    // The field is never left unset: when the reply brings no refresh token, the access token
    // takes its place.
    account.mc_refresh_token = login->refresh_token.value_or(login->access_token);
    account.expires_at = expiry_after(unix_now(), login->expires_in);

    // Stored and made active in one change of the store, so that a switch
    // or removal in between cannot leave the new account inactive.
    auto stored = update_account_store([&](AccountStore& store) -> std::expected<void, std::string> {
        bool replaced = false;
        // Signing in again with a known id overwrites the whole record in its old position, so the
        // list keeps its order and gains no duplicate. A new id goes to the end.
        for (auto& a : store.accounts)
            if (a.id == account.id) {
                a = account;
                replaced = true;
                break;
            }
        if (!replaced) store.accounts.push_back(account);
        store.active_account_id = account.id;
        return {};
    });
    if (!stored) return std::unexpected(stored.error());
    return make_account_list_entry(profile->id, profile->name);
}

}  // namespace qv
