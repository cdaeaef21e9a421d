#include <gtest/gtest.h>

#include "records/mods.h"

namespace qv {
namespace {

TEST(ModsRecords, StoreRoundTripWritesEveryKeyInOrder) {
    auto store = parse_mods_store_json(R"({"active_modpack_id":"x","extra":1,"modpacks":[
        {"id":"a","name":"A","base":{"vulcan":null}},
        {"id":"b","name":"B","base":"custom","performance_enabled":true,
         "mods":[{"slug":"sodium","title":"Sodium","icon_url":null}],
         "dependency_overrides":{"p":"1","p":"2"}}]})");
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(store->modpacks[0].base, ModpackBase::Vulcan);
    EXPECT_TRUE(store->modpacks[1].mods[0].enabled);
    EXPECT_EQ(store->modpacks[1].dependency_overrides.at("p"), "2");  // a repeated key: the later wins
    EXPECT_EQ(serialize_mods_store(*store),
              R"({"modpacks":[{"id":"a","name":"A","base":"vulcan","performance_enabled":false,"mods":[],)"
              R"("dependency_overrides":{}},{"id":"b","name":"B","base":"custom","performance_enabled":true,)"
              R"("mods":[{"slug":"sodium","title":"Sodium","icon_url":null,"enabled":true,"local_file":null,)"
              R"("version_id":null}],"dependency_overrides":{"p":"2"}}],"active_modpack_id":"x"})");
    EXPECT_EQ(parse_mods_store_json(serialize_mods_store_pretty(*store)).value(), *store);
    EXPECT_EQ(serialize_mods_store_pretty(ModsStore{{}, "x"}),
              "{\n  \"modpacks\": [],\n  \"active_modpack_id\": \"x\"\n}");
}

