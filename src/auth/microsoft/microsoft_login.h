#pragma once
#include "net/http_client.h"
// Microsoft sign-in through the authorization-code flow in a separate window.
//
// start_microsoft_login opens the window "microsoft-login" on the authorize
// page; the window's navigation guard (handle_login_redirect) catches the
// navigation to the service's desktop redirect page and keeps the code or
// the error in the attempt's LoginSession. The front end then polls:
// poll_microsoft_login reports pending until the attempt has an outcome,
// then clears the attempt, exchanges the code and completes the sign-in
// (token chain, profile check, account stored and made active).
//
// Locks: the OAuthState's and each session's, never both at once, each held
// only to copy or replace one value. The state's window order is held around
// closing or opening the window together with the session change that goes
// with it (the shell only posts those, so it is never held for long).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "port/shell.h"
#include "records/accounts.h"

namespace qv {

inline constexpr std::string_view kLoginWindowLabel = "microsoft-login";
inline constexpr std::string_view kLoginWindowTitle = "Sign in with Microsoft";
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr std::string_view kNoLoginSession = "No login session in progress. Start sign-in again.";
inline constexpr std::string_view kSignInWindowClosed = "Sign-in window was closed";

// A value behind a mutex that remembers a holder that failed while holding
// it: later holders are refused instead of seeing a half-changed value.
template <class T>
class PoisonGuarded {
public:
    // Runs fn(value) under the lock; none when the lock is poisoned (or fn
    // failed now, which poisons it).
    template <class F>
    auto with(F&& fn) -> std::optional<decltype(fn(std::declval<T&>()))> {
        std::lock_guard lock(mutex_);
        if (poisoned_) return std::nullopt;
        try {
            return fn(value_);
        } catch (...) {
            poisoned_ = true;
            return std::nullopt;
        }
    }
    // Test seam: what a holder that failed inside leaves behind.
    void poison_for_tests() {
        std::lock_guard lock(mutex_);
        poisoned_ = true;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

// The outcome of one attempt: the authorization code, or an error text.
using LoginOutcome = std::expected<std::string, std::string>;

// One sign-in attempt, shared by the state and the window's two handlers.
struct LoginSession {
    PoisonGuarded<std::optional<LoginOutcome>> result;
};

// The process's sign-in state: the attempt the next poll reports on.
struct OAuthState {
    PoisonGuarded<std::shared_ptr<LoginSession>> session;
    // Orders starts and cancels by when they replaced the session: a start's
    // window opens only while its session is still the current one.
    std::mutex window_order;
};

// The one state of the running program.
OAuthState& shared_oauth_state();

// What the token endpoint replied (JSON or form-encoded).
struct MicrosoftTokenReply {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
};

struct MicrosoftTokens {
    std::string access_token;
    std::string refresh_token;
};

// The service's desktop redirect page: redirect_uri and the guard's prefix.
std::string microsoft_redirect_address();
// The authorize page with the client id, redirect address and scope.
std::string microsoft_authorize_address();

// The commands' bodies. start and poll block (window creation, network) and
// run on worker threads; cancel runs on the command thread and never fails.
// start is begin (in command order: closes an open window, puts a new session
// in place) followed by open (on a worker: opens the window for that session,
// unless a cancel or a newer start has replaced it meanwhile; the answer is
// {"started":true} then too).
std::expected<LoginStarted, std::string> start_microsoft_login(Shell& shell, OAuthState& state);
std::expected<std::shared_ptr<LoginSession>, std::string> begin_microsoft_login(Shell& shell, OAuthState& state);
std::expected<LoginStarted, std::string> open_microsoft_login_window(Shell& shell, OAuthState& state,
                                                                     const std::shared_ptr<LoginSession>& session);
std::expected<LoginPollResult, std::string> poll_microsoft_login(OAuthState& state);
void cancel_microsoft_login(Shell& shell, OAuthState& state);

// The window's handlers. handle_login_redirect returns false (cancel) for the
// redirect page, after storing its outcome and asking the window to close.
bool handle_login_redirect(Shell& shell, const std::shared_ptr<LoginSession>& session, std::string_view url);
void on_login_window_event(const std::shared_ptr<LoginSession>& session, LoginWindowEvent event);

// The code or error carried by a redirect address's query.
LoginOutcome read_login_redirect(std::string_view url);

// POSTs a token request to the Microsoft token endpoint: the client id, the
// given grant fields, then the scope, as a form body.
std::expected<http::Response, std::string> post_microsoft_token_request(
    std::vector<std::pair<std::string, std::string>> grant);

std::expected<MicrosoftTokens, std::string> exchange_authorization_code(std::string_view code);
std::expected<AccountListEntry, std::string> complete_microsoft_login(std::string_view microsoft_access_token,
                                                                      std::string_view microsoft_refresh_token);
std::expected<MicrosoftTokenReply, std::string> parse_microsoft_token_response(std::string_view body);

// Current UTC time in whole Unix seconds, and the wrapping addition used for
// expiry times.
std::int64_t unix_now();
std::int64_t expiry_after(std::int64_t now, std::uint64_t lifetime_seconds);

}  // namespace qv
