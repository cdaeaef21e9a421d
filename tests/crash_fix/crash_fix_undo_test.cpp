// Repair batches and their undo: each step applied in a temporary home and
// undone leaves the stored files byte for byte as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <numeric>
#include <ostream>
#include <set>
#include <variant>
#include <optional>

#include "app/dispatcher.h"
#include "crash_fix/crash_fix_executor.h"
#include "crash_fix/crash_fix_steps.h"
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

    // Puts the files back as `saved` had them and empties both histories.
    void put_back(const std::map<std::string, std::string>& saved) {
        for (const auto& [path, text] : saved) ASSERT_TRUE(write_file_atomic(path, text)) << path;
        for (const auto& inst : load_instances().instances) fs::remove(crash_fix_undo_path(inst.path));
    }

    // A batch through the command, as the crash screen sends it; its entry id.
    std::string repair(const std::string& commands) {
        auto reply = run("execute_crash_fix_commands", R"({"commands":)" + commands + "}");
        EXPECT_TRUE(reply) << commands << ": " << reply.error();
        if (!reply) return {};
        return json::parse(*reply)->at("undo_id").get<std::string>();
    }

    // The player changes one setting on the settings page.
    void player_sets(const std::string& key, const json::Value& value) {
        auto settings = json::parse(*run("get_settings", "{}"));
        ASSERT_TRUE(settings);
        if (value.is_null()) settings->erase(key);
        else (*settings)[key] = value;
        json::Value args = {{"settings", *settings}};
        auto saved = run("save_settings", json::dump_compact(args));
        ASSERT_TRUE(saved) << saved.error();
    }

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

    EXPECT_EQ(*run("undo_crash_fix", R"({"undoId":)" + (*result)["undo_id"].dump() + "}"),
              R"({"summary":"Undid: Set RAM to 5 GB; Switch Minecraft version to 1.21; Set JVM args for 1.21.","kept":[]})");
    EXPECT_EQ(read_file(kevo_data_dir() / "settings.json"), before);
    EXPECT_EQ(run("undo_crash_fix", R"({"undoId":)" + (*result)["undo_id"].dump() + "}").error(),
              "Undo entry not found.");
    EXPECT_EQ(run("undo_crash_fix", "{}").error(), "command undo_crash_fix missing required key undoId");
    EXPECT_EQ(*run("get_crash_fix_undo_info", "{}"), R"({"entries":[]})");
    EXPECT_TRUE(run("execute_crash_fix_commands", R"({"commands":[{"op":"fly"}]})")
                    .error()
                    .starts_with("invalid args `commands` for command `execute_crash_fix_commands`: unknown variant `fly`"));
}

// A batch that switches the game directory is listed in the history of the
// directory it switched to, where the player is when it ends, and its undo
// gives back every value it changed, in both directories.
TEST_F(CrashFixUndo, DirectorySwitchBatchIsListedWhereItEndsAndUndoneWhole) {
    const fs::path first_dir = active_game_dir();
    ASSERT_TRUE(set_active_game_instance(app, second_id));
    player_sets("ram_gb", 4);
    ASSERT_TRUE(set_active_game_instance(app, "default"));
    const auto before = files();
    const fs::path second_settings = home().root() / "second" / "kevo" / "settings.json";
    const auto second_before = read_file(second_settings);
    ASSERT_TRUE(second_before);

    struct Case {
        std::string commands, summary;
    };
    const std::vector<Case> cases{
        {R"([{"op":"set_active_game_instance","id":")" + second_id + R"("},{"op":"set_ram_gb","value":6}])",
         "Switch game directory to " + second_id + "; Set RAM to 6 GB"},
        {R"([{"op":"set_ram_gb","value":5},{"op":"set_active_game_instance","id":")" + second_id +
             R"("},{"op":"set_ram_gb","value":2},{"op":"set_selected_version","version_id":"1.21"}])",
         "Set RAM to 5 GB; Switch game directory to " + second_id + "; Set RAM to 2 GB; Switch Minecraft version to 1.21"},
    };
    for (const auto& c : cases) {
        const std::string id = repair(c.commands);
        ASSERT_EQ(load_instances().active_id, second_id) << c.commands;
        // Right after the repair the page lists it.
        auto info = json::parse(*run("get_crash_fix_undo_info", "{}"));
        ASSERT_EQ((*info)["entries"].size(), 1u) << c.commands;
        EXPECT_EQ((*info)["entries"][0]["id"], id);
        EXPECT_EQ((*info)["entries"][0]["summary"], c.summary);
        EXPECT_TRUE(load_crash_fix_undo_store(first_dir).empty()) << c.commands;

        auto undone = run("undo_crash_fix", R"({"undoId":")" + id + R"("})");
        ASSERT_TRUE(undone) << undone.error();
        EXPECT_EQ(json::parse(*undone)->at("kept"), json::Value::array());
        EXPECT_EQ(active_game_dir(), first_dir);
        EXPECT_EQ(files(), before) << c.commands;
        EXPECT_EQ(read_file(second_settings), second_before) << c.commands;
        EXPECT_TRUE(load_crash_fix_undo_store(first_dir).empty());
        EXPECT_TRUE(load_crash_fix_undo_store(home().root() / "second").empty());
    }
    EXPECT_EQ(shell.count("game-instance:changed"), 6u);
}

