#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <regex>

#include "auth/accounts/account_store.h"
#include "auth/accounts/signaling.h"
#include "auth/fake_services.h"

namespace qv {
namespace {

using test::FakeResponse;

std::array<std::uint8_t, 20> digest_of(std::string_view text) {
    std::array<std::uint8_t, 20> d{};
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d.data());
    return d;
}

TEST(SignalingServerId, WrittenAsTheGameWritesServerHashes) {
    EXPECT_EQ(server_hash_text(digest_of("abc")), "-5666c1c9b8f97e9545c1da8e87af3d93632f2763");
    std::array<std::uint8_t, 20> small{};
    EXPECT_EQ(server_hash_text(small), "0");
    small[19] = 0x0a;
    small[18] = 0x01;
    EXPECT_EQ(server_hash_text(small), "10a");
    std::array<std::uint8_t, 20> minus_one;
    minus_one.fill(0xff);
    EXPECT_EQ(server_hash_text(minus_one), "-1");

    const std::string a = make_signaling_server_id(), b = make_signaling_server_id();
    EXPECT_NE(a, b);
    for (const auto& id : {a, b}) {
        EXPECT_TRUE(std::regex_match(id, std::regex("-?([1-9a-f][0-9a-f]*|0)"))) << id;
        EXPECT_LE(id.size(), 41u);
    }
}

class SignalingTest : public test_auth::AuthServicesTest {};

TEST_F(SignalingTest, JoinsWithTheActiveAccountAndAnswersNameAndServerId) {
    StoredAccount a = test_auth::account("12ab-34cd-56ef", "Alex");
    ASSERT_TRUE(save_account_store({a.id, {a}}));
    auto info = prepare_signaling_login();
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->username, "Alex");

    auto joins = server.requests_to("POST", "/session/minecraft/join");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].header("Authorization"), "Bearer mc-access-12ab-34cd-56ef");
    EXPECT_EQ(joins[0].header("Content-Type"), "application/json");
    EXPECT_EQ(joins[0].body, R"({"accessToken":"mc-access-12ab-34cd-56ef","selectedProfile":"12ab34cd56ef",)"
                             R"("serverId":")" + info->server_id + R"("})");
    EXPECT_EQ(serialize_signaling_login_info(*info),
              R"({"username":"Alex","server_id":")" + info->server_id + R"("})");
}

TEST_F(SignalingTest, NoActiveAccountMakesNoJoin) {
    ASSERT_TRUE(save_account_store({std::nullopt, {test_auth::account("a")}}));
    EXPECT_EQ(prepare_signaling_login().error(), "Not signed in");
    EXPECT_EQ(server.request_count("POST", "/session/minecraft/join"), 0u);
}

TEST_F(SignalingTest, OnlyNoContentCountsAsAJoin) {
    ASSERT_TRUE(save_account_store({"a", {test_auth::account("a")}}));
    const std::string em = " \u2014 ";
    struct Case {
        FakeResponse reply;
        std::string error;
    };
    const Case cases[] = {
        {FakeResponse::json(R"({"ok":true})", 200), "Mojang join failed: HTTP 200 OK" + em + R"({"ok":true})"},
        {FakeResponse::text("", 401), "Mojang join failed: HTTP 401 Unauthorized"},
        {FakeResponse::json(R"({"accessToken":"echoed-secret"})", 403),
         "Mojang join failed: HTTP 403 Forbidden" + em + R"({"accessToken":"***"})"},
    };
    for (const auto& c : cases) {
        server.respond("POST", "/session/minecraft/join", c.reply);
        EXPECT_EQ(prepare_signaling_login().error(), c.error);
    }
    server.set_fault("POST", "/session/minecraft/join", test::Fault::close_before_reply);
    EXPECT_EQ(prepare_signaling_login().error().rfind("Mojang join request failed: ", 0), 0u);
}

TEST_F(SignalingTest, ExpiringTokenIsRenewedBeforeTheJoin) {
    ASSERT_TRUE(save_account_store({"a", {test_auth::account("a", "", 0)}}));
    server.respond("POST", "/authentication/refresh", FakeResponse::json(R"({"access_token":"renewed"})"));
    ASSERT_TRUE(prepare_signaling_login());
    EXPECT_EQ(server.requests_to("POST", "/session/minecraft/join").at(0).header("Authorization"), "Bearer renewed");
}

}  // namespace
}  // namespace qv
