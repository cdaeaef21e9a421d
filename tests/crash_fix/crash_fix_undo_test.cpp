// Repair batches and their undo: each step applied in a temporary home and
// undone leaves the stored files byte for byte as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "app/dispatcher.h"
#include "crash_fix/crash_fix_executor.h"
#include "crash_fix/undo_history.h"
#include "kit/recording_shell.h"
#include "kit/run_command.h"
#include "kit/temp_home.h"
#include "game/java_fixture.h"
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

    // Nothing to clear: the only step fails, so does the batch, without entry
    // (its pending one is gone again).
    EXPECT_EQ(execute({fix::ClearModpackCache{}}).error(), "None of the fix commands could be applied.");
    EXPECT_TRUE(load_crash_fix_undo_store().empty());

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

// Two batches finished within one second: each keeps its own id, and undoing
// the older row brings back the state from before the older batch while the
// newer one stays in the history to be undone on its own.
TEST_F(CrashFixUndo, TwoBatchesInOneSecondUndoSeparately) {
    auto now = [] { return std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count(); };
    std::optional<std::string> older, newer;
    for (int attempt = 0; attempt < 5; ++attempt) {  // until both fall in one second
        ASSERT_TRUE(clear_crash_fix_undo_history());
        ASSERT_TRUE(update_settings([](Settings& s) -> std::expected<void, std::string> {
            s.ram_gb = 3;
            return {};
        }));
        const auto start = now();
        auto a = execute({fix::SetRamGb{4}});
        auto b = execute({fix::SetRamGb{5}});
        ASSERT_TRUE(a && b);
        older = a->undo_id, newer = b->undo_id;
        if (now() == start) break;
    }
    ASSERT_TRUE(older && newer);
    EXPECT_NE(*older, *newer);
    for (const auto& id : {*older, *newer}) {
        EXPECT_TRUE(id.starts_with("fix-") && id.size() > 4 &&
                    id.find_first_not_of("0123456789", 4) == std::string::npos) << id;
    }
    auto rows = get_crash_fix_undo_info().entries;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, *newer);
    EXPECT_EQ(rows[1].id, *older);

    ASSERT_TRUE(undo_crash_fix(app, *older));
    EXPECT_EQ(load_settings().ram_gb, 3u);  // from before the older batch
    rows = get_crash_fix_undo_info().entries;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, *newer);
    EXPECT_EQ(rows[0].summary, "Set RAM to 5 GB");
}

// An id the history holds already moves on to the first free second.
TEST_F(CrashFixUndo, ARepeatedIdTakesTheNextFreeSecond) {
    struct Case {
        std::vector<std::string> stored;
        std::string id, expected;
    };
    const std::vector<Case> cases{
        {{}, "fix-7", "fix-7"},
        {{"fix-7"}, "fix-7", "fix-8"},
        {{"fix-8", "fix-7"}, "fix-7", "fix-9"},
        {{"fix-9", "fix-7"}, "fix-7", "fix-8"},
        {{"fix-18446744073709551614"}, "fix-18446744073709551614", "fix-18446744073709551615"},
        {{"fix-5"}, "fix-6", "fix-6"},
    };
    for (const auto& c : cases) {
        std::vector<CrashFixUndoEntry> stored;
        for (const auto& id : c.stored) {
            CrashFixUndoEntry e;
            e.id = id;
            stored.push_back(e);
        }
        ASSERT_TRUE(save_crash_fix_undo_store(stored));
        CrashFixUndoEntry e;
        e.id = c.id;
        EXPECT_EQ(record_crash_fix_undo_entry(active_game_dir(), e), c.expected) << c.id;
        EXPECT_EQ(load_crash_fix_undo_store().front().id, c.expected);
    }
}

// A batch killed at any step boundary leaves its pending entry, and undoing
// it brings back everything from before the batch.
TEST_F(CrashFixUndo, ABatchKilledAtAnyStepBoundaryCanBeUndone) {
    const std::vector<CrashFixCommand> steps{
        fix::SetRamGb{5},
        fix::DisableMod{"sodium"},
        fix::SetJvmArgs{"1.21", "-Xss4m"},
        fix::SetActiveModpack{"default-sodium"},
        fix::SetActiveGameInstance{second_id},
    };
    const fs::path first_dir = active_game_dir();
    const auto before = files();
    for (size_t boundary = 0; boundary <= steps.size(); ++boundary) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            (void)execute_crash_fix_commands(app, steps, [&](size_t done) {
                if (done != boundary) return;
                if (::write(ready[1], "x", 1) != 1) _exit(3);
                ::pause();
            });
            _exit(2);  // never got to the boundary
        }
        ::close(ready[1]);
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1) << "boundary " << boundary;
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        // The entry sits in the history of the directory the batch began in.
        auto entries = load_crash_fix_undo_store(first_dir);
        ASSERT_EQ(entries.size(), 1u) << "boundary " << boundary;
        EXPECT_TRUE(entries.front().pending) << "boundary " << boundary;
        EXPECT_EQ(get_crash_fix_undo_info().entries.size(), boundary < steps.size() ? 1u : 0u);
        auto undone = undo_crash_fix(app, entries.front().id);
        ASSERT_TRUE(undone) << "boundary " << boundary << ": " << undone.error();
        EXPECT_EQ(files(), before) << "boundary " << boundary;
        EXPECT_TRUE(load_crash_fix_undo_store(first_dir).empty()) << "boundary " << boundary;
    }
}