// The values the tables below look at, as the player sees them.
struct Seen {
    json::Value ram, version, jvm, sodium_enabled, sodium_version;
    bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "ram " << s.ram << ", version " << s.version << ", jvm 1.21 " << s.jvm << ", sodium " << s.sodium_enabled
              << " @ " << s.sodium_version;
}

// Repairs undone in every order end where the player expects: every value a
// repair set goes back, every value the player set since stays, and the
// undo names the values it kept because the player changed them.
TEST_F(CrashFixUndo, UndoInAnyOrderKeepsWhatThePlayerChangedSince) {
    auto seen = [&] {
        auto settings = json::parse(*run("get_settings", "{}"));
        auto store = load_mods_store();
        const ModEntry* sodium = nullptr;
        for (const auto& m : find_modpack(*store, "default-vulcan")->mods)
            if (m.slug == "sodium") sodium = &m;
        return Seen{settings->value("ram_gb", json::Value()), settings->value("selected_version", json::Value()),
                    settings->value("version_jvm_args", json::Value::object()).value("1.21", json::Value()),
                    sodium->enabled, sodium->version_id ? json::Value(*sodium->version_id) : json::Value()};
    };
    auto pin = [&](const std::string& version) {
        ASSERT_TRUE(run("set_mod_version", R"({"modpackId":"default-vulcan","slug":"sodium","versionId":")" + version + R"("})"));
    };
    auto enable = [&](bool on) {
        ASSERT_TRUE(run("set_mod_enabled", std::string(R"({"modpackId":"default-vulcan","slug":"sodium","enabled":)") +
                                                (on ? "true" : "false") + "}"));
    };

    // A repair (its commands) or a player's change (a function), in order.
    using Event = std::variant<std::string, std::function<void()>>;
    struct Case {
        std::string name;
        std::vector<Event> events;
        Seen expected;                  // after every repair is undone
        std::vector<std::string> kept;  // named by the undos, in any order
    };
    const Seen start = seen();
    auto with = [&](auto change) {
        Seen s = start;
        change(s);
        return s;
    };
    const std::vector<Case> cases{
        {"two repairs of RAM", {R"([["set_ram_gb",6]])", R"([["set_ram_gb",8]])"}, start, {}},
        {"the second repair sets back what the first set",
         {R"([["set_ram_gb",6]])", R"([["set_ram_gb",3],["set_jvm_args","1.21","-Xss4m"]])"}, start, {}},
        {"three repairs of RAM",
         {R"([["set_ram_gb",6]])", R"([["increase_ram_gb",2]])", R"([["set_ram_gb",2]])"}, start, {}},
        {"repairs of different settings and a mod",
         {R"([["set_ram_gb",6],["set_jvm_args","1.21","-Xss4m"]])",
          R"([["set_selected_version","1.21"],["set_ram_gb",5],["disable_mod","sodium"]])"},
         start, {}},
        {"the player sets the JVM args and the version after a repair",
         {R"([["set_ram_gb",6]])",
          std::function<void()>([&] {
              player_sets("selected_version", "1.20.1");
              player_sets("version_jvm_args", json::Value{{"1.20.1", "-Xss2m"}, {"1.21", "-Xmx2G"}});
          }),
          R"([["set_java_major",21]])"},
         with([](Seen& s) { s.version = "1.20.1", s.jvm = "-Xmx2G"; }), {}},
        {"the player changes the RAM a repair set",
         {R"([["set_ram_gb",6]])", std::function<void()>([&] { player_sets("ram_gb", 7); }),
          R"([["set_jvm_args","1.21","-Xss4m"]])"},
         with([](Seen& s) { s.ram = 7; }), {"RAM"}},
        {"the player changes the RAM between two repairs of it",
         {R"([["set_ram_gb",6]])", std::function<void()>([&] { player_sets("ram_gb", 7); }), R"([["set_ram_gb",8]])"},
         with([](Seen& s) { s.ram = 7; }), {"RAM"}},
        {"the player pins a mod a repair disabled",
         {R"([["disable_mod","sodium"],["set_ram_gb",6]])", std::function<void()>([&] { pin("v2"); }),
          R"([["set_ram_gb",5]])"},
         with([](Seen& s) { s.sodium_version = "v2"; }), {}},
        {"the player re-pins a mod a repair pinned",
         {R"([["set_mod_version","sodium","v1"]])", std::function<void()>([&] { pin("v3"); }),
          R"([["enable_mod","sodium"],["disable_mod","sodium"]])"},
         with([](Seen& s) { s.sodium_version = "v3"; }), {"mod sodium of default-vulcan"}},
        {"the player turns back on a mod a repair turned off",
         {R"([["disable_mod","sodium"]])", std::function<void()>([&] { enable(true); }), R"([["set_ram_gb",6]])"},
         start, {}},
    };
    const auto saved = files();
    for (const auto& c : cases) {
        size_t repairs = 0;
        for (const auto& e : c.events) repairs += std::holds_alternative<std::string>(e);
        std::vector<size_t> order(repairs);
        std::iota(order.begin(), order.end(), 0);
        do {
            put_back(saved);
            std::vector<std::string> ids;
            for (const auto& e : c.events) {
                if (const auto* commands = std::get_if<std::string>(&e)) ids.push_back(repair(*commands));
                else std::get<std::function<void()>>(e)();
            }
            std::string label = c.name + ", undone in the order";
            for (size_t i : order) label += " " + std::to_string(i + 1);
            std::set<std::string> kept;
            for (size_t i : order) {
                auto reply = run("undo_crash_fix", R"({"undoId":")" + ids[i] + R"("})");
                ASSERT_TRUE(reply) << label << ": " << reply.error();
                auto outcome = json::parse(*reply);
                ASSERT_TRUE(outcome) << *reply;
                EXPECT_TRUE(outcome->is_object()) << label << ": " << *reply;
                if (!outcome->is_object()) continue;
                const std::string summary = outcome->value("summary", "");
                EXPECT_TRUE(summary.starts_with("Undid: ")) << *reply;
                for (const auto& k : outcome->value("kept", json::Value::array())) {
                    kept.insert(k.get<std::string>());
                    EXPECT_NE(summary.find("Kept as you changed them since: "), std::string::npos) << *reply;
                    EXPECT_NE(summary.find(k.get<std::string>()), std::string::npos) << *reply;
                }
            }
            EXPECT_EQ(seen(), c.expected) << label;
            EXPECT_EQ(kept, std::set<std::string>(c.kept.begin(), c.kept.end())) << label;
            EXPECT_TRUE(load_crash_fix_undo_store().empty()) << label;
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

// The cache warning and the destructive flag say what happened: a cache step
// that failed or was skipped deleted nothing.
TEST_F(CrashFixUndo, OnlyStepsThatDeletedSomethingCountAsDestructive) {
    const std::string warning(kDestructiveWarning);
    struct Case {
        std::string commands;
        std::vector<std::string> destructive;
        std::string first_warning;  // empty: none but the destructive one
    };
    const std::vector<Case> cases{
        {R"([["set_ram_gb",5],["clear_launch_caches"]])", {}, "Clear launch caches: No Minecraft version selected."},
        {R"([["set_ram_gb",5],["clear_natives_cache",null],["clear_java_runtime_cache"]])", {},
         "Clear launch caches: No Minecraft version selected."},
        {R"([["set_ram_gb",5],["clear_natives_cache","0.1"]])", {},
         "Clear launch caches (0.1): No launch caches found to clear."},
        {R"([["set_ram_gb",5],["remove_mod","nope"]])", {}, ""},
        {R"([["remove_mod","lithium"]])", {"Remove mod: lithium"}, ""},
        {R"([["clear_launch_caches","1.20.1"],["clear_modpack_cache"]])", {"Clear launch caches (1.20.1)"},
         "Clear launch caches (mods): skipped (launch caches were already cleared in this batch)"},
    };
    const auto saved = files();
    for (const auto& c : cases) {
        put_back(saved);
        ASSERT_TRUE(create_dirs(paths::app_data_dir() / "versions" / "1.20.1"));
        auto reply = run("execute_crash_fix_commands", R"({"commands":)" + c.commands + "}");
        ASSERT_TRUE(reply) << c.commands << ": " << reply.error();
        auto warnings = json::parse(*reply)->at("warnings");
        if (!c.first_warning.empty()) {
            EXPECT_EQ(warnings.at(0), c.first_warning) << c.commands;
        }
        const bool warned = std::find(warnings.begin(), warnings.end(), json::Value(warning)) != warnings.end();
        EXPECT_EQ(warned, !c.destructive.empty()) << c.commands << ": " << *reply;
        auto row = json::parse(*run("get_crash_fix_undo_info", "{}"))->at("entries").at(0);
        EXPECT_EQ(row["has_destructive_ops"], !c.destructive.empty()) << c.commands;
        EXPECT_EQ(row["destructive_ops"], json::Value(c.destructive)) << c.commands;
    }
}

TEST_F(CrashFixUndo, AFailedUndoKeepsItsEntryForAnotherTry) {
    const auto before = files();
    auto result = execute({fix::SetRamGb{5}, fix::DisableMod{"sodium"}});
    ASSERT_TRUE(result);
    const std::string store_text = *read_file(mods_store_path());
    ASSERT_TRUE(write_file_atomic(mods_store_path(), "{not json"));

    auto failed = undo_crash_fix(app, *result->undo_id);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(mods_store_path().string() + " is damaged (key must be a string")) << failed.error();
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

    // Two cache steps: the second is skipped; only the first deleted files.
    ASSERT_TRUE(create_dirs(paths::app_data_dir() / "versions" / "1.20.1"));
    auto caches = execute({fix::ClearLaunchCaches{"1.20.1"}, fix::ClearJavaRuntimeCache{}});
    ASSERT_TRUE(caches) << caches.error();
    EXPECT_EQ(caches->warnings,
              (std::vector<std::string>{"Clear launch caches (Java): skipped (launch caches were already cleared in this batch)",
                                        std::string(kDestructiveWarning)}));
    EXPECT_EQ(load_crash_fix_undo_store().front().destructive_ops,
              (std::vector<std::string>{"Clear launch caches (1.20.1)"}));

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
    const auto refused = execute({fix::SetRamGb{6}});  // keeps the copy the error names
    EXPECT_EQ(refused.error(),
              unreadable_store_error(mods_store_path(), "invalid length 0, expected struct ModsStore with 2 elements at line 1 column 2"));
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
// the older row leaves the value the newer batch set, which the newer row
// then takes back to where it was before both.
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
    EXPECT_EQ(load_settings().ram_gb, 5u);
    rows = get_crash_fix_undo_info().entries;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, *newer);
    EXPECT_EQ(rows[0].summary, "Set RAM to 5 GB");
    ASSERT_TRUE(undo_crash_fix(app, *newer));
    EXPECT_EQ(load_settings().ram_gb, 3u);  // from before both
}

// An id another directory's history holds is not given again: the id a
// batch replies names that batch, also when the player is in the other
// directory (whose history undo looks in first).
TEST_F(CrashFixUndo, AnIdNamesItsBatchAcrossDirectories) {
    const fs::path first_dir = active_game_dir();
    const fs::path second_dir = home().root() / "second";
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    // Batches that ended in the second directory, under every id of the next minute.
    CrashFixUndoStore elsewhere;
    for (int64_t s = now - 1; s < now + 60; ++s) {
        CrashFixUndoEntry e;
        e.id = "fix-" + std::to_string(s);
        e.applied_at = std::to_string(s);
        e.summary = "Elsewhere";
        e.changes.emplace();
        elsewhere.entries.push_back(e);
    }
    ASSERT_TRUE(write_file_atomic(crash_fix_undo_path(second_dir), serialize_crash_fix_undo_store(elsewhere)));

    auto result = execute({fix::SetRamGb{5}});
    ASSERT_TRUE(result && result->undo_id);
    for (const auto& e : elsewhere.entries) EXPECT_NE(e.id, *result->undo_id);
    ASSERT_TRUE(set_active_game_instance(app, second_id));
    auto undone = undo_crash_fix(app, *result->undo_id);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(undone->summary, "Undid: Set RAM to 5 GB.");
    EXPECT_EQ(load_crash_fix_undo_store(second_dir), elsewhere.entries);
    EXPECT_TRUE(load_crash_fix_undo_store(first_dir).empty());
    ASSERT_TRUE(set_active_game_instance(app, "default"));
    EXPECT_EQ(load_settings().ram_gb, 3u);
}

// Two repairs of one second, the older ending in the second directory and
// the later one back in the first: the later one takes on the values the
// older one gave it, so undone in either order both end before the two.
TEST_F(CrashFixUndo, RepairsOfOneSecondInTwoDirectoriesUndoInEitherOrder) {
    const auto before = files();
    const fs::path second_dir = home().root() / "second";
    for (const bool older_first : {true, false}) {
        put_back(before);
        const std::string older = repair(R"([["set_ram_gb",6],["set_active_game_instance",")" + second_id + R"("]])");
        const std::string later = repair(R"([["set_active_game_instance","default"],["set_ram_gb",8]])");
        // As a busy second would have them.
        for (const fs::path& dir : {active_game_dir(), second_dir}) {
            auto entries = load_crash_fix_undo_store(dir);
            ASSERT_EQ(entries.size(), 1u) << dir;
            for (auto& e : entries) e.applied_at = "1700000000";
            ASSERT_TRUE(write_file_atomic(crash_fix_undo_path(dir), serialize_crash_fix_undo_store({entries})));
        }
        for (const auto& id : older_first ? std::vector{older, later} : std::vector{later, older}) {
            auto undone = undo_crash_fix(app, id);
            ASSERT_TRUE(undone) << undone.error();
        }
        EXPECT_EQ(files(), before) << (older_first ? "older first" : "later first");
    }
}

// A value an older repair set, the player set back and a later repair set
// again is the later repair's: undoing the older one leaves it, undoing the
// later one takes it back.
TEST_F(CrashFixUndo, UndoingAnOlderRepairLeavesWhatALaterOneSetAgain) {
    auto sodium_enabled = [] {
        auto store = load_mods_store();
        for (const auto& m : find_modpack(*store, "default-vulcan")->mods)
            if (m.slug == "sodium") return json::Value(m.enabled);
        return json::Value();
    };
    auto ram = [] { return json::Value(load_settings().ram_gb); };
    struct Case {
        std::string repair;
        std::function<void()> player_sets_back;
        std::function<json::Value()> value;
        json::Value before, set;
    };
    const std::vector<Case> cases{
        {R"([["disable_mod","sodium"]])",
         [&] { ASSERT_TRUE(run("set_mod_enabled", R"({"modpackId":"default-vulcan","slug":"sodium","enabled":true})")); },
         sodium_enabled, true, false},
        {R"([["set_ram_gb",6]])", [&] { player_sets("ram_gb", 3); }, ram, 3, 6},
    };
    const auto saved = files();
    for (const auto& c : cases) {
        put_back(saved);
        ASSERT_EQ(c.value(), c.before) << c.repair;
        const std::string older = repair(c.repair);
        c.player_sets_back();
        const std::string later = repair(c.repair);
        ASSERT_EQ(c.value(), c.set) << c.repair;

        auto undone = undo_crash_fix(app, older);
        ASSERT_TRUE(undone) << undone.error();
        EXPECT_EQ(c.value(), c.set) << c.repair;
        EXPECT_NE(undone->summary.find("Left as a later repair set them"), std::string::npos) << undone->summary;
        ASSERT_TRUE(undo_crash_fix(app, later));
        EXPECT_EQ(c.value(), c.before) << c.repair;
    }
}

// An entry in the array form: nine values as older builds had them, the
// pending marker and the changes after them when present.
TEST_F(CrashFixUndo, AnEntryInTheArrayFormReadsWithOrWithoutTheAddedValues) {
    auto result = execute({fix::SetRamGb{5}});
    ASSERT_TRUE(result);
    CrashFixUndoEntry entry = load_crash_fix_undo_store().front();
    entry.pending = "batch-1";
    const json::Value object = json::parse(json::to_compact(entry)).value();
    const std::vector<std::string> keys{"id", "applied_at", "summary", "settings_before", "modpack_id_before",
                                        "modpack_before", "active_modpack_id_before", "instances_active_id_before",
                                        "destructive_ops", "pending", "changes"};
    for (size_t n = 8; n <= keys.size(); ++n) {
        json::Value values = json::Value::array();
        for (size_t i = 0; i < n; ++i) values.push_back(object.at(keys[i]));
        auto read = parse_crash_fix_undo_store_json(json::dump_compact(json::Value{{"entries", json::Value::array({values})}}));
        if (n == 8) {
            EXPECT_FALSE(read) << "8 values";
            continue;
        }
        ASSERT_TRUE(read) << n << " values: " << read.error();
        CrashFixUndoEntry expected = entry;
        if (n < 10) expected.pending.reset();
        if (n < 11) expected.changes.reset();
        EXPECT_EQ(read->entries, std::vector<CrashFixUndoEntry>{expected}) << n << " values";
    }

    // The nine-value form as a stored history: listed, and undone whole.
    json::Value nine = json::Value::array();
    for (size_t i = 0; i < 9; ++i) nine.push_back(object.at(keys[i]));
    ASSERT_TRUE(write_file_atomic(crash_fix_undo_path(active_game_dir()),
                                  json::dump_compact(json::Value{{"entries", json::Value::array({nine})}})));
    ASSERT_EQ(get_crash_fix_undo_info().entries.size(), 1u);
    ASSERT_TRUE(undo_crash_fix(app, entry.id));
    EXPECT_EQ(load_settings().ram_gb, 3u);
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

        // The entry sits in the history of the directory active at the
        // boundary, which the page lists.
        auto entries = load_crash_fix_undo_store();
        ASSERT_EQ(entries.size(), 1u) << "boundary " << boundary;
        EXPECT_TRUE(entries.front().pending) << "boundary " << boundary;
        EXPECT_FALSE(entries.front().summary.empty()) << "boundary " << boundary;
        EXPECT_EQ(get_crash_fix_undo_info().entries.size(), 1u);
        EXPECT_EQ(load_instances().active_id == second_id, boundary == steps.size()) << "boundary " << boundary;
        auto undone = undo_crash_fix(app, entries.front().id);
        ASSERT_TRUE(undone) << "boundary " << boundary << ": " << undone.error();
        // Named: the steps behind the boundary, each of which changed a value.
        std::string undid;
        for (size_t i = 0; i < boundary; ++i) undid += (i ? "; " : "") + describe_crash_fix_command(steps[i]);
        EXPECT_EQ(undone->summary, "Undid: " + (undid.empty() ? std::string("nothing") : undid) + ".")
            << "boundary " << boundary;
        EXPECT_EQ(files(), before) << "boundary " << boundary;
        EXPECT_TRUE(load_crash_fix_undo_store(first_dir).empty()) << "boundary " << boundary;
        EXPECT_TRUE(load_crash_fix_undo_store(home().root() / "second").empty()) << "boundary " << boundary;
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

// An entry of an older build, which holds only the state from before its
// batch: undo never leaves the player in another game directory than before
// when it does not complete, and completes without moving where the entry's
// directory id no longer names the directory whose history holds it.
TEST_F(CrashFixUndo, UndoOfAnOlderEntryEitherCompletesOrLeavesTheActiveDirectory) {
    const fs::path first_dir = active_game_dir();
    const auto before = files();
    // What an older build wrote: no record of the values each step changed.
    auto as_older = [](std::vector<CrashFixUndoEntry> entries) {
        for (auto& e : entries) e.changes.reset();
        return entries;
    };

    // The entry's directory id now names the second directory.
    auto result = execute({fix::SetRamGb{5}});
    ASSERT_TRUE(result);
    auto entries = load_crash_fix_undo_store();
    entries.front().instances_active_id_before = second_id;
    ASSERT_TRUE(save_crash_fix_undo_store(as_older(entries)));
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
    ASSERT_TRUE(save_crash_fix_undo_store(as_older(entries)));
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
    ASSERT_TRUE(save_crash_fix_undo_store(as_older(load_crash_fix_undo_store())));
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
