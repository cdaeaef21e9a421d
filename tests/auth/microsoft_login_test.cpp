#include <gtest/gtest.h>

#include "auth/accounts/account_store.h"
#include "auth/auth_text.h"
#include "auth/fake_services.h"
#include "auth/microsoft/microsoft_login.h"
#include "kit/recording_shell.h"

namespace qv {
namespace {

using test::FakeResponse;

TEST(LoginRedirect, QueryGivesTheCodeOrTheError) {
    struct Case {
        const char* query;  // after the redirect address; nullptr: no "?" at all
        const char* code;   // expected code, or nullptr
        const char* error;  // expected error, or nullptr
    };
    const Case cases[] = {
        {nullptr, nullptr, "Missing query in Microsoft redirect"},
        {"?", nullptr, "No authorization code received from Microsoft"},
        {"?code=M.C1_abc", "M.C1_abc", nullptr},
        {"?code=a%20b+c%", "a b+c%", nullptr},
        {"?code=x=y&lc=1033", "x=y", nullptr},
        {"?state=1&code=first&error=late", "first", nullptr},
        {"?error=access_denied&code=x", nullptr, "Microsoft login denied: access_denied"},
        {"?error=access_denied&error_description=The+user+has+denied", nullptr,
         "Microsoft login denied: The+user+has+denied"},
        {"?error=e&error_description=Bad%20thing%21", nullptr, "Microsoft login denied: Bad thing!"},
        {"?CODE=x", nullptr, "No authorization code received from Microsoft"},
        {"?code", "", nullptr},
        {"?code=ok?code=ignored", "ok", nullptr},
        {"?code=%FF", nullptr, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"?error=%C3", nullptr, "incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& c : cases) {
        std::string url = "https://login.example/oauth20_desktop.srf";
        if (c.query) url += c.query;
        SCOPED_TRACE(url);
        LoginOutcome o = read_login_redirect(url);
        if (c.code) {
            ASSERT_TRUE(o) << o.error();
            EXPECT_EQ(*o, c.code);
        } else {
            ASSERT_FALSE(o) << *o;
            EXPECT_EQ(o.error(), c.error);
        }
    }
}

TEST(MicrosoftTokenReply, JsonOrFormEncoded) {
    auto json = parse_microsoft_token_response(
        "\u00a0 {\"access_token\":\"a\",\"refresh_token\":5,\"expires_in\":\"+3600\",\"error\":null}\n");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->access_token, "a");
    EXPECT_EQ(json->refresh_token, std::nullopt);
    EXPECT_EQ(json->expires_in, 3600u);
    EXPECT_EQ(json->error, std::nullopt);

    auto form = parse_microsoft_token_response("access_token=a%2Bb&refresh_token=r&expires_in=-5&access_token=c");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->access_token, "c");
    EXPECT_EQ(form->refresh_token, "r");
    EXPECT_EQ(form->expires_in, std::nullopt);

    EXPECT_EQ(parse_microsoft_token_response(" \t\n").error(), "Microsoft token response was empty");
    EXPECT_EQ(parse_microsoft_token_response("{\"a\":").error().rfind("Microsoft token JSON invalid: ", 0), 0u);
    EXPECT_EQ(parse_microsoft_token_response("x=%FF").error(), "invalid utf-8 sequence of 1 bytes from index 0");
    auto array = parse_microsoft_token_response("[1]");
    ASSERT_TRUE(array);  // not an object: no fields (read as a form with one odd key)
    EXPECT_EQ(array->access_token, std::nullopt);
}

class MicrosoftLoginTest : public test_auth::AuthServicesTest {
protected:
    test::RecordingShell shell;
    OAuthState state;

    std::string redirect() const { return server.origin() + "/oauth20_desktop.srf"; }
    std::string poll() {
        auto r = poll_microsoft_login(state);
        return r ? serialize_login_poll_result(*r) : "rejected: " + r.error();
    }
};

TEST_F(MicrosoftLoginTest, ScriptedSignInCapturesTheCodeAndCompletes) {
    ASSERT_TRUE(save_account_store({"before", {test_auth::account("before")}}));
    EXPECT_EQ(poll(), R"({"status":"error","message":"No login session in progress. Start sign-in again."})");

    auto started = start_microsoft_login(shell, state);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(serialize_login_started(*started), R"({"started":true})");
    EXPECT_FALSE(shell.login_window()) << "built later, on the GUI thread";
    shell.run_gui();
    auto window = shell.login_window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, "Sign in with Microsoft");
    EXPECT_EQ(window->width, 520);
    EXPECT_EQ(window->height, 720);
    EXPECT_EQ(window->url, server.origin() + "/oauth20_authorize.srf?client_id=00000000deadbeef&response_type=code"
                                             "&redirect_uri=" +
                               auth::percent_encode(redirect()) +
                               "&scope=service%3A%3Auser.auth.xboxlive.com%3A%3AMBI_SSL"
                               "&lw=1&fl=dob,easi2&xsup=1&nopa=2");
    EXPECT_EQ(poll(), R"({"status":"pending"})");

