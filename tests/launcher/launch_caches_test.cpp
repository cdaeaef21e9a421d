#include "launcher/launch_caches.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "kit/recording_shell.h"
#include "kit/temp_home.h"
#include "launcher/legacy_migration.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "settings/instances.h"
#include "settings/settings_store.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class LaunchCachesTest : public test::HomeTest {
protected:
    fs::path app() const { return paths::app_data_dir(); }
    void touch(const fs::path& file) {
        ASSERT_TRUE(create_dirs(file.parent_path()));
        ASSERT_TRUE(write_file_atomic(file, "x"));
    }
    CommandReply call(const std::string& name, json::Value args) {
        AppContext ctx{shell};
        CommandReply out;
        EXPECT_TRUE(invoke_handler(ctx, CommandCall{name, std::move(args)}, [&](CommandReply r) { out = r; }));
        return out;
    }
    test::RecordingShell shell;
};

TEST_F(LaunchCachesTest, ClearsEveryCacheInOrderAndOnlyWhatExisted) {
    const fs::path game = active_game_dir();
    touch(game / "quorvane-mods" / "a.jar");
    touch(app() / "mods");  // a file, not a folder
    touch(game / ".fabric" / "x");
    touch(app() / "natives" / "1.21" / "liblwjgl.so");
    touch(app() / "natives" / "1.20" / "liblwjgl.so");
    touch(app() / "natives" / "stray-file");
    touch(app() / "versions" / "1.21" / "1.21.json");
    touch(app() / "libraries" / "a.jar");
    touch(app() / "runtime" / "java-21" / "bin" / "java");

    auto r = call("clear_launch_caches", json::Value{{"versionId", "1.21"}});
    ASSERT_TRUE(r) << r.error();
    auto cleared = json::parse(*r);
    auto labels = (*cleared)["cleared"].get<std::vector<std::string>>();
    std::vector<std::string> natives(labels.begin() + 3, labels.begin() + 5);
    std::sort(natives.begin(), natives.end());
    EXPECT_EQ(labels.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + 3),
              (std::vector<std::string>{"Mod installation cache (quorvane-mods)", "Legacy mods folder",
                                        "Fabric game cache"}));
    EXPECT_EQ(natives, (std::vector<std::string>{"Natives cache (1.20)", "Natives cache (1.21)"}));
    EXPECT_EQ(std::vector<std::string>(labels.begin() + 5, labels.end()),
              (std::vector<std::string>{"Version cache (1.21)", "Downloaded libraries (Minecraft + Fabric)",
                                        "Java runtime cache"}));
    EXPECT_TRUE(fs::is_directory(game / "quorvane-mods"));
    EXPECT_TRUE(fs::is_empty(game / "quorvane-mods"));
    EXPECT_TRUE(fs::exists(app() / "natives" / "stray-file"));
    EXPECT_EQ(shell.count("launch-caches:cleared"), 1u);

    // Run again: only the recreated mods folder is listed.
    EXPECT_EQ(*call("clear_launch_caches", json::Value{{"versionId", "1.21"}}),
              R"j({"cleared":["Mod installation cache (quorvane-mods)"]})j");
}

TEST_F(LaunchCachesTest, VersionChoiceAndUnsafeVersionTexts) {
    EXPECT_EQ(call("clear_launch_caches", json::Value::object()).error(), "No Minecraft version selected.");
    EXPECT_EQ(call("clear_launch_caches", json::Value{{"versionId", "   "}}).error(), "No Minecraft version selected.");
    EXPECT_EQ(shell.count("launch-caches:cleared"), 0u);

    Settings s = load_settings();
    s.selected_version = "1.20.1";
    ASSERT_TRUE(save_settings(s));
    touch(app() / "versions" / "1.20.1" / "1.20.1.json");
    touch(app() / "outside" / "keep");
    ASSERT_TRUE(call("clear_launch_caches", json::Value{{"versionId", nullptr}}));
    EXPECT_FALSE(fs::exists(app() / "versions" / "1.20.1"));

    ASSERT_TRUE(call("clear_launch_caches", json::Value{{"versionId", "../outside"}}));
    EXPECT_TRUE(fs::exists(app() / "outside" / "keep"));

    EXPECT_EQ(call("clear_natives_cache", json::Value{{"versionId", ".."}}).error(),
              "No natives cache found for version '..' at " + (app() / "natives" / "..").string());
    EXPECT_TRUE(fs::exists(app() / "outside" / "keep"));
    EXPECT_EQ(call("clear_natives_cache", json::Value{{"versionId", " "}}).error(), "No Minecraft version selected.");
    EXPECT_EQ(call("clear_natives_cache", json::Value::object()).error(),
              "command clear_natives_cache missing required key versionId");
    touch(app() / "natives" / "1.21" / "a.so");
    EXPECT_EQ(*call("clear_natives_cache", json::Value{{"versionId", " 1.21 "}}), "null");
    EXPECT_FALSE(fs::exists(app() / "natives" / "1.21"));
}

TEST_F(LaunchCachesTest, SmallCommands) {
    EXPECT_EQ(*call("get_minecraft_running", json::Value::object()), "false");
    EXPECT_EQ(*call("kill_minecraft", json::Value::object()), "null");
    EXPECT_EQ(*call("clear_runtime_launch_logs", json::Value::object()), "null");
    EXPECT_EQ(*call("get_runtime_launch_logs", json::Value::object()), "[]");
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(LaunchCachesTest, LegacyGameFolderIsCarriedOverOnce) {
    const fs::path old_dir = app() / "minecraft";
    const fs::path game = home().root() / "game";
    touch(old_dir / "options.txt");
    touch(old_dir / "servers.dat");
    touch(old_dir / "saves" / "World A" / "region" / "r.0.0.mca");
    touch(old_dir / "saves" / "Shared" / "level.dat");
    touch(game / "saves" / "Shared" / "mine.dat");
    ASSERT_TRUE(write_file_atomic(game / "servers.dat", "newer in the game folder"));
    fs::last_write_time(old_dir / "servers.dat", fs::last_write_time(game / "servers.dat") - std::chrono::hours(1));
    ASSERT_TRUE(write_file_atomic(game / "options.txt", "older"));
    fs::last_write_time(game / "options.txt", fs::last_write_time(old_dir / "options.txt") - std::chrono::hours(1));

    migrate_legacy_isolated_instance(game);
    EXPECT_EQ(*read_file(game / "options.txt"), "x");
    EXPECT_EQ(*read_file(game / "servers.dat"), "newer in the game folder");
    EXPECT_TRUE(fs::exists(game / "saves" / "World A" / "region" / "r.0.0.mca"));
    EXPECT_FALSE(fs::exists(game / "saves" / "Shared" / "level.dat"));
    EXPECT_EQ(*read_file(app() / ".migrated-isolated-minecraft"), "ok");

    touch(old_dir / "keybinds.txt");
    migrate_legacy_isolated_instance(game);
    EXPECT_FALSE(fs::exists(game / "keybinds.txt"));
}

TEST_F(LaunchCachesTest, NoLegacyFolderWritesNoMarker) {
    migrate_legacy_isolated_instance(home().root() / "game");
    EXPECT_FALSE(fs::exists(app() / ".migrated-isolated-minecraft"));
}

}  // namespace
}  // namespace qv
