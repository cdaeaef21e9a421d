// Repair batches and their undo: each step applied in a temporary home and
// undone leaves the stored files byte for byte as they were.
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "crash_fix/crash_fix_executor.h"
#include "crash_fix/undo_history.h"
#include "kit/recording_shell.h"
#include "kit/run_command.h"
#include "kit/temp_home.h"
#include "launcher/java_fixture.h"
#include "mods/modpacks.h"
#include "mods/mods_store.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "settings/instances.h"
#include "settings/ram_info.h"
#include "settings/settings_store.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class CrashFixUndo : public test::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        Settings s = load_settings();
        s.ram_gb = 3;
        s.java_major_version = 17;
        s.version_jvm_args["1.20.1"] = "-Xss2m";
        ASSERT_TRUE(save_settings(s));
        ASSERT_TRUE(load_mods_store());  // the built-in modpacks, "default-vulcan" active
        ModEntry pinned = new_mod_entry("lithium", "Lithium");
        pinned.version_id = "v1";
        pinned.enabled = false;
        ASSERT_TRUE(add_mod_to_modpack("default-vulcan", pinned));
        ASSERT_TRUE(add_mod_to_modpack("default-vulcan", new_mod_entry("sodium", "Sodium")));
        ASSERT_TRUE(set_dependency_override("default-vulcan", "fabric-api", "abc"));
        auto added = add_game_instance("Second", (home().root() / "second").string());
        ASSERT_TRUE(added);
        second_id = added->instances.back().id;
    }

    // The stored files a batch may change, as bytes.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const fs::path& p : {kevo_data_dir() / "settings.json", mods_store_path(), instances_path()})
            out[p.string()] = read_file(p).value_or("<missing>");
        return out;
    }

    CommandReply run(std::string name, std::string_view args) { return test::run_command(app, std::move(name), args); }

    std::expected<CrashFixResult, std::string> execute(std::vector<CrashFixCommand> steps) {
        return execute_crash_fix_commands(app, steps);
    }

    test::RecordingShell shell;
    AppContext app{shell};
    std::string second_id;
};

TEST_F(CrashFixUndo, EveryStepUndoesByteForByte) {
    const auto java = test::make_fake_java(home().root() / "jdk", "21.0.2").string();
    ASSERT_TRUE(create_dirs(paths::app_data_dir() / "versions" / "1.20.1"));  // something to clear
    const std::vector<CrashFixCommand> steps{
        fix::SetRamGb{6},
        fix::IncreaseRamGb{1},
        fix::SetJavaMajor{21},
        fix::SetJavaMajor{},
        fix::SetJavaExecutable{java},
        fix::SetJvmArgs{"1.21", "-Xss4m -XX:+UseG1GC"},
        fix::ClearJvmArgs{"1.20.1"},
        fix::SetSelectedVersion{"1.20.1"},  // none before: the undo must clear it again
        fix::DisableMod{"sodium"},
        fix::EnableMod{"lithium"},
        fix::AddMod{"iris", "Iris", true, "v9"},
        fix::RemoveMod{"lithium"},
        fix::SetModVersion{"lithium", std::nullopt},
        fix::SetModpackPerformance{false},
        fix::SetActiveModpack{"default-sodium"},
        fix::ClearDependencyOverride{"fabric-api"},
        fix::SetDependencyOverride{"fabric-api", "xyz"},
        fix::ClearLaunchCaches{"1.20.1"},
        fix::SetActiveGameInstance{second_id},
    };
    for (const auto& step : steps) {
        const std::string name = serialize_crash_fix_command(step);
        const auto before = files();
        auto result = execute({step});
        ASSERT_TRUE(result) << name << ": " << result.error();
        ASSERT_EQ(result->applied.size(), 1u) << name << ": " << json::to_compact(*result);
        if (!std::holds_alternative<fix::ClearLaunchCaches>(step)) {
            EXPECT_NE(files(), before) << name;
        }
        auto undone = undo_crash_fix(app, *result->undo_id);
        ASSERT_TRUE(undone) << name << ": " << undone.error();
        EXPECT_EQ(files(), before) << name;
        EXPECT_TRUE(load_crash_fix_undo_store().empty()) << name;
    }
}

