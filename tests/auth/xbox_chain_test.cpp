/*
 * Checks the steps that turn a Microsoft access token into a stored game account: Xbox Live, XSTS,
 * game login and profile. Each step feeds its token to the next, and complete_microsoft_login()
 * writes the store only once the last one has succeeded. Some tests run the whole chain against
 * the fake server, others call one step or hand text straight to the reply parsers. A failing step
 * returns its message as the error, with quoted tokens masked, and that text reaches the caller of
 * the chain.
 */
#include <gtest/gtest.h>

#include "auth/accounts/account_store.h"
#include "auth/fake_services.h"
#include "auth/microsoft/microsoft_login.h"
#include "auth/minecraft/xbox_chain.h"

namespace qv {
namespace {

using test::FakeResponse;
using test_auth::AuthServicesTest;

// The empty subclass gives these tests their own suite name, which gtest takes from the fixture
// class.
class XboxChainTest : public AuthServicesTest {};

TEST_F(XboxChainTest, FreshSignInRunsTheChainAndStoresTheAccountActive) {
    // Another account is active beforehand, so the test can see both the append and the switch of
    // the active id.
    ASSERT_TRUE(save_account_store({"other", {test_auth::account("other")}}));
    // The sign-in takes no clock argument, so the real time is read on both sides of the call and
    // the expiry is checked to lie between before + 3600 and after + 3600.
    const std::int64_t before = unix_now();
    auto entry = complete_microsoft_login("ms-access", "ms-refresh");
    const std::int64_t after = unix_now();
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(serialize_account_list_entry(*entry), R"({"id":"0f1e2d3c4b5a","username":"Steve","avatar_url":""})");

    auto xbl = server.requests_to("POST", "/user/authenticate");
    ASSERT_EQ(xbl.size(), 1u);
    // The Microsoft token goes out with the prefix "t=", the first of two that the step knows.
    EXPECT_EQ(xbl[0].body,
              R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"t=ms-access","SiteName":"user.auth.xboxlive.com"},)"
              R"("RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
    EXPECT_EQ(xbl[0].header("x-xbl-contract-version"), "1");
    EXPECT_EQ(xbl[0].header("Accept"), "application/json");
    // nullopt means the header is absent altogether, not merely empty.
    EXPECT_EQ(xbl[0].header("User-Agent"), std::nullopt);

    auto xsts = server.requests_to("POST", "/xsts/authorize");
    ASSERT_EQ(xsts.size(), 1u);
    // The token from the Xbox Live reply becomes the single entry of UserTokens.
    EXPECT_EQ(xsts[0].body, R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["xbl-user-token"]},)"
                            R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
    // The identity joins two values of the XSTS step with a semicolon: the user hash "uhs-1234"
    // and the token "xsts-token".
    EXPECT_EQ(server.requests_to("POST", "/authentication/login_with_xbox").at(0).body,
              R"({"identityToken":"XBL3.0 x=uhs-1234;xsts-token"})");
    EXPECT_EQ(server.requests_to("GET", "/minecraft/profile").at(0).header("Authorization"), "Bearer mc-access-new");

    auto store = load_account_store();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->accounts.size(), 2u);
    EXPECT_EQ(store->active_account_id, "0f1e2d3c4b5a");
    // New accounts are appended, so the sign-in stands at index 1 behind "other".
    const StoredAccount& a = store->accounts[1];
    EXPECT_EQ(a.username, "Steve");
    EXPECT_EQ(a.msa_refresh_token, "ms-refresh");
    EXPECT_EQ(a.mc_access_token, "mc-access-new");
    EXPECT_EQ(a.mc_refresh_token, "mc-access-new") << "no refresh token: the access token stands in";
    EXPECT_GE(a.expires_at, before + 3600);
    EXPECT_LE(a.expires_at, after + 3600);

    // Signing in again with the same profile replaces the account in place.
    server.respond("POST", "/authentication/login_with_xbox",
                   FakeResponse::json(R"({"access_token":"second","refresh_token":"r2"})"));
    // Makes "other" active again; otherwise the last check would pass even if the second sign-in
    // left the active id alone.
    ASSERT_TRUE(set_active_account("other"));
    ASSERT_TRUE(complete_microsoft_login("ms-access", "ms-refresh-2"));
    // The reference `a` points into the store being replaced here and must not be read from this
    // line on.
    store = load_account_store();
    ASSERT_EQ(store->accounts.size(), 2u);
    EXPECT_EQ(store->accounts[1].mc_refresh_token, "r2");
    EXPECT_EQ(store->active_account_id, "0f1e2d3c4b5a");
}