TEST(ModsRecords, ArrayFormsAndReadingErrors) {
    auto pack = json::from_text<Modpack>(R"(["a","A","custom"])");
    ASSERT_TRUE(pack);
    EXPECT_TRUE(pack->mods.empty());
    auto entry = json::from_text<ModEntry>(R"(["sodium","Sodium"])");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->enabled);
    EXPECT_FALSE(entry->icon_url);

    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases{
        {R"({"modpacks":[]})", "missing field `active_modpack_id` at line 1 column 15"},
        {R"({"modpacks":[],"active_modpack_id":null})", "invalid type: null, expected a string at line 1 column 39"},
        {R"([[]])", "invalid length 1, expected struct ModsStore with 2 elements at line 1 column 4"},
        {R"({"modpacks":[{"id":"a","name":"A","base":"Vulcan"}],"active_modpack_id":""})",
         "unknown variant `Vulcan`, expected one of `sodium`, `vulcan`, `custom` at line 1 column 49"},
        {R"({"modpacks":[{"id":"a","name":"A","base":null}],"active_modpack_id":""})",
         "expected value at line 1 column 42"},
        {R"({"modpacks":[{"id":"a","name":"A","base":"custom","mods":null}],"active_modpack_id":""})",
         "invalid type: null, expected a sequence at line 1 column 61"},
        {R"({"modpacks":[{"id":"a","name":"A","base":"custom","dependency_overrides":[]}],"active_modpack_id":""})",
         "invalid type: sequence, expected a map at line 1 column 73"},
        {R"({"modpacks":[{"name":"A"}],"active_modpack_id":""})", "missing field `id` at line 1 column 25"},
        {R"({"modpacks":[],"active_modpack_id":""} x)", "trailing characters at line 1 column 40"},
    };
    for (const auto& c : cases) {
        auto r = parse_mods_store_json(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
    EXPECT_EQ(json::from_value<Modpack>(*json::parse(R"(["a","A"])")).error(),
              "invalid length 2, expected struct Modpack with 6 elements");
    EXPECT_EQ(json::from_value<Modpack>(*json::parse(R"({"id":"a","name":"A","base":{}})")).error(),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(json::from_value<Modpack>(*json::parse(R"({"id":"a","name":"A","base":{"vulcan":true}})")).error(),
              "invalid type: boolean `true`, expected unit");
    EXPECT_EQ(json::from_value<ModEntry>(*json::parse(R"({"slug":"a","title":"A","enabled":null})")).error(),
              "invalid type: null, expected a boolean");
}

TEST(ModsRecords, SharedPayloadAndFileSpecs) {
    auto shared = json::from_value<SharedModpackPayload>(
        *json::parse(R"({"base":"sodium","performance_enabled":true,"mods":[],"dependency_overrides":[1,2]})"));
    ASSERT_TRUE(shared) << shared.error();
    EXPECT_TRUE(shared->dependency_overrides.empty());
    EXPECT_EQ(json::from_value<SharedModpackPayload>(
                  *json::parse(R"({"base":"sodium","performance_enabled":true,"mods":[],"dependency_overrides":null})"))
                  .error(),
              "invalid type: null, expected a map or empty array");
    EXPECT_EQ(json::from_value<SharedModpackPayload>(*json::parse(R"({"base":"sodium","mods":[]})")).error(),
              "missing field `performance_enabled`");

    auto specs = json::from_value<std::vector<ModFileSpec>>(*json::parse(
        R"([{"url":"u","filename":"a.jar","slug":"x","sha1":null,"sha512":"ff"},["b.jar","v","aa"]])"));
    ASSERT_TRUE(specs) << specs.error();
    EXPECT_EQ((*specs)[0], (ModFileSpec{"a.jar", "u", std::nullopt, "ff"}));
    EXPECT_EQ((*specs)[1], (ModFileSpec{"b.jar", "v", "aa", std::nullopt}));
    EXPECT_EQ(json::from_value<std::vector<ModFileSpec>>(*json::parse(R"([{"filename":"a","url":"u"},"x"])")).error(),
              "invalid type: string \"x\", expected struct ModFileSpec");
    EXPECT_EQ(json::from_value<std::vector<ModFileSpec>>(*json::parse(R"([{}])")).error(), "missing field `filename`");
    EXPECT_EQ(json::from_value<std::vector<ModFileSpec>>(*json::parse(R"([["a"]])")).error(),
              "invalid length 1, expected struct ModFileSpec with 3 elements");
    EXPECT_EQ(json::from_value<std::vector<ModFileSpec>>(*json::parse(R"({})")).error(),
              "invalid type: map, expected a sequence");
    EXPECT_EQ(serialize_mod_install_result({}), R"({"installed":[],"cached":[],"removed":[],"failed":[]})");
}

TEST(ModsRecords, Blacklist) {
    auto bl = parse_mod_blacklist_json(R"({"minecraft_version":"1.21","x":{},"incompatible_pairs":[
        {"mod_a":"a","version_a":"1","mod_b":"b","version_b":"2","action":" force_upgrade_a "},
        ["c","1","d","2","FORCE_DOWNGRADE_B","3"]]})");
    ASSERT_TRUE(bl) << bl.error();
    EXPECT_EQ(mod_blacklist_to_json(*bl),
              R"({"minecraft_version":"1.21","incompatible_pairs":[{"mod_a":"a","version_a":"1","mod_b":"b",)"
              R"("version_b":"2","action":" force_upgrade_a ","target_version":null},{"mod_a":"c","version_a":"1",)"
              R"("mod_b":"d","version_b":"2","action":"FORCE_DOWNGRADE_B","target_version":"3"}]})");
    EXPECT_EQ(mod_blacklist_to_json(std::nullopt), "null");
    EXPECT_EQ(mod_blacklist_to_json(*parse_mod_blacklist_json(R"(["1.20"])")),
              R"({"minecraft_version":"1.20","incompatible_pairs":[]})");
    EXPECT_EQ(parse_mod_blacklist_json("[]").error(),
              "invalid length 0, expected struct ModBlacklist with 2 elements at line 1 column 2");
    EXPECT_EQ(parse_mod_blacklist_json(R"({"minecraft_version":"1","incompatible_pairs":[["a","1","b","2"]]})").error(),
              "invalid length 4, expected struct IncompatiblePair with 6 elements at line 1 column 64");
    EXPECT_FALSE(parse_mod_blacklist_json(R"({"minecraft_version":"1","incompatible_pairs":null})"));
}

}  // namespace
}  // namespace qv