TEST_F(CrashFixUndo, AcceptanceThroughTheDispatcher) {
    const auto before = read_file(kevo_data_dir() / "settings.json");
    ASSERT_TRUE(before);
    auto reply = run("execute_crash_fix_commands",
                     R"({"commands":[{"op":"set_ram_gb","value":5},{"op":"set_selected_version","version_id":"1.21"},)"
                     R"(["set_jvm_args","1.21","-Xss1m -javaagent:/tmp/x.jar"],{"op":"disable_mod","slug":"nope"}]})");
    ASSERT_TRUE(reply) << reply.error();
    auto result = json::parse(*reply);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["applied"], json::Value::parse(
        R"(["Set RAM to 5 GB","Switch Minecraft version to 1.21","Set JVM args for 1.21"])"));
    EXPECT_EQ((*result)["warnings"],
              json::Value::parse(R"(["Set JVM args for 1.21: left out JVM arguments a repair may not set: -javaagent:/tmp/x.jar",)"
                                 R"("Disable mod: nope: Mod not found"])"));
    EXPECT_EQ(load_settings().version_jvm_args.at("1.21"), "-Xss1m");

    auto info = json::parse(*run("get_crash_fix_undo_info", "{}"));
    ASSERT_EQ((*info)["entries"].size(), 1u);
    EXPECT_EQ((*info)["entries"][0]["id"], (*result)["undo_id"]);
    EXPECT_EQ((*info)["entries"][0]["summary"], "Set RAM to 5 GB; Switch Minecraft version to 1.21; Set JVM args for 1.21");
    EXPECT_EQ((*info)["entries"][0]["has_destructive_ops"], false);

    EXPECT_EQ(*run("undo_crash_fix", R"({"undoId":)" + (*result)["undo_id"].dump() + "}"), "null");
    EXPECT_EQ(read_file(kevo_data_dir() / "settings.json"), before);
    EXPECT_EQ(run("undo_crash_fix", R"({"undoId":)" + (*result)["undo_id"].dump() + "}").error(),
              "Undo entry not found.");
    EXPECT_EQ(run("undo_crash_fix", "{}").error(), "command undo_crash_fix missing required key undoId");
    EXPECT_EQ(*run("get_crash_fix_undo_info", "{}"), R"({"entries":[]})");
    EXPECT_TRUE(run("execute_crash_fix_commands", R"({"commands":[{"op":"fly"}]})")
                    .error()
                    .starts_with("invalid args `commands` for command `execute_crash_fix_commands`: unknown variant `fly`"));
}

TEST_F(CrashFixUndo, DirectorySwitchBatchUndoesIntoTheDirectoryItCameFrom) {
    const fs::path first_dir = active_game_dir();
    const auto first_settings = read_file(kevo_data_dir() / "settings.json");
    auto result = execute({fix::SetRamGb{5}, fix::SetActiveGameInstance{second_id}, fix::SetRamGb{2}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->applied.size(), 3u);

    // Now in the second directory: its settings got the third step, the first
    // directory's the first. The entry belongs to the first directory.
    EXPECT_EQ(load_settings().ram_gb, 2u);
    EXPECT_EQ(get_crash_fix_undo_info().entries.size(), 0u);
    EXPECT_EQ(load_crash_fix_undo_store(first_dir).size(), 1u);

    ASSERT_TRUE(undo_crash_fix(app, *result->undo_id));
    EXPECT_EQ(active_game_dir(), first_dir);
    EXPECT_EQ(read_file(kevo_data_dir() / "settings.json"), first_settings);
    EXPECT_TRUE(load_crash_fix_undo_store(first_dir).empty());
    EXPECT_EQ(shell.count("game-instance:changed"), 2u);
}

TEST_F(CrashFixUndo, AFailedUndoKeepsItsEntryForAnotherTry) {
    const auto before = files();
    auto result = execute({fix::SetRamGb{5}, fix::DisableMod{"sodium"}});
    ASSERT_TRUE(result);
    const std::string store_text = *read_file(mods_store_path());
    ASSERT_TRUE(write_file_atomic(mods_store_path(), "{not json"));

    auto failed = undo_crash_fix(app, *result->undo_id);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("key must be a string")) << failed.error();
    EXPECT_EQ(load_crash_fix_undo_store().size(), 1u);

    ASSERT_TRUE(write_file_atomic(mods_store_path(), store_text));
    ASSERT_TRUE(undo_crash_fix(app, *result->undo_id));
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(load_crash_fix_undo_store().empty());
}