// Every refused Xbox reply, as the Xbox Live step and the XSTS step tell it.
TEST_F(XboxChainTest, RefusedRepliesAreToldInTheUsersWords) {
    // One row serves both steps: the same status and body go to both endpoints, and only the
    // expected message differs.
    struct Case {
        int status;
        std::string body;
        std::string xbox;  // message of the Xbox Live step
        std::string xsts;  // message of the XSTS step
    };
    // Joins the status text and the body. With an empty body it is left out too, as the 400 row
    // shows.
    const std::string em = " \u2014 ";
    // An integer XErr decides the message whatever the status: known codes have a sentence, others
    // are shown as a number, such as -5. The code is also found as the sole element of an array. A
    // string, a fraction like 2148916227.0 or a doubled key is not taken as a code, even when the
    // digits match a known one, and the row falls back to status and body.
    const Case cases[] = {
        {401, R"({"XErr":2148916227})", "This Xbox account has been banned.", "This Xbox account has been banned."},
        {401, R"({"Identity":"0","XErr":2148916233,"Message":""})",
         "This Microsoft account has no Xbox profile. Create one at xbox.com or buy Minecraft first.",
         "This Microsoft account has no Xbox profile. Create one at xbox.com or buy Minecraft first."},
        {401, R"({"XErr":2148916234})", "Accept the Xbox Terms of Service at account.microsoft.com first.",
         "Accept the Xbox Terms of Service at account.microsoft.com first."},
        {401, R"({"XErr":2148916235})", "Xbox Live is not available in your region.",
         "XSTS is not available in your region."},
        {401, R"({"XErr":2148916236})", "This account requires age verification at account.microsoft.com.",
         "This account requires age verification at account.microsoft.com."},
        {401, R"({"XErr":2148916238})", "This account is under 18 and must be added to a Microsoft family group.",
         "This account is under 18 and must be added to a Microsoft family group."},
        {401, R"([2148916237])", "Xbox Live auth failed (XErr 2148916237)", "XSTS auth failed (XErr 2148916237)"},
        {403, R"({"XErr":-5})", "Xbox Live auth failed (XErr -5)", "XSTS auth failed (XErr -5)"},
        // No readable code: the general message with the status and the body.
        {400, "", "Xbox Live auth failed: 400 Bad Request", "XSTS auth failed: 400 Bad Request"},
        {403, R"({"XErr":"2148916227"})", "Xbox Live auth failed: 403 Forbidden" + em + R"({"XErr":"2148916227"})",
         "XSTS auth failed: 403 Forbidden" + em + R"({"XErr":"2148916227"})"},
        {403, R"({"XErr":2148916227.0})", "Xbox Live auth failed: 403 Forbidden" + em + R"({"XErr":2148916227.0})",
         "XSTS auth failed: 403 Forbidden" + em + R"({"XErr":2148916227.0})"},
        {403, R"({"XErr":1,"XErr":2})", "Xbox Live auth failed: 403 Forbidden" + em + R"({"XErr":1,"XErr":2})",
         "XSTS auth failed: 403 Forbidden" + em + R"({"XErr":1,"XErr":2})"},
        {503, "Xbox Live is down", "Xbox Live auth failed: 503 Service Unavailable" + em + "Xbox Live is down",
         "XSTS auth failed: 503 Service Unavailable" + em + "XSTS is down"},
        // A body that quotes a token never shows it.
        {500, R"({"Token":"leaked-user-token"})", "Xbox Live auth failed: 500 Internal Server Error" + em + R"({"Token":"***"})",
         "XSTS auth failed: 500 Internal Server Error" + em + R"({"Token":"***"})"},
    };
    for (const auto& c : cases) {
        // Names the body of the failing row, since the checks below are shared by all rows.
        SCOPED_TRACE(c.body);
        server.respond("POST", "/user/authenticate", FakeResponse::json(c.body, c.status));
        server.respond("POST", "/xsts/authorize", FakeResponse::json(c.body, c.status));
        // The message function is checked by itself as well, so a mismatch can be told apart from
        // one in the request step.
        EXPECT_EQ(xbox_error_message(c.body, c.status), c.xbox);
        auto xbl = authenticate_xbox_live("ms-access");
        // Stops before error() is read, which is undefined on a result that holds a value.
        ASSERT_FALSE(xbl);
        EXPECT_EQ(xbl.error(), c.xbox);
        auto xsts = authorize_xsts("user-token");
        ASSERT_FALSE(xsts);
        // The XSTS text is the Xbox Live text with the service name exchanged, and the exchange
        // reaches into the quoted body: "Xbox Live is down" is reported as "XSTS is down".
        EXPECT_EQ(xsts.error(), c.xsts);
    }
}

