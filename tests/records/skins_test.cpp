#include <gtest/gtest.h>

#include "records/skins.h"

namespace {

// The reader's outcome as one text: "ok" or the error.
template <class R>
std::string outcome(const qv::json::Result<R>& r) {
    return r ? "ok" : r.error();
}

TEST(SkinRecords, LibraryReadsDefaultsAndRefusesBrokenEntries) {
    auto empty = qv::parse_skin_library_json("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->by_account.empty());
    EXPECT_EQ(qv::serialize_skin_library(*empty), "{\n  \"by_account\": {}\n}");
    EXPECT_TRUE(qv::parse_skin_library_json("[]"));

    const std::string entry = R"({"id":"i","label":"l","url":"u","variant":"classic","head_icon":"","added_at":5})";
    auto one = qv::parse_skin_library_json(R"({"by_account":{"a":[)" + entry + "]}}");
    ASSERT_TRUE(one) << one.error();
    EXPECT_FALSE(one->by_account.at("a")[0].source_uuid);
    EXPECT_EQ(qv::serialize_skin_library(*one),
              "{\n  \"by_account\": {\n    \"a\": [\n      {\n        \"id\": \"i\",\n        \"label\": \"l\",\n"
              "        \"url\": \"u\",\n        \"variant\": \"classic\",\n        \"head_icon\": \"\",\n"
              "        \"source_uuid\": null,\n        \"added_at\": 5\n      }\n    ]\n  }\n}");

    auto twice = qv::parse_skin_library_json(R"({"by_account":{"a":[)" + entry + R"(],"a":[]}})");
    ASSERT_TRUE(twice);
    EXPECT_TRUE(twice->by_account.at("a").empty());  // the later list wins

    struct Case {
        const char* text;
        const char* error_start;
    } bad[] = {
        {R"({"by_account":{"a":[{"id":"i","label":"l","url":"u","variant":"v","added_at":1}]}})",
         "missing field `head_icon`"},
        {R"({"by_account":{"a":[{"id":"i","label":"l","url":"u","variant":"v","head_icon":"","added_at":1.5}]}})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"by_account":null})", "invalid type: null, expected a map"},
        {R"({"by_account":{"a":{}}})", "invalid type: map, expected a sequence"},
        {"", "EOF while parsing a value"},
        {"7", "invalid type: integer `7`, expected struct LibraryStore"},
    };
    for (const auto& c : bad) EXPECT_TRUE(outcome(qv::parse_skin_library_json(c.text)).starts_with(c.error_start))
        << c.text << " -> " << outcome(qv::parse_skin_library_json(c.text));
}

TEST(SkinRecords, ProfileRepliesReadWithTheirOwnRules) {
    auto bare = qv::parse_own_profile_json(R"({"id":"p","name":"Steve"})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->skins.empty());
    EXPECT_TRUE(bare->capes.empty());
    EXPECT_TRUE(qv::parse_own_profile_json(R"(["p","Steve"])"));
    EXPECT_EQ(outcome(qv::parse_mc_profile_skins_json(R"({"id":"p","name":"Steve"})")),
              "missing field `skins` at line 1 column 25");

    auto cape = qv::parse_own_profile_json(
        R"({"id":"p","name":"n","extra":{"x":1},"capes":[{"id":"c","state":"ACTIVE","url":"u"}]})");
    ASSERT_TRUE(cape) << cape.error();
    EXPECT_EQ(qv::serialize_owned_cape(cape->capes[0]), R"({"id":"c","state":"ACTIVE","url":"u","alias":""})");

    struct Case {
        const char* text;
        const char* error_start;
    } bad[] = {
        {R"({"id":"p"})", "missing field `name`"},
        {R"({"id":"p","name":"n","capes":null})", "invalid type: null, expected a sequence"},
        {R"({"id":"p","name":"n","capes":[{"id":"c","state":"s","url":"u","alias":null}]})",
         "invalid type: null, expected a string"},
        {R"({"id":"p","name":"n","skins":[{"id":"a","state":"s","url":"u","variant":"v"},{"id":"b","state":"s","url":"u"}]})",
         "missing field `variant`"},
        {R"({"id":"p","id":"q","name":"n"})", "duplicate field `id`"},
        {R"({"id":"p","name":"n"} x)", "trailing characters"},
    };
    for (const auto& c : bad) EXPECT_TRUE(outcome(qv::parse_own_profile_json(c.text)).starts_with(c.error_start))
        << c.text << " -> " << outcome(qv::parse_own_profile_json(c.text));

    // Read for its skins only, a skin needs no variant.
    EXPECT_TRUE(qv::parse_mc_profile_skins_json(R"({"skins":[{"state":"a","url":"u"}]})"));
}

TEST(SkinRecords, TexturePayloadFormsDifferOnMalformedParts) {
    // The head-icon form skips a broken cape and metadata; the search form reads them.
    const char* odd = R"({"textures":{"SKIN":{"url":"s","metadata":5},"CAPE":7}})";
    auto head = qv::parse_textures_payload_json(odd);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->textures->SKIN->url, "s");
    EXPECT_TRUE(outcome(qv::parse_textures_payload_with_cape_json(odd))
                    .starts_with("invalid type: integer `5`, expected struct TextureMetadata"));

    for (const char* none : {"{}", R"({"textures":null})", R"({"textures":{}})", R"({"textures":{"skin":{"url":"x"}}})"}) {
        auto h = qv::parse_textures_payload_json(none);
        ASSERT_TRUE(h) << none;
        EXPECT_FALSE(h->textures && h->textures->SKIN) << none;
    }
    EXPECT_TRUE(outcome(qv::parse_textures_payload_json(R"({"textures":{"SKIN":{}}})")).starts_with("missing field `url`"));
    EXPECT_TRUE(outcome(qv::parse_textures_payload_with_cape_json(R"({"textures":[{"url":"a"}]})"))
                    .starts_with("invalid length 1, expected struct TexturesRoot with 2 elements"));
    EXPECT_TRUE(outcome(qv::parse_session_profile_json(R"({"properties":[{"name":"textures"}]})"))
                    .starts_with("missing field `value`"));
    EXPECT_TRUE(outcome(qv::parse_session_profile_resp_json("5")).starts_with("invalid type: integer `5`, expected struct SessionProfileResp"));
}

TEST(SkinRecords, RepliesAreWrittenCompactWithNulls) {
    qv::SkinEditorState state{"acc", "Steve", "https://t/s", "slim", std::nullopt,
                              {{"c", "INACTIVE", "https://t/c", "Cape"}},
                              {{"id", "Steve", "https://t/s", "slim", "", std::nullopt, 7}}};
    EXPECT_EQ(qv::serialize_skin_editor_state(state),
              R"({"account_id":"acc","username":"Steve","active_skin_url":"https://t/s","active_skin_variant":"slim",)"
              R"("active_cape":null,"capes":[{"id":"c","state":"INACTIVE","url":"https://t/c","alias":"Cape"}],)"
              R"("saved_skins":[{"id":"id","label":"Steve","url":"https://t/s","variant":"slim","head_icon":"",)"
              R"("source_uuid":null,"added_at":7}]})");
    EXPECT_EQ(qv::serialize_player_search_result({"u", "N", std::nullopt, "classic", "https://c"}),
              R"({"uuid":"u","username":"N","skin_url":null,"skin_variant":"classic","cape_url":"https://c"})");
}

}  // namespace