    // The service's own pages load; so does an address that merely contains
    // the redirect address.
    EXPECT_EQ(shell.navigate_login_window(window->url), true);
    EXPECT_EQ(shell.navigate_login_window("https://evil.example/?next=" + redirect() + "?code=x"), true);
    EXPECT_EQ(poll(), R"({"status":"pending"})");

    EXPECT_EQ(shell.navigate_login_window(redirect() + "?code=M.C1%2Bcode&lc=1033"), false);
    shell.run_gui();
    EXPECT_FALSE(shell.login_window()) << "the window was asked to close";

    EXPECT_EQ(poll(), R"({"status":"success","account":{"id":"0f1e2d3c4b5a","username":"Steve","avatar_url":""}})");
    auto exchange = server.requests_to("POST", "/oauth20_token.srf");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(exchange[0].body, "client_id=00000000deadbeef&grant_type=authorization_code&code=M.C1%2Bcode"
                                "&redirect_uri=" +
                                    auth::percent_encode(redirect()) +
                                    "&scope=service%3A%3Auser.auth.xboxlive.com%3A%3AMBI_SSL");
    EXPECT_EQ(exchange[0].header("Accept"), "application/json");
    EXPECT_EQ(get_active_account()->msa_refresh_token, "ms-refresh-new");
    EXPECT_EQ(load_account_store()->accounts.size(), 2u);

    // The attempt is over.
    EXPECT_EQ(poll(), R"({"status":"error","message":"No login session in progress. Start sign-in again."})");
}