TEST_F(XboxChainTest, SecondTicketPrefixOnlyAfterARefusalWithoutCode) {
    // An empty 400 carries no XErr, so the step cannot tell why the ticket was refused and tries
    // the other prefix: first "t=ms", then "d=ms".
    server.respond("POST", "/user/authenticate", FakeResponse::text("", 400));
    EXPECT_EQ(authenticate_xbox_live("ms").error(), "Xbox Live auth failed: 400 Bad Request");
    auto tries = server.requests_to("POST", "/user/authenticate");
    ASSERT_EQ(tries.size(), 2u);
    EXPECT_NE(tries[0].body.find(R"("RpsTicket":"t=ms")"), std::string::npos);
    EXPECT_NE(tries[1].body.find(R"("RpsTicket":"d=ms")"), std::string::npos);

    // The second prefix may succeed.
    server.clear_requests();
    server.route("POST", "/user/authenticate", [](const test::FakeRequest& r) {
        // The quote in the search text ties the match to the start of a JSON string, so only a
        // ticket that begins with "d=" is accepted.
        return r.body.find("\"d=") != std::string::npos ? FakeResponse::json(R"({"Token":"via-d"})")
                                                        : FakeResponse::text("nope", 400);
    });
    // Comparing the result with plain text holds only if the call succeeded and returned this
    // token.
    EXPECT_EQ(authenticate_xbox_live("ms"), "via-d");

    // A code, or a success reply without a token, ends it at once.
    for (auto [status, body] : {std::pair{401, R"({"XErr":2148916233})"}, std::pair{200, R"({"NoToken":1})"}}) {
        // Cleared in each round, so the count of 1 below belongs to this reply alone.
        server.clear_requests();
        server.respond("POST", "/user/authenticate", FakeResponse::json(body, status));
        EXPECT_FALSE(authenticate_xbox_live("ms"));
        EXPECT_EQ(server.request_count("POST", "/user/authenticate"), 1u) << body;
    }
    // The last reply of the loop is still set: status 200 with no Token. It gets a message of its
    // own rather than the one for refusals.
    EXPECT_EQ(authenticate_xbox_live("ms").error(), R"(Xbox Live response missing Token field: {"NoToken":1})");
}

