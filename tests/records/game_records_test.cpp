#include "records/game_records.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

constexpr const char* kMinimalVersion = R"({"id":"1.21","type":"release",
  "downloads":{"client":{"sha1":"c","url":"u"}},"libraries":[],
  "assetIndex":{"id":"17","sha1":"a","url":"u"},"mainClass":"M"})";

TEST(GameRecords, VersionFileForms) {
    auto v = parse_version_details_json(kMinimalVersion);
    ASSERT_TRUE(v) << v.error();
    EXPECT_FALSE(v->arguments);
    EXPECT_FALSE(v->inheritsFrom);

    // The array form may stop after "arguments".
    auto eight = parse_version_details_json(
        R"(["1.21","release",{"client":["c","u"]},[],["17","a","u"],"M",null,{"game":["--x",{"rules":[]},3],"jvm":[]}])");
    ASSERT_TRUE(eight) << eight.error();
    ASSERT_TRUE(eight->arguments);
    EXPECT_EQ(eight->arguments->game.size(), 3u);
    EXPECT_FALSE(eight->javaVersion);

    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"(["1.21","release",{"client":["c","u"]},[],["17","a","u"],"M",null])",
         "invalid length 7, expected struct VersionDetails with 10 elements at line 1 column 66"},
        {R"({"id":"x","libraries":[]})", "missing field `type` at line 1 column 25"},
        {R"({"arguments":{"game":[]}})", "missing field `jvm` at line 1 column 24"},
        {R"({"javaVersion":{"majorVersion":17.0}})", "invalid type: floating point `17.0`, expected u32 at line 1 column 35"},
        {R"({"libraries":[{"name":"g:a:1","rules":[],"rules":null}]})", "duplicate field `rules` at line 1 column 48"},
        {R"({"libraries":[["g:a:1"]]})", "invalid length 2, expected struct Library with 4 elements at line 1 column 23"},
    };
    for (const auto& c : cases) {
        auto r = parse_version_details_json(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

// Version files in the wild write an absent optional object as null; each
// such null reads as none (or, for a library's downloads, as no downloads)
// instead of failing the whole file.
TEST(GameRecords, NullOptionalObjectsOfAVersionFileReadAsNone) {
    const std::string head = R"({"id":"1.21","type":"release","downloads":{"client":{"sha1":"c","url":"u"}},)"
                             R"("assetIndex":{"id":"17","sha1":"a","url":"u"},"mainClass":"M",)";
    struct Case {
        const char* name;
        std::string rest;
    } cases[] = {
        {"library downloads", R"("libraries":[{"name":"g:a:1","downloads":null}]})"},
        {"library downloads in array form", R"("libraries":[["g:a:1",null,null,null]]})"},
        {"artifact and classifiers", R"("libraries":[{"name":"g:a:1","downloads":{"artifact":null,"classifiers":null}}]})"},
        {"rules, natives and a rule's os",
         R"("libraries":[{"name":"g:a:1","rules":[{"action":"allow","os":null}],"natives":null},)"
         R"({"name":"g:b:1","rules":null,"downloads":null}]})"},
        {"arguments, java version and parent",
         R"("libraries":[],"minecraftArguments":null,"arguments":null,"javaVersion":null,"inheritsFrom":null})"},
        {"java version component", R"("libraries":[],"javaVersion":{"component":null,"majorVersion":21}})"},
    };
    for (const auto& c : cases) {
        auto v = parse_version_details_json(head + c.rest);
        ASSERT_TRUE(v) << c.name << ": " << v.error();
        for (const auto& lib : v->libraries) {
            EXPECT_FALSE(lib.downloads.artifact) << c.name;
            EXPECT_FALSE(lib.downloads.classifiers) << c.name;
            EXPECT_FALSE(lib.natives) << c.name;
        }
        EXPECT_FALSE(v->arguments) << c.name;
        EXPECT_FALSE(v->inheritsFrom) << c.name;
    }
    // A library whose downloads are there is read as before next to one with null.
    auto mixed = parse_version_details_json(
        head + R"("libraries":[{"name":"g:a:1","downloads":null},)"
               R"({"name":"g:b:1","downloads":{"artifact":{"path":"g/b/1/b-1.jar","sha1":"s","url":"u"}}}]})");
    ASSERT_TRUE(mixed) << mixed.error();
    ASSERT_EQ(mixed->libraries.size(), 2u);
    EXPECT_FALSE(mixed->libraries[0].downloads.artifact);
    ASSERT_TRUE(mixed->libraries[1].downloads.artifact);
    EXPECT_EQ(mixed->libraries[1].downloads.artifact->path, "g/b/1/b-1.jar");
    // Required values stay required: null is no list of arguments.
    EXPECT_FALSE(parse_version_details_json(head + R"("libraries":[],"arguments":{"game":null,"jvm":[]}})"));
}

TEST(GameRecords, LibraryDefaultsAndRuleShapes) {
    auto lib = json::from_text<Library>(R"(["g:a:1",{},null,null])");
    ASSERT_TRUE(lib) << lib.error();
    EXPECT_FALSE(lib->downloads.artifact);
    EXPECT_FALSE(lib->rules);
    auto only_name = json::from_text<Library>(R"({"name":"g:a:1","extract":{"exclude":["META-INF/"]}})");
    ASSERT_TRUE(only_name);
    EXPECT_FALSE(only_name->downloads.classifiers);
    auto rule = json::from_text<Rule>(R"({"action":"allow","os":{"arch":"x86","version":"^10"},"features":{}})");
    ASSERT_TRUE(rule);
    ASSERT_TRUE(rule->os);
    EXPECT_FALSE(rule->os->name);
    auto classifiers = json::from_text<LibraryDownloads>(
        R"({"classifiers":{"k":{"path":"a","sha1":"1","url":"u"},"k":{"path":"b","sha1":"2","url":"u"}}})");
    ASSERT_TRUE(classifiers);
    EXPECT_EQ(classifiers->classifiers->at("k").path, "b");  // the last repeat wins
}

TEST(GameRecords, AssetIndexAndFabricDocuments) {
    auto idx = parse_asset_index_json(R"({"objects":{"a":{"hash":"x","size":3},"a":{"hash":"y"}}} )");
    ASSERT_TRUE(idx) << idx.error();
    EXPECT_EQ(idx->objects.at("a").hash, "y");
    EXPECT_EQ(parse_asset_index_json(R"({"objects":null})").error(),
              "invalid type: null, expected a map at line 1 column 15");
    EXPECT_EQ(parse_asset_index_json("{\"objects\":{}} x").error(), "trailing characters at line 1 column 16");

    auto loaders = parse_loader_list_json(R"([{"loader":{"version":"0.16.10","stable":false,"maven":"m"},"intermediary":{}}])");
    ASSERT_TRUE(loaders);
    EXPECT_EQ(loaders->at(0).loader.version, "0.16.10");
    EXPECT_EQ(parse_loader_list_json(R"({"loader":{}})").error(),
              "invalid type: map, expected a sequence at line 1 column 0");
    EXPECT_EQ(parse_loader_list_json(R"([{"loader":{"version":"1","stable":"yes"}}])").error(),
              "invalid type: string \"yes\", expected a boolean at line 1 column 40");

    auto profile = parse_fabric_profile_json(
        R"({"mainClass":"K","libraries":[{"name":"g:a:1","url":"https://m/","sha1":"ab","size":4},["g:b:2","https://m"]]})");
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->libraries[0].sha1, "ab");
    EXPECT_FALSE(profile->libraries[1].sha1);
    EXPECT_TRUE(parse_fabric_profile_json(R"({"mainClass":"K"})")->libraries.empty());
    EXPECT_EQ(parse_fabric_profile_json(R"({"mainClass":"K","libraries":null})").error(),
              "invalid type: null, expected a sequence at line 1 column 33");
    EXPECT_EQ(parse_fabric_profile_json(R"({"mainClass":"K","libraries":[["g:a:1"]]})").error(),
              "invalid length 1, expected struct FabricLibrary with 2 elements at line 1 column 39");
}

}  // namespace
}  // namespace qv
