/*
 * Runs the game directory list through its whole life in a temporary home: defaults, loading,
 * adding, renaming, activating and removing. Tests either write the store file by hand or go
 * through the calls, then compare the returned list, the file on disk and the events the recording
 * shell received. Loading has effects of its own: it saves a default list when there is no file
 * and migrates old data folders inside the listed directories.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kit/recording_shell.h"
#include "kit/temp_home.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "settings/instances.h"

namespace fs = std::filesystem;

namespace {

class Instances : public qv::test::HomeTest {
protected:
    // Declared before app, which is built from it; members are constructed in this order.
    qv::test::RecordingShell shell;
    qv::AppContext app{shell};

    void write_instances(std::string_view text) {
        fs::create_directories(qv::instances_path().parent_path());
        std::ofstream(qv::instances_path()) << text;
    }
    // The file must exist: the optional is dereferenced unchecked.
    std::string file_text() { return *qv::read_file(qv::instances_path()); }
};

TEST_F(Instances, MissingFileGivesDefaultListAndSavesIt) {
    auto r = qv::get_game_instances();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->active_id, "default");
    ASSERT_EQ(r->instances.size(), 1u);
    EXPECT_EQ(r->instances[0].name, ".minecraft");
    EXPECT_EQ(r->instances[0].path, (home().home() / ".minecraft").string());
    EXPECT_EQ(file_text(), "{\n  \"active_id\": \"default\",\n  \"instances\": [\n    {\n      \"id\": \"default\",\n"
                           "      \"name\": \".minecraft\",\n      \"path\": \"" +
                               (home().home() / ".minecraft").string() + "\"\n    }\n  ]\n}");
}

TEST_F(Instances, MalformedFileGivesDefaultsAndStaysUntilTheNextSave) {
    // One text lacks the list, one has trailing characters, and one has an entry with two of its
    // three values. Unlike a missing file, a malformed one is not replaced by the defaults on
    // loading.
    for (std::string_view bad : {R"({"active_id":"default"})", R"({"active_id":"a","instances":[]} x)",
                                 R"({"active_id":"a","instances":[["a","b"]]})"}) {
        write_instances(bad);
        EXPECT_EQ(qv::load_instances(), qv::default_instances()) << bad;
        EXPECT_EQ(file_text(), bad);
    }
}

TEST_F(Instances, ActiveDirectoryFallsBackToFirstEntryThenDefault) {
    // An entry may be an array in the order id, name, path or an object with those keys, and one
    // list may mix both.
    write_instances(R"({"active_id":"gone","instances":[["a","A","/games/a"],{"id":"b","name":"B","path":"/games/b"}]})");
    EXPECT_EQ(qv::active_game_dir(), fs::path("/games/a"));
    // The fallback is worked out when the directory is asked for; the unknown id itself is
    // reported as stored.
    EXPECT_EQ(qv::get_game_instances()->active_id, "gone");
    write_instances(R"({"active_id":"b","instances":[["a","A","/games/a"],["b","B","/games/b"]]})");
    EXPECT_EQ(qv::active_game_dir(), fs::path("/games/b"));
    write_instances(R"({"active_id":"default","instances":[]})");
    EXPECT_EQ(qv::active_game_dir(), qv::paths::default_minecraft_dir());
    // With an empty list the minimum-of-one rule answers before the unknown id does.
    EXPECT_EQ(qv::remove_game_instance(app, "x").error(), "At least one game directory must remain.");
    EXPECT_EQ(qv::set_active_game_instance(app, "x").error(), "Game directory not found.");
}

TEST_F(Instances, AddRenameActivateRemove) {
    EXPECT_EQ(qv::add_game_instance("   ", "/x").error(), "Name cannot be empty.");
    // A drive letter without a separator is still relative, and the path is judged after trimming,
    // so leading spaces do not help.
    for (const char* rel : {"games/mc", "C:games", "", "  ./x"})
        EXPECT_EQ(qv::add_game_instance("Mods", rel).error(), "Please choose an absolute folder path.") << rel;

    fs::path dir = home().root() / "new games" / "mc";
    // Neither parent folder exists yet: adding creates the whole path and the two subfolders
    // checked below.
    auto added = qv::add_game_instance("  Modded  ", "  " + dir.string() + " ");
    ASSERT_TRUE(added) << added.error();
    ASSERT_EQ(added->instances.size(), 2u);
    // Refers into added, which must stay alive and unchanged while inst is used below.
    const auto& inst = added->instances[1];
    EXPECT_TRUE(inst.id.starts_with("inst-"));
    EXPECT_EQ(inst.name, "Modded");
    EXPECT_EQ(inst.path, dir.string());
    EXPECT_TRUE(fs::is_directory(dir / "kevo"));
    EXPECT_TRUE(fs::is_directory(dir / "quorvane-mods"));
    EXPECT_EQ(added->active_id, "default");
    // Adding leaves the active directory alone, so no change event is sent.
    EXPECT_EQ(shell.count("game-instance:changed"), 0u);

    EXPECT_EQ(qv::rename_game_instance("default", "Vanilla")->instances[0].name, "Vanilla");
    EXPECT_EQ(qv::rename_game_instance("nope", "x").error(), "Game directory not found.");

    auto active = qv::set_active_game_instance(app, inst.id);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->active_id, inst.id);
    EXPECT_EQ(qv::active_game_dir(), dir);
    ASSERT_EQ(shell.count("game-instance:changed"), 1u);
    EXPECT_EQ(shell.events_named("game-instance:changed")[0].payload_json, "null");

    EXPECT_EQ(qv::remove_game_instance(app, "default").error(),
              "The default .minecraft directory cannot be removed.");
    // The removed entry is the active one, so the default takes over and a second event follows
    // the one from activating.
    auto removed = qv::remove_game_instance(app, inst.id);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->active_id, "default");
    EXPECT_EQ(removed->instances.size(), 1u);
    EXPECT_EQ(shell.count("game-instance:changed"), 2u);
    EXPECT_TRUE(fs::is_directory(dir / "kevo"));  // the folder stays on disk
}

TEST_F(Instances, RemovingTheActiveEntryWithoutDefaultActivatesTheFirst) {
    // No entry has the id "default" here, so the choice falls to the first one left, "a", not to
    // the neighbour "c".
    write_instances(R"({"active_id":"b","instances":[["a","A","/g/a"],["b","B","/g/b"],["c","C","/g/c"]]})");
    auto r = qv::remove_game_instance(app, "b");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->active_id, "a");
    EXPECT_EQ(shell.count("game-instance:changed"), 1u);
}

TEST_F(Instances, LoadingMigratesEachListedDirectory) {
    fs::path dir = home().root() / "g";
    fs::create_directories(dir / "quorvane");
    std::ofstream(dir / "quorvane" / "settings.json") << "{}";
    // The directory comes from the list, so the migration has to run after the file is parsed.
    write_instances(R"({"active_id":"a","instances":[["a","A",")" + dir.string() + R"("]]})");
    qv::load_instances();
    EXPECT_FALSE(fs::exists(dir / "quorvane"));
    EXPECT_TRUE(fs::exists(dir / "kevo" / "settings.json"));
}

}  // namespace