// The parsers take the body as a string, so no server or fixture is needed.
TEST(XboxReplies, ReadersTakeWhatTheyNeedAndQuoteTheBodyMasked) {
    // XSTS user hash from xui or Xui, array or object.
    EXPECT_EQ(parse_xsts_response(R"({"Token":"t","DisplayClaims":{"Xui":[{"uhs":"h"}]}})")->user_hash, "h");
    EXPECT_EQ(parse_xsts_response(R"({"Token":"t","DisplayClaims":{"xui":{"uhs":"h2"}}})")->user_hash, "h2");
    // The token is present here and only the hash is missing, which is why the quoted body has to
    // mask it.
    EXPECT_EQ(parse_xsts_response(R"({"Token":"secret-xsts","DisplayClaims":{"xui":[]}})").error(),
              R"(XSTS response missing user hash: {"Token":"***","DisplayClaims":{"xui":[]}})");
    EXPECT_EQ(parse_xsts_response(R"({"Token":"t"})").error(), R"(XSTS response missing user hash: {"Token":"***"})");
    // A Token that is not a string counts as missing, and the number is quoted unmasked.
    EXPECT_EQ(parse_xsts_response(R"({"Token":5})").error(), R"(XSTS response missing Token field: {"Token":5})");
    // rfind with position 0 tests for a prefix. The JSON parser's own wording after the bracket is
    // left open.
    EXPECT_EQ(parse_xsts_response("<html>").error().rfind("XSTS response: invalid JSON (", 0), 0u);

    // Lifetimes.
    struct Life {
        const char* body;
        std::uint64_t expires_in;
    };
    // Whole numbers are read from a JSON number or from a string, where a leading plus is allowed.
    // -1 wraps to the largest unsigned value, so whoever adds the lifetime to a time must expect
    // that. Fractions, strings with trailing letters and a missing field fall back to 86400
    // seconds.
    for (auto [body, want] : {Life{R"({"access_token":"a","expires_in":3600})", 3600},
                              Life{R"({"access_token":"a","expires_in":"3600"})", 3600},
                              Life{R"({"access_token":"a","expires_in":"+7"})", 7},
                              Life{R"({"access_token":"a","expires_in":-1})", UINT64_MAX},
                              Life{R"({"access_token":"a","expires_in":3600.5})", 86400},
                              Life{R"({"access_token":"a","expires_in":"3600s"})", 86400},
                              Life{R"({"access_token":"a"})", 86400}}) {
        auto r = parse_minecraft_login_response(body);
        ASSERT_TRUE(r) << body;
        EXPECT_EQ(r->expires_in, want) << body;
        // Absence is reported as such, because the callers fill the gap differently: a sign-in
        // stores the access token in its place, a refresh keeps the old refresh token.
        EXPECT_EQ(r->refresh_token, std::nullopt);
    }
    EXPECT_EQ(parse_minecraft_login_response(R"({"refresh_token":"rt-secret","expires_in":1})").error(),
              R"(Minecraft login missing access_token: {"refresh_token":"***","expires_in":1})");
    // Text after a complete JSON value makes the whole reply invalid.
    EXPECT_EQ(parse_minecraft_login_response("{} x").error().rfind("Minecraft login response: invalid JSON (", 0), 0u);
}

TEST_F(XboxChainTest, GameLoginAndProfileFailures) {
    server.respond("POST", "/authentication/login_with_xbox",
                   FakeResponse::json(R"({"error":"x","access_token":"eyJhbGciOi.eyJzdWIi.c2ln"})", 500));
    // Unlike the Xbox steps, this message puts the status in brackets and the body after a colon.
    // The access token is masked even in an error reply.
    EXPECT_EQ(login_with_xbox("h", "t").error(),
              R"(Minecraft login failed (500 Internal Server Error): {"error":"x","access_token":"***"})");

    struct Case {
        int status;
        const char* body;
        const char* error;
    };
    // A 404 gets a fixed sentence and its body is not quoted. A null name counts as missing, just
    // like an absent field. With an empty body the message still ends in a colon and a space.
    const Case cases[] = {
        {404, R"({"error":"NOT_FOUND"})", "No Minecraft profile found. Purchase Minecraft Java or create a profile first."},
        {200, R"({"name":"Steve"})", R"(Minecraft profile missing id: {"name":"Steve"})"},
        {200, R"({"id":"1","name":null})", R"(Minecraft profile missing name: {"id":"1","name":null})"},
        {401, "", "Profile fetch failed (401 Unauthorized): "},
    };
    for (const auto& c : cases) {
        server.respond("GET", "/minecraft/profile", FakeResponse::json(c.body, c.status));
        EXPECT_EQ(check_game_profile("tok").error(), c.error);
    }
    // A later step's failure ends the sign-in with its text; nothing is stored.
    server.respond("POST", "/authentication/login_with_xbox", FakeResponse::json(R"({"access_token":"a"})"));
    // The profile endpoint still answers 401 from the last row above, so the login reply set here
    // lets the chain get exactly that far.
    EXPECT_EQ(complete_microsoft_login("a", "r").error(), "Profile fetch failed (401 Unauthorized): ");
    // The store started empty, and the account is saved only after the profile has been read.
    EXPECT_EQ(load_account_store()->accounts.size(), 0u);

    // No reply at all: the HTTP client's text.
    server.set_fault("POST", "/authentication/login_with_xbox", test::Fault::close_before_reply);
    auto dropped = login_with_xbox("h", "t");
    ASSERT_FALSE(dropped);
    // The login prefix belongs to replies that have a status. A dropped connection passes through
    // without it, and its exact text is not pinned here.
    EXPECT_EQ(dropped.error().find("Minecraft login failed"), std::string::npos) << dropped.error();
}

}  // namespace
}  // namespace qv