TEST_F(CrashFixUndo, TheHistoryFileKeepsItsFormAroundAPendingEntry) {
    auto result = execute({fix::SetRamGb{5}});
    ASSERT_TRUE(result);
    const fs::path history = crash_fix_undo_path(active_game_dir());
    const std::string finished = *read_file(history);
    // A finished entry has the nine keys older readers know, no marker.
    EXPECT_EQ(finished.find("pending"), std::string::npos) << finished;
    auto entries = load_crash_fix_undo_store();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries.front().pending);

    // A pending one reads back as such, and its marker picks it out.
    entries.front().pending = "batch-1";
    ASSERT_TRUE(save_crash_fix_undo_store(entries));
    EXPECT_NE(read_file(history)->find(R"("pending": "batch-1")"), std::string::npos);
    EXPECT_EQ(load_crash_fix_undo_store(), entries);
    CrashFixUndoEntry done = entries.front();
    done.pending.reset();
    done.summary = "done";
    ASSERT_TRUE(settle_crash_fix_undo_entry(active_game_dir(), "batch-2", std::nullopt));  // no such batch
    ASSERT_TRUE(settle_crash_fix_undo_entry(active_game_dir(), "batch-1", done));
    EXPECT_EQ(load_crash_fix_undo_store(), std::vector<CrashFixUndoEntry>{done});
}

// Undo never leaves the player in another game directory than before when it
// does not complete, and completes without moving where the entry's directory
// id no longer names the directory whose history holds it.
TEST_F(CrashFixUndo, UndoEitherCompletesOrLeavesTheActiveDirectory) {
    const fs::path first_dir = active_game_dir();
    const auto before = files();

    // The entry's directory id now names the second directory.
    auto result = execute({fix::SetRamGb{5}});
    ASSERT_TRUE(result);
    auto entries = load_crash_fix_undo_store();
    entries.front().instances_active_id_before = second_id;
    ASSERT_TRUE(save_crash_fix_undo_store(entries));
    auto undone = undo_crash_fix(app, *result->undo_id);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(active_game_dir(), first_dir);
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(load_crash_fix_undo_store().empty());

    // From the second directory: the entry's own directory is not active and
    // its id does not lead there, so nothing moves.
    result = execute({fix::SetRamGb{5}});
    ASSERT_TRUE(result);
    entries = load_crash_fix_undo_store();
    entries.front().instances_active_id_before = second_id;
    ASSERT_TRUE(save_crash_fix_undo_store(entries));
    ASSERT_TRUE(set_active_game_instance(app, second_id));
    EXPECT_EQ(undo_crash_fix(app, *result->undo_id).error(), "Game directory not found.");
    EXPECT_EQ(load_instances().active_id, second_id);
    EXPECT_EQ(load_crash_fix_undo_store(first_dir).size(), 1u);
    ASSERT_TRUE(set_active_game_instance(app, "default"));
    ASSERT_TRUE(undo_crash_fix(app, *result->undo_id));
    EXPECT_EQ(files(), before);

    // A restore that fails after switching back switches to where it was.
    result = execute({fix::DisableMod{"sodium"}});
    ASSERT_TRUE(result);
    ASSERT_TRUE(set_active_game_instance(app, second_id));
    const std::string store_text = *read_file(mods_store_path());
    ASSERT_TRUE(write_file_atomic(mods_store_path(), "{not json"));
    ASSERT_FALSE(undo_crash_fix(app, *result->undo_id));
    EXPECT_EQ(load_instances().active_id, second_id);
    EXPECT_EQ(load_crash_fix_undo_store(first_dir).size(), 1u);
    ASSERT_TRUE(write_file_atomic(mods_store_path(), store_text));
    ASSERT_TRUE(undo_crash_fix(app, *result->undo_id));
    EXPECT_EQ(active_game_dir(), first_dir);
    EXPECT_EQ(files(), before);
}

}  // namespace
}  // namespace qv
