/*
 * Exercises the mods store through its JSON file under a per-test home. Store tests load or change
 * the data and then compare the returned value, the error text or the bytes on disk. The first
 * load creates the file, so tests that change packs by id load once beforehand. The remaining
 * tests cover the names derived from packs and versions, and the folder lookup for local mods.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kit/temp_home.h"
#include "mods/mods_store.h"
#include "platform/store_file.h"

namespace qv {
namespace {

using ModsStoreTest = test::HomeTest;

TEST_F(ModsStoreTest, FirstLoadWritesTheDefaultStore) {
    EXPECT_FALSE(path_exists(mods_store_path()));
    auto store = load_mods_store();
    ASSERT_TRUE(store) << store.error();
    ASSERT_EQ(store->modpacks.size(), 3u);
    EXPECT_EQ(store->modpacks[0].id, "default-sodium");
    EXPECT_EQ(store->modpacks[0].mods.size(), 2u);
    EXPECT_TRUE(store->modpacks[1].performance_enabled);
    EXPECT_EQ(store->modpacks[1].mods[0].slug, "vulkanmod");
    EXPECT_EQ(store->modpacks[2].base, ModpackBase::Custom);
    EXPECT_EQ(store->active_modpack_id, "default-vulcan");
    auto text = read_file(mods_store_path());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->back(), '}');  // pretty, no final line break
    // Reading the written text back must give an equal store, so a field dropped or altered by the
    // writer shows up here.
    EXPECT_EQ(parse_mods_store_json(*text).value(), *store);
}

TEST_F(ModsStoreTest, UnreadableFileFailsEveryChangeAndStays) {
    ASSERT_TRUE(create_dirs(mods_store_path().parent_path()));
    // Valid JSON that lacks a required field. The text is 16 characters long, so the reader
    // reports its closing brace as column 16.
    const std::string broken = R"({"modpacks": []})";
    ASSERT_TRUE(write_file_atomic(mods_store_path(), broken));
    const auto load = load_mods_store();  // keeps the copy the error names
    EXPECT_EQ(load.error(), unreadable_store_error(mods_store_path(), "missing field `active_modpack_id` at line 1 column 16"));
    EXPECT_EQ(mods_store_reader_error(), "missing field `active_modpack_id` at line 1 column 16");
    // The callback itself succeeds, so the failure has to come from reading the file. The bytes
    // must then be unchanged, not replaced by a default store.
    auto r = update_mods_store([](ModsStore&) -> std::expected<void, std::string> { return {}; });
    EXPECT_FALSE(r);
    EXPECT_EQ(*read_file(mods_store_path()), broken);

    // Both fields are present here, but the byte 0xff can't occur in UTF-8 text.
    ASSERT_TRUE(write_file_atomic(mods_store_path(), "{\"modpacks\":[],\"active_modpack_id\":\"\xff\"}"));
    EXPECT_FALSE(load_mods_store());

    // An empty list loads as it is, whatever the active id names.
    ASSERT_TRUE(write_file_atomic(mods_store_path(), R"({"modpacks": [], "active_modpack_id": "gone"})"));
    EXPECT_EQ(load_mods_store().value(), (ModsStore{{}, "gone"}));
}

TEST_F(ModsStoreTest, ConcurrentChangesAreNotLost) {
    // Creates the default packs before the threads start, because the callback dereferences the
    // result of find_modpack.
    ASSERT_TRUE(load_mods_store());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i)
                ASSERT_TRUE(update_mods_store([&](ModsStore& s) -> std::expected<void, std::string> {
                    // Thread 3 writes keys 300 to 309, so no two threads share a key and 4 times
                    // 10 changes must leave 40 entries. An update based on an outdated read would
                    // leave fewer.
                    find_modpack(s, "default-custom")->dependency_overrides[std::to_string(t * 100 + i)] = "v";
                    return {};
                }));
        });
    for (auto& th : threads) th.join();
    auto store = load_mods_store();
    EXPECT_EQ(find_modpack(*store, "default-custom")->dependency_overrides.size(), 40u);
}

TEST(ModsNames, SlugifyAndFolderNames) {
    const std::vector<std::pair<std::string, std::string>> slugs{
        {"My Pack!", "my-pack"},     {"Sodium 2", "sodium-2"},       {"Größe 2", "gr-e-2"},
        {"!!!", ""},                 {"", ""},                       {"  --Mod  Pack--  ", "mod-pack"},
        {"ABC_123", "abc-123"},
    };
    // A run of other characters becomes one hyphen and hyphens at the ends are dropped: the four
    // UTF-8 bytes of "öß" give the single hyphen in "gr-e-2".
    for (const auto& [in, out] : slugs) EXPECT_EQ(slugify(in), out) << in;

    Modpack vulcan{"id", "Vulcan 2", ModpackBase::Vulcan, true, {}, {}};
    Modpack sodium{"id", "Sodium", ModpackBase::Sodium, false, {}, {}};
    Modpack blank{"id", "!!", ModpackBase::Custom, false, {}, {}};
    EXPECT_EQ(modpack_folder_name(sodium, "1.20.1"), "sodium-1-20-1");
    EXPECT_EQ(modpack_folder_name(vulcan, "24w14a"), "vulcan-2-performance-24w14a");
    EXPECT_EQ(modpack_folder_name(blank, "1.20.1"), "-1-20-1");
    // Version characters are replaced one by one, not merged: "../" gives three hyphens after the
    // joining one, hence four in a row.
    EXPECT_EQ(modpack_folder_name(sodium, "../x\\y/z"), "sodium----x-y-z");
}

TEST_F(ModsStoreTest, LocalModsDirRefusesIdsThatAreNotOneName) {
    auto dir = local_mods_dir("custom-a-1");
    ASSERT_TRUE(dir);
    EXPECT_TRUE(path_exists(*dir));
    // The explicit length keeps the embedded null character in the view; without it the name would
    // end after "a".
    for (std::string_view bad : std::vector<std::string_view>{"", ".", "..", "a/b", "..\\x", std::string_view("a\0b", 3)})
        EXPECT_EQ(local_mods_dir(bad).error(), "Modpack not found") << bad;
}

}  // namespace
}  // namespace qv
