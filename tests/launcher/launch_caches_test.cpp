/*
 * Runs the launcher's cache commands through the command dispatcher and calls the legacy game
 * folder migration directly, checking both by the files left on disk. The cache tests lay out
 * files below the data folder and the active game folder, send a command, then compare its JSON
 * reply, the surviving files and the events the shell recorded. The migration tests build an old
 * "minecraft" folder beside a newer game folder and look at which side wins. A marker file in the
 * data folder ties successive migration runs together: once it says "ok", a later run copies
 * nothing.
 */
#include "launcher/launch_caches.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "kit/child_process.h"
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
    // Asked anew on each call rather than stored, so the path follows the home the fixture has set
    // up.
    fs::path app() const { return paths::app_data_dir(); }
    // Writes the one-byte text "x", which later checks use to tell a touched file from one with
    // its own text. A failed ASSERT here leaves only this helper; the test itself goes on.
    void touch(const fs::path& file) {
        ASSERT_TRUE(create_dirs(file.parent_path()));
        ASSERT_TRUE(write_file_atomic(file, "x"));
    }
    // The reply is read as soon as invoke_handler returns, so this suits only commands that answer
    // before then. A command that answers later from another thread would write into a local that
    // is gone; use a promise for such a command.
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
    // A plain file of that name must be cleared and listed under the same label as a folder.
    touch(app() / "mods");  // a file, not a folder
    touch(game / ".fabric" / "x");
    touch(app() / "natives" / "1.21" / "liblwjgl.so");
    touch(app() / "natives" / "1.20" / "liblwjgl.so");
    // Only folders below natives count as version caches, so this file must survive and add no
    // label.
    touch(app() / "natives" / "stray-file");
    touch(app() / "versions" / "1.21" / "1.21.json");
    touch(app() / "libraries" / "a.jar");
    touch(app() / "runtime" / "java-21" / "bin" / "java");

    auto r = call("clear_launch_caches", json::Value{{"versionId", "1.21"}});
    ASSERT_TRUE(r) << r.error();
    auto cleared = json::parse(*r);
    auto labels = (*cleared)["cleared"].get<std::vector<std::string>>();
    // The reply holds 3 fixed labels, then 2 natives, then 3 more, 8 in all. The natives at
    // indexes 3 and 4 are sorted first because a directory listing has no promised order.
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
    // The mods folder is emptied but must exist afterwards, which is why the second run below
    // still lists it.
    EXPECT_TRUE(fs::is_directory(game / "quorvane-mods"));
    EXPECT_TRUE(fs::is_empty(game / "quorvane-mods"));
    EXPECT_TRUE(fs::exists(app() / "natives" / "stray-file"));
    EXPECT_EQ(shell.count("launch-caches:cleared"), 1u);

    // Run again: only the recreated mods folder is listed.
    EXPECT_EQ(*call("clear_launch_caches", json::Value{{"versionId", "1.21"}}),
              R"j({"cleared":["Mod installation cache (quorvane-mods)"]})j");
}

TEST_F(LaunchCachesTest, VersionChoiceAndUnsafeVersionTexts) {
    // No version is stored yet, so a missing key and a blank text both end in the same error, and
    // no cleared event is sent.
    EXPECT_EQ(call("clear_launch_caches", json::Value::object()).error(), "No Minecraft version selected.");
    EXPECT_EQ(call("clear_launch_caches", json::Value{{"versionId", "   "}}).error(), "No Minecraft version selected.");
    EXPECT_EQ(shell.count("launch-caches:cleared"), 0u);

    Settings s = load_settings();
    s.selected_version = "1.20.1";
    ASSERT_TRUE(save_settings(s));
    touch(app() / "versions" / "1.20.1" / "1.20.1.json");
    touch(app() / "outside" / "keep");
    // A null version falls back on the stored selection, here 1.20.1.
    ASSERT_TRUE(call("clear_launch_caches", json::Value{{"versionId", nullptr}}));
    EXPECT_FALSE(fs::exists(app() / "versions" / "1.20.1"));

    // Joined to the versions folder this text would lead to app()/outside. The command still
    // succeeds, but the file there must stay.
    ASSERT_TRUE(call("clear_launch_caches", json::Value{{"versionId", "../outside"}}));
    EXPECT_TRUE(fs::exists(app() / "outside" / "keep"));

    // Here ".." would name the data folder itself. This command reports an error instead of
    // skipping the version, and quotes the path as joined, not normalised.
    EXPECT_EQ(call("clear_natives_cache", json::Value{{"versionId", ".."}}).error(),
              "No natives cache found for version '..' at " + (app() / "natives" / "..").string());
    EXPECT_TRUE(fs::exists(app() / "outside" / "keep"));
    EXPECT_EQ(call("clear_natives_cache", json::Value{{"versionId", " "}}).error(), "No Minecraft version selected.");
    // Unlike clear_launch_caches, this command requires the key and has no fallback to the
    // selected version.
    EXPECT_EQ(call("clear_natives_cache", json::Value::object()).error(),
              "command clear_natives_cache missing required key versionId");
    touch(app() / "natives" / "1.21" / "a.so");
    // Blanks around the version are trimmed, so " 1.21 " clears natives/1.21.
    EXPECT_EQ(*call("clear_natives_cache", json::Value{{"versionId", " 1.21 "}}), "null");
    EXPECT_FALSE(fs::exists(app() / "natives" / "1.21"));
}

