#include <gtest/gtest.h>

#include "auth/mojang/player_search.h"
#include "auth/mojang/profile.h"
#include "auth/skin_fixtures.h"

namespace {

using qv::test::FakeResponse;
using qv::test_skins::FakeServices;

class PlayerSearch : public ::testing::Test {
protected:
    FakeServices services;

    void lookup(std::string encoded_name, FakeResponse reply) {
        services.server.respond("GET", "/users/profiles/minecraft/" + encoded_name, std::move(reply));
    }
    void session(std::string id, FakeResponse reply) {
        services.server.respond("GET", "/session/minecraft/profile/" + id, std::move(reply));
    }
    std::string outcome(std::string_view name) {
        auto r = qv::search_player(name);
        return r ? qv::serialize_player_search_result(*r) : "error: " + r.error();
    }
};

TEST_F(PlayerSearch, FindsSkinModelAndCapeOnHttps) {
    lookup("notch", FakeResponse::json(R"({"id":"069a79f4","name":"Notch"})"));
    const std::string skin = services.texture_http_url("s"), cape = services.texture_http_url("c");
    session("069a79f4", FakeResponse::json(qv::test_skins::session_profile(
                            "069a79f4", R"({"textures":{"SKIN":{"url":")" + skin +
                                            R"(","metadata":{"model":"slim"}},"CAPE":{"url":")" + cape + R"("}}})")));
    auto r = qv::search_player("  notch\t");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (qv::PlayerSearchResult{"069a79f4", "Notch", services.texture_url("s"), "slim",
                                          services.texture_url("c")}));
    // Both services were asked without a token.
    for (const auto& req : services.server.requests()) EXPECT_FALSE(req.header("Authorization"));
}

TEST_F(PlayerSearch, NamesAndIdsGoIntoThePathEncoded) {
    EXPECT_EQ(outcome(" \t "), "error: Please enter a player name.");
    EXPECT_EQ(services.server.request_count(), 0u);

    lookup("J%C3%BCrgen%20Z", FakeResponse::json(R"({"id":"a/../b?c","name":"Jürgen Z"})"));
    session("a%2F..%2Fb%3Fc", FakeResponse::text("", 204));
    EXPECT_EQ(outcome(" Jürgen Z "),
              R"({"uuid":"a/../b?c","username":"Jürgen Z","skin_url":null,"skin_variant":"classic","cape_url":null})");
    EXPECT_EQ(services.server.request_count("GET", "/session/minecraft/profile/a%2F..%2Fb%3Fc"), 1u);
}

