#pragma once
// One fake server standing in for the Microsoft token endpoint, Xbox Live,
// XSTS and the game services, with the endpoints pointed at it. Every route
// answers the happy path until a test replaces it.
#include <string>

#include "auth/auth_fixture.h"
#include "kit/fake_server.h"
#include "kit/scoped_endpoints.h"

namespace qv::test_auth {

inline constexpr const char* kXboxUserToken = "xbl-user-token";
inline constexpr const char* kXstsToken = "xsts-token";
inline constexpr const char* kUserHash = "uhs-1234";

// The happy path of every route of the sign-in chain and the game services.
inline void serve_auth_happy_path(test::FakeServer& server) {
    using test::FakeResponse;
    server.respond("POST", "/oauth20_token.srf",
                   FakeResponse::json(R"({"access_token":"ms-access","refresh_token":"ms-refresh-new",)"
                                      R"("expires_in":3600,"token_type":"bearer"})"));
    server.respond("POST", "/user/authenticate",
                   FakeResponse::json(std::string(R"({"Token":")") + kXboxUserToken +
                                      R"(","DisplayClaims":{"xui":[{"uhs":"ignored"}]}})"));
    server.respond("POST", "/xsts/authorize",
                   FakeResponse::json(std::string(R"({"Token":")") + kXstsToken +
                                      R"(","DisplayClaims":{"xui":[{"uhs":")" + kUserHash + R"("}]}})"));
    server.respond("POST", "/authentication/login_with_xbox",
                   FakeResponse::json(R"({"username":"x","access_token":"mc-access-new",)"
                                      R"("expires_in":3600,"token_type":"Bearer"})"));
    server.respond("GET", "/minecraft/profile",
                   FakeResponse::json(R"({"id":"0f1e2d3c4b5a","name":"Steve","skins":[]})"));
    server.respond("POST", "/authentication/refresh", FakeResponse::json("{}", 401));
    server.respond("POST", "/session/minecraft/join", FakeResponse::text("", 204));
}

// Every service of the chain at `origin`, with the test's client values.
inline void point_auth_services_at(Endpoints& e, const std::string& origin) {
    e.microsoft_oauth_base = origin;
    e.xbox_user_auth_base = origin;
    e.xsts_base = origin;
    e.game_services_base = origin;
    e.microsoft_client_id = "00000000deadbeef";
    e.microsoft_scope = "service::user.auth.xboxlive.com::MBI_SSL";
    e.xbox_site_name = "user.auth.xboxlive.com";
    e.xbox_relying_party = "http://auth.xboxlive.com";
    e.xsts_relying_party = "rp://api.minecraftservices.com/";
}

class AuthServicesTest : public AuthHomeTest {
protected:
    test::FakeServer server;
    test::ScopedEndpoints endpoints{[this](Endpoints& e) { point_auth_services_at(e, server.origin()); }};

    void SetUp() override {
        AuthHomeTest::SetUp();
        serve_auth_happy_path(server);
    }
};

}  // namespace qv::test_auth