// With no game started, each command still succeeds, and none sends an event.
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
    // Both files were written moments apart, so the times are set a full hour apart to make the
    // newer side certain. Here the game folder's file is newer and is kept; for options.txt below
    // it is older and gets replaced.
    fs::last_write_time(old_dir / "servers.dat", fs::last_write_time(game / "servers.dat") - std::chrono::hours(1));
    ASSERT_TRUE(write_file_atomic(game / "options.txt", "older"));
    fs::last_write_time(game / "options.txt", fs::last_write_time(old_dir / "options.txt") - std::chrono::hours(1));

    migrate_legacy_isolated_instance(game);
    EXPECT_EQ(*read_file(game / "options.txt"), "x");
    EXPECT_EQ(*read_file(game / "servers.dat"), "newer in the game folder");
    EXPECT_TRUE(fs::exists(game / "saves" / "World A" / "region" / "r.0.0.mca"));
    // Worlds are taken whole or not at all: "Shared" already exists in the game folder, so nothing
    // from the old one is mixed into it.
    EXPECT_FALSE(fs::exists(game / "saves" / "Shared" / "level.dat"));
    EXPECT_EQ(*read_file(app() / ".migrated-isolated-minecraft"), "ok");

    // A file added after the marker was written must not be carried over.
    touch(old_dir / "keybinds.txt");
    migrate_legacy_isolated_instance(game);
    EXPECT_FALSE(fs::exists(game / "keybinds.txt"));
}

// A world whose copy fails part-way (a file the launcher's user may not read)
// leaves no world in the game folder, not even a half one, and no marker: the
// next launch copies it whole. A copy left over from a run that died is
// cleared first.
TEST_F(LaunchCachesTest, AWorldThatFailsToCopyIsLeftOutAndCopiedWholeNextTime) {
    const fs::path old_dir = app() / "minecraft";
    const fs::path game = home().root() / "game";
    const fs::path big = old_dir / "saves" / "Big World";
    const std::vector<std::string> big_files = {"level.dat", "session.lock", "region/r.0.0.mca", "region/r.0.1.mca",
                                                "region/r.1.0.mca", "data/raids.dat", "playerdata/p.dat"};
    for (const auto& f : big_files) {
        ASSERT_TRUE(create_dirs((big / f).parent_path()));
        // Each file holds its own path as text, so the last check can tell a whole and correct
        // copy from a mixed-up one.
        ASSERT_TRUE(write_file_atomic(big / f, "bytes of " + f)) << f;
    }
    touch(old_dir / "saves" / "Small World" / "level.dat");
    touch(game / "saves" / ".Big World.migrating" / "level.dat");  // from a run that died mid-copy
    touch(game / "saves" / "Mine" / "level.dat");

    // The launcher runs as a user who may not read one region file: root may
    // read anything, so the migration runs in a child as "nobody" then.
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        // The child must be able to write everywhere below the home once it has dropped root. The
        // iterator does not yield the root folder itself, hence the separate chown after the loop.
        for (const auto& e : fs::recursive_directory_iterator(home().root()))
            ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
        ASSERT_EQ(::chown(home().root().c_str(), 65534, 65534), 0);
        // The file goes back to root, since its owner could change the mode again; with mode 0 the
        // child then cannot open it.
        ASSERT_EQ(::chown((big / "region/r.0.1.mca").c_str(), 0, 0), 0);
    }
    ::chmod((big / "region/r.0.1.mca").c_str(), 0);
    // Dropping all three ids cannot be undone, so it happens in a child. The test process keeps
    // its rights for the chmod between the two runs.
    auto migrate_as_launcher_user = [&] {
        return test::output_of_child([&] {
            // The group goes first: once the user id is dropped, the process may no longer change
            // its group.
            if (as_root && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
                ::_exit(2);
            migrate_legacy_isolated_instance(game);
            return std::string("ran");
        });
    };

    ASSERT_EQ(migrate_as_launcher_user(), "ran");
    std::vector<std::string> saves;
    for (const auto& e : fs::directory_iterator(game / "saves")) saves.push_back(e.path().filename());
    std::sort(saves.begin(), saves.end());
    // The listing includes hidden names, so this also shows that the leftover ".Big
    // World.migrating" is gone. One failing world does not stop "Small World" from being copied.
    EXPECT_EQ(saves, (std::vector<std::string>{"Mine", "Small World"}));
    EXPECT_TRUE(fs::exists(game / "saves" / "Small World" / "level.dat"));
    EXPECT_FALSE(fs::exists(app() / ".migrated-isolated-minecraft"));

    ::chmod((big / "region/r.0.1.mca").c_str(), 0644);
    // Mode 0644 lets the child read the file although root may still own it, so this run can
    // finish the world and write the marker.
    ASSERT_EQ(migrate_as_launcher_user(), "ran");
    for (const auto& f : big_files) {
        auto text = read_file(game / "saves" / "Big World" / f);
        ASSERT_TRUE(text) << f;
        EXPECT_EQ(*text, "bytes of " + f);
    }
    EXPECT_EQ(*read_file(game / "saves" / "Mine" / "level.dat"), "x");
    EXPECT_FALSE(fs::exists(game / "saves" / ".Big World.migrating"));
    EXPECT_EQ(*read_file(app() / ".migrated-isolated-minecraft"), "ok");
}

// A missing marker therefore does not by itself mean that a copy failed.
TEST_F(LaunchCachesTest, NoLegacyFolderWritesNoMarker) {
    migrate_legacy_isolated_instance(home().root() / "game");
    EXPECT_FALSE(fs::exists(app() / ".migrated-isolated-minecraft"));
}

}  // namespace
}  // namespace qv