TEST_F(PlayerSearch, AnswersEachReplyAsSpecified) {
    const std::string id = "abc";
    struct Case {
        const char* what;
        FakeResponse lookup_reply;
        std::optional<FakeResponse> session_reply;
        const char* expected;
    } cases[] = {
        {"unknown name", FakeResponse::json("{}", 404), std::nullopt, R"(error: No player named "steve" was found.)"},
        {"rate limited", FakeResponse::json("{}", 429), std::nullopt, "error: Player search failed: 429 Too Many Requests"},
        {"empty lookup", FakeResponse::text("", 204), std::nullopt, "error: The reply could not be decoded: "},
        {"no profile", FakeResponse::json(R"({"id":"abc","name":"Steve"})"), FakeResponse::json("{}", 404),
         R"({"uuid":"abc","username":"Steve","skin_url":null,"skin_variant":"classic","cape_url":null})"},
        {"session fails", FakeResponse::json(R"({"id":"abc","name":"Steve"})"), FakeResponse::json("{}", 503),
         "error: Could not load profile: 503 Service Unavailable"},
        {"no textures property", FakeResponse::json(R"({"id":"abc","name":"Steve"})"),
         FakeResponse::json(R"({"properties":[{"name":"Textures","value":"e30="}]})"),
         R"({"uuid":"abc","username":"Steve","skin_url":null,"skin_variant":"classic","cape_url":null})"},
        {"bad base64", FakeResponse::json(R"({"id":"abc","name":"Steve"})"),
         FakeResponse::json(R"({"properties":[{"name":"textures","value":"e30"}]})"), "error: Invalid padding"},
        {"not json", FakeResponse::json(R"({"id":"abc","name":"Steve"})"),
         FakeResponse::json(R"({"properties":[{"name":"textures","value":"bm90IGpzb24="}]})"),
         "error: Invalid texture data: "},
        {"model in capitals, cape without skin", FakeResponse::json(R"({"id":"abc","name":"Steve"})"),
         FakeResponse::json(qv::test_skins::session_profile(
             "abc", R"({"textures":{"SKIN":{"url":"https://x/s","metadata":{"model":"SLIM"}},"CAPE":{"url":"http://x/c"}}})")),
         R"({"uuid":"abc","username":"Steve","skin_url":"https://x/s","skin_variant":"classic","cape_url":"https://x/c"})"},
        {"cape only", FakeResponse::json(R"({"id":"abc","name":"Steve"})"),
         FakeResponse::json(qv::test_skins::session_profile("abc", R"({"textures":{"CAPE":{"url":"https://x/c"}}})")),
         R"({"uuid":"abc","username":"Steve","skin_url":null,"skin_variant":"classic","cape_url":"https://x/c"})"},
    };
    for (auto& c : cases) {
        lookup("steve", c.lookup_reply);
        services.server.remove("/session/minecraft/profile/" + id);
        if (c.session_reply) session(id, *c.session_reply);
        EXPECT_TRUE(outcome("steve").starts_with(c.expected)) << c.what << ": " << outcome("steve");
    }
}

TEST(TextureUrls, OnlyTheFirstPlainSchemeIsUpgraded) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://t/a", "https://t/a"},
        {"https://t/a", "https://t/a"},
        {"https://t/?next=http://x", "https://t/?next=https://x"},
        {"http://a/http://b", "https://a/http://b"},
        {"HTTP://t/a", "HTTP://t/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(qv::upgrade_texture_url(c.in), c.out);
}

class OwnProfileFetch : public ::testing::Test {
protected:
    FakeServices services;
};

TEST_F(OwnProfileFetch, SendsTheBearerTokenAndNormalisesTextures) {
    services.server.respond(
        "GET", "/minecraft/profile",
        FakeResponse::json(R"({"id":"p","name":"Steve","skins":[{"id":"s","state":"ACTIVE","url":"http://t/s","variant":"SLIM"}],)"
                           R"("capes":[{"id":"c","state":"active","url":"http://t/c"}]})"));
    auto p = qv::fetch_minecraft_profile("tok-123");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->skins[0].url, "https://t/s");
    EXPECT_EQ(p->skins[0].variant, "slim");
    EXPECT_EQ(p->capes[0].url, "https://t/c");
    EXPECT_EQ(p->capes[0].alias, "");
    auto req = services.server.last_request();
    EXPECT_EQ(req->header("Authorization"), "Bearer tok-123");
    EXPECT_FALSE(req->header("User-Agent"));

    services.server.respond("GET", "/minecraft/profile", FakeResponse::json(R"({"secret":"x"})", 401));
    EXPECT_EQ(qv::fetch_minecraft_profile("tok").error(), "Could not load profile: 401 Unauthorized");
    services.server.respond("GET", "/minecraft/profile", FakeResponse::json("{}", 599));
    EXPECT_EQ(qv::fetch_minecraft_profile("tok").error(), "Could not load profile: 599 <unknown status code>");
    services.server.respond("GET", "/minecraft/profile", FakeResponse::json(R"({"id":"p"})"));
    EXPECT_EQ(qv::fetch_minecraft_profile("tok").error(), "Invalid profile: missing field `name` at line 1 column 10");
}

}  // namespace