TEST_F(MicrosoftLoginTest, CancelClosesTheWindowAndDropsTheAttempt) {
    cancel_microsoft_login(shell, state);  // nothing going on: still fine
    ASSERT_TRUE(start_microsoft_login(shell, state));
    shell.run_gui();
    ASSERT_TRUE(shell.login_window());
    cancel_microsoft_login(shell, state);
    shell.run_gui();
    EXPECT_FALSE(shell.login_window());
    EXPECT_EQ(shell.login_log(), (std::vector<std::string>{"built", "close-requested 0", "destroyed 0"}));
    EXPECT_EQ(poll(), R"({"status":"error","message":"No login session in progress. Start sign-in again."})");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(MicrosoftLoginTest, ACancelBeforeTheWindowIsBuiltKeepsItFromShowing) {
    // The window is still queued for the GUI thread.
    ASSERT_TRUE(start_microsoft_login(shell, state));
    cancel_microsoft_login(shell, state);
    shell.run_gui();
    EXPECT_FALSE(shell.login_window());
    EXPECT_EQ(shell.login_log(), (std::vector<std::string>{"close-requested 0", "destroyed 0"}));

    // The start has not even asked for its window yet: it no longer does.
    auto session = begin_microsoft_login(shell, state);
    ASSERT_TRUE(session);
    cancel_microsoft_login(shell, state);
    EXPECT_EQ(serialize_login_started(open_microsoft_login_window(shell, state, *session).value()),
              R"({"started":true})");
    shell.run_gui();
    EXPECT_FALSE(shell.login_window());
    EXPECT_EQ(shell.opened_login_windows().size(), 1u);
    EXPECT_EQ(poll(), R"({"status":"error","message":"No login session in progress. Start sign-in again."})");

    // A later start is not affected.
    ASSERT_TRUE(start_microsoft_login(shell, state));
    shell.run_gui();
    EXPECT_TRUE(shell.login_window());
}

TEST_F(MicrosoftLoginTest, ClosingTheWindowEndsTheAttempt) {
    ASSERT_TRUE(start_microsoft_login(shell, state));
    shell.run_gui();
    ASSERT_TRUE(shell.user_closes_login_window());
    EXPECT_EQ(poll(), R"({"status":"error","message":"Sign-in window was closed"})");
    EXPECT_EQ(poll(), R"({"status":"error","message":"No login session in progress. Start sign-in again."})");
    // The closed window's label is free at once.
    ASSERT_TRUE(start_microsoft_login(shell, state));
    shell.run_gui();
    EXPECT_TRUE(shell.login_window());
}

TEST_F(MicrosoftLoginTest, StartingAgainWhileTheWindowIsOpenClosesItFirst) {
    ASSERT_TRUE(start_microsoft_login(shell, state));
    shell.run_gui();
    ASSERT_TRUE(shell.login_window());
    auto again = start_microsoft_login(shell, state);
    ASSERT_TRUE(again) << again.error();
    shell.run_gui();
    EXPECT_EQ(shell.opened_login_windows().size(), 2u);
    EXPECT_EQ(shell.login_log(), (std::vector<std::string>{"built", "close-requested 0", "built", "destroyed 0"}));
    // The first window's close told only the first attempt; the second
    // window carries the second one through.
    EXPECT_EQ(poll(), R"({"status":"pending"})");
    EXPECT_EQ(shell.navigate_login_window(redirect() + "?error=access_denied"), false);
    EXPECT_EQ(poll(), R"({"status":"error","message":"Microsoft login denied: access_denied"})");
}

TEST_F(MicrosoftLoginTest, StartingTwiceBeforeAnyWindowIsBuiltShowsOnlyTheSecond) {
    ASSERT_TRUE(start_microsoft_login(shell, state));
    auto again = start_microsoft_login(shell, state);
    ASSERT_TRUE(again) << again.error();
    shell.run_gui();
    EXPECT_EQ(shell.login_log(), (std::vector<std::string>{"close-requested 0", "destroyed 0", "built"}));
    EXPECT_EQ(shell.navigate_login_window(redirect() + "?code=c"), false);
    EXPECT_EQ(poll(), R"({"status":"success","account":{"id":"0f1e2d3c4b5a","username":"Steve","avatar_url":""}})");
}

TEST_F(MicrosoftLoginTest, FailuresBeforeAndAfterTheMicrosoftTokens) {
    struct Case {
        FakeResponse token_reply;
        std::string poll;
    };
    const Case cases[] = {
        {FakeResponse::json(R"({"error":"invalid_grant","error_description":"Code expired","access_token":"a"})", 400),
         R"({"status":"error","message":"Token exchange failed (400 Bad Request): Code expired"})"},
        {FakeResponse::json(R"({"error":"invalid_grant"})", 200),
         R"({"status":"error","message":"Token exchange failed (200 OK): invalid_grant"})"},
        {FakeResponse::json(R"(["x"])", 200),
         R"({"status":"error","message":"Token exchange missing access_token (200 OK): [\"x\"]"})"},
        {FakeResponse::json(R"({"refresh_token":"secret-refresh"})", 200),
         R"({"status":"error","message":"Token exchange missing access_token (200 OK): {\"refresh_token\":\"***\"}"})"},
        {FakeResponse::text("access_token=a", 200),
         R"({"status":"error","message":"No refresh token returned by Microsoft"})"},
        {FakeResponse::text(" ", 500), R"({"status":"error","message":"Microsoft token response was empty"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.poll);
        server.respond("POST", "/oauth20_token.srf", c.token_reply);
        ASSERT_TRUE(start_microsoft_login(shell, state));
        shell.run_gui();
        shell.navigate_login_window(redirect() + "?code=c");
        EXPECT_EQ(poll(), c.poll);
    }

    // Once the Microsoft tokens are in hand, a failure rejects the poll.
    server.respond("POST", "/oauth20_token.srf", FakeResponse::json(R"({"access_token":"a","refresh_token":"r"})"));
    server.respond("POST", "/xsts/authorize", FakeResponse::json(R"({"XErr":2148916238})", 401));
    ASSERT_TRUE(start_microsoft_login(shell, state));
    shell.run_gui();
    shell.navigate_login_window(redirect() + "?code=c");
    EXPECT_EQ(poll(), "rejected: This account is under 18 and must be added to a Microsoft family group.");
    EXPECT_EQ(load_account_store()->accounts.size(), 0u);
}

TEST_F(MicrosoftLoginTest, WindowThatCannotOpenLeavesAPendingAttempt) {
    shell.fail_login_window("no display");
    EXPECT_EQ(start_microsoft_login(shell, state).error(), "Could not open sign-in window: no display");
    EXPECT_EQ(poll(), R"({"status":"pending"})");
    cancel_microsoft_login(shell, state);
    EXPECT_EQ(poll(), R"({"status":"error","message":"No login session in progress. Start sign-in again."})");
}

TEST_F(MicrosoftLoginTest, PoisonedLocksRejectWithoutCrashing) {
    ASSERT_TRUE(start_microsoft_login(shell, state));
    state.session.poison_for_tests();
    EXPECT_EQ(poll(), "rejected: poisoned lock: another task failed inside");
    EXPECT_EQ(start_microsoft_login(shell, state).error(), "poisoned lock: another task failed inside");
    cancel_microsoft_login(shell, state);  // leaves the state alone, never fails
}

}  // namespace
}  // namespace qv
