// Every request that carries a token follows no redirect out of its origin:
// a service that answers 307 towards a plain-http server must not get the
// token re-sent there, and the call fails with the client's text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "auth/accounts/account_store.h"
#include "auth/accounts/signaling.h"
#include "auth/accounts/skin_editor.h"
#include "auth/fake_services.h"
#include "auth/microsoft/microsoft_login.h"
#include "auth/microsoft/token_refresh.h"
#include "auth/minecraft/xbox_chain.h"
#include "auth/mojang/profile.h"
#include "auth/skin/skin_head.h"
#include "kit/test_ca.h"

namespace qv {
namespace {

using test::FakeResponse;
using test::FakeServer;
using ::testing::HasSubstr;

// The error of a call, or nothing when it succeeded.
template <class T>
std::optional<std::string> error_of(const std::expected<T, std::string>& r) {
    if (r) return std::nullopt;
    return r.error();
}

class CredentialRedirects : public test_auth::AuthHomeTest {
protected:
    FakeServer secure{test::TestCa::shared().issue()};
    FakeServer plain;  // where a careless client would re-send the secrets
    test::ScopedEndpoints endpoints{[this](Endpoints& e) {
        test_auth::point_auth_services_at(e, secure.origin());
        e.ca_file = test::TestCa::shared().cert_file().string();
    }};

    void SetUp() override {
        test_auth::AuthHomeTest::SetUp();
        test_auth::serve_auth_happy_path(secure);
        test_auth::serve_auth_happy_path(plain);
        plain.respond("PUT", "/minecraft/profile/capes/active", FakeResponse::json("{}"));
        plain.respond("POST", "/minecraft/profile/skins", FakeResponse::json("{}"));
        StoredAccount a = test_auth::account("12ab-34cd");
        ASSERT_TRUE(save_account_store({a.id, {a}}));
    }

    std::string refused_text(const std::string& path) const {
        return "Refused to follow a redirect from " + secure.url(path) + " to " + plain.url(path) +
               " for a request that carries credentials.";
    }
};

TEST_F(CredentialRedirects, NoSecretFollowsARedirectToPlainHttp) {
    struct Case {
        const char* method;
        const char* path;
        std::function<std::optional<std::string>()> call;
    };
    const Case cases[] = {
        {"POST", "/oauth20_token.srf",
         [] {
             return error_of(post_microsoft_token_request(
                 {{"grant_type", "refresh_token"}, {"refresh_token", "msa-secret"}}));
         }},
        {"POST", "/user/authenticate", [] { return error_of(authenticate_xbox_live("ms-secret")); }},
        {"POST", "/xsts/authorize", [] { return error_of(authorize_xsts("xbl-secret")); }},
        {"POST", "/authentication/login_with_xbox", [] { return error_of(login_with_xbox("uhs", "xsts-secret")); }},
        {"GET", "/minecraft/profile", [] { return error_of(check_game_profile("mc-secret")); }},
        {"GET", "/minecraft/profile", [] { return error_of(fetch_minecraft_profile("mc-secret")); }},
        {"GET", "/minecraft/profile", [] { return error_of(own_profile_skin_url("mc-secret")); }},
        {"POST", "/session/minecraft/join", [] { return error_of(prepare_signaling_login()); }},
        {"PUT", "/minecraft/profile/capes/active", [] { return error_of(apply_cape("cape-1")); }},
        {"POST", "/minecraft/profile/skins",
         [] { return error_of(apply_skin("https://t/skin", "classic", std::nullopt, std::nullopt)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        test_auth::serve_auth_happy_path(secure);
        secure.respond(c.method, c.path, FakeResponse::redirect(plain.url(c.path), 307));
        auto error = c.call();
        ASSERT_TRUE(error) << "the call went through";
        EXPECT_THAT(*error, HasSubstr(refused_text(c.path)));
        EXPECT_EQ(plain.request_count(), 0u);
    }
}

TEST_F(CredentialRedirects, TheSilentRefreshSendsNoTokenAway) {
    StoredAccount expiring = test_auth::account("77aa", "Old", /*expires_at=*/0);
    ASSERT_TRUE(save_account_store({expiring.id, {expiring}}));
    for (const char* path : {"/authentication/refresh", "/oauth20_token.srf"})
        secure.respond("POST", path, FakeResponse::redirect(plain.url(path), 307));

    ASSERT_TRUE(refresh_expiring_accounts());
    EXPECT_EQ(plain.request_count(), 0u);
    EXPECT_EQ(secure.request_count("POST", "/authentication/refresh"), 1u);
    EXPECT_EQ(secure.request_count("POST", "/oauth20_token.srf"), 1u);
    auto kept = get_active_account();
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->mc_access_token, expiring.mc_access_token);
    EXPECT_EQ(kept->msa_refresh_token, expiring.msa_refresh_token);
}

TEST_F(CredentialRedirects, ARedirectWithinTheOriginStillWorks) {
    secure.respond("POST", "/xsts/authorize", FakeResponse::redirect("/xsts/authorize-v2", 307));
    secure.route("POST", "/xsts/authorize-v2", [](const test::FakeRequest& r) {
        EXPECT_THAT(r.body, HasSubstr("xbl-token"));  // the body went along
        return FakeResponse::json(R"({"Token":"xsts","DisplayClaims":{"xui":[{"uhs":"h"}]}})");
    });
    auto xsts = authorize_xsts("xbl-token");
    ASSERT_TRUE(xsts) << xsts.error();
    EXPECT_EQ(xsts->token, "xsts");
}

}  // namespace
}  // namespace qv