TEST_F(CrashFixUndo, BatchRules) {
    const fs::path history = crash_fix_undo_path(active_game_dir());
    EXPECT_EQ(execute({}).error(), "No fix commands to execute.");
    EXPECT_FALSE(path_exists(history));

    // Nothing to clear: the only step fails, so does the batch, without entry.
    EXPECT_EQ(execute({fix::ClearModpackCache{}}).error(), "None of the fix commands could be applied.");
    EXPECT_FALSE(path_exists(history));

    // Two cache steps: the second is skipped; both count as destructive.
    ASSERT_TRUE(create_dirs(paths::app_data_dir() / "versions" / "1.20.1"));
    auto caches = execute({fix::ClearLaunchCaches{"1.20.1"}, fix::ClearJavaRuntimeCache{}});
    ASSERT_TRUE(caches) << caches.error();
    EXPECT_EQ(caches->warnings,
              (std::vector<std::string>{"Clear launch caches (Java): skipped (launch caches were already cleared in this batch)",
                                        std::string(kDestructiveWarning)}));
    EXPECT_EQ(load_crash_fix_undo_store().front().destructive_ops,
              (std::vector<std::string>{"Clear launch caches (1.20.1)", "Clear launch caches (Java)"}));

    // Modpack steps act on the modpack active when the batch began.
    auto switched = execute({fix::SetActiveModpack{"default-sodium"}, fix::DisableMod{"sodium"}});
    ASSERT_TRUE(switched);
    auto store = load_mods_store();
    EXPECT_EQ(store->active_modpack_id, "default-sodium");
    EXPECT_FALSE(find_modpack(*store, "default-vulcan")->mods.back().enabled);
    EXPECT_TRUE(find_modpack(*store, "default-sodium")->mods.front().enabled);

    // Java 8 for a version that needs 17 is refused and changes nothing.
    auto old_java = execute({fix::SetSelectedVersion{"1.18.2"}, fix::SetJavaMajor{8}});
    ASSERT_TRUE(old_java);
    EXPECT_EQ(old_java->warnings, std::vector<std::string>{"Set Java version to 8: Java 8 is too old for Minecraft "
                                                           "1.18.2 (requires Java 17+)."});
    EXPECT_EQ(load_settings().java_major_version, 17u);

    // Ten entries at most, newest first.
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(execute({fix::SetRamGb{static_cast<uint32_t>(2 + i % 2)}}));
    auto entries = load_crash_fix_undo_store();
    ASSERT_EQ(entries.size(), kMaxCrashFixUndoEntries);
    EXPECT_EQ(entries.front().summary, "Set RAM to 2 GB");  // the eleventh batch (i = 10)
    EXPECT_EQ(entries.back().summary, "Set RAM to 3 GB");

    // The active modpack's store cannot be read: nothing is applied.
    ASSERT_TRUE(write_file_atomic(mods_store_path(), "[]"));
    const auto settings = read_file(kevo_data_dir() / "settings.json");
    EXPECT_EQ(execute({fix::SetRamGb{6}}).error(), "invalid length 0, expected struct ModsStore with 2 elements at line 1 column 2");
    EXPECT_EQ(read_file(kevo_data_dir() / "settings.json"), settings);

    ASSERT_TRUE(clear_crash_fix_undo_history());
    EXPECT_EQ(read_file(history), "{\n  \"entries\": []\n}");
}

TEST_F(CrashFixUndo, UnreadableHistoryIsEmptyAndReplacedByTheNextEntry) {
    const fs::path history = crash_fix_undo_path(active_game_dir());
    ASSERT_TRUE(create_dirs(history.parent_path()));
    ASSERT_TRUE(write_file_atomic(history, R"({"entries":[{"id":"fix-1","applied_at":1}]})"));
    EXPECT_TRUE(get_crash_fix_undo_info().entries.empty());
    EXPECT_EQ(undo_crash_fix(app, "fix-1").error(), "Undo entry not found.");
    ASSERT_TRUE(execute({fix::SetRamGb{4}}));
    EXPECT_EQ(load_crash_fix_undo_store().size(), 1u);
}

}  // namespace
}  // namespace qv
