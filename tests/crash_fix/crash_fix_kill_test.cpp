// A repair batch or its undo killed at any file replacement, through the
// command-line tool as a separate process: undoing whatever the histories
// then list must bring back every value from before the batch.
//
// The kill comes from strace at the N-th rename(2) of the tool (the
// replacement of a stored file), for N from 1 until the command runs to its
// end untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "crash_fix/undo_history.h"
#include "kit/run_cli.h"
#include "kit/temp_home.h"
#include "mods/modpacks.h"
#include "mods/mods_store.h"
#include "platform/store_file.h"
#include "records/json.h"
#include "settings/instances.h"
#include "settings/settings_store.h"

extern char** environ;

#ifdef QUORVANE_CLI_PATH

namespace qv {
namespace {

namespace fs = std::filesystem;

// The program on PATH, if any.
std::optional<std::string> on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

// What the player sees of the values the batches below change, and how many
// entries each directory's history lists.
struct Seen {
    json::Value ram_first, ram_second;
    bool sodium = false, lithium = false;
    std::string active;
    size_t listed_first = 0, listed_second = 0;
    bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "RAM " << s.ram_first << "/" << s.ram_second << ", sodium " << s.sodium << ", lithium " << s.lithium
              << ", active " << s.active << ", listed " << s.listed_first << "/" << s.listed_second;
}

class CrashFixKill : public test::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        auto tool = on_path("strace");
        if (!tool) GTEST_SKIP() << "strace is not installed";
        strace = *tool;
        first = active_game_dir();
        auto added = add_game_instance("Second", (home().root() / "second").string());
        ASSERT_TRUE(added);
        second_id = added->instances.back().id;
        second = added->instances.back().path;
        ASSERT_TRUE(update_settings([](Settings& s) -> std::expected<void, std::string> {
            s.ram_gb = 4;
            return {};
        }));
        ASSERT_TRUE(write_file_atomic(settings_file(second), R"({"ram_gb":3})"));
        ASSERT_TRUE(load_mods_store());  // the built-in modpacks, "default-vulcan" active
        ModEntry lithium = new_mod_entry("lithium", "Lithium");
        lithium.enabled = false;
        ASSERT_TRUE(add_mod_to_modpack("default-vulcan", lithium));
        ASSERT_TRUE(add_mod_to_modpack("default-vulcan", new_mod_entry("sodium", "Sodium")));
    }

    static fs::path settings_file(const fs::path& dir) { return dir / "kevo" / "settings.json"; }

    // Every stored file the batches and their undo write, as bytes (none
    // when missing).
    std::map<fs::path, std::optional<std::string>> files() const {
        std::map<fs::path, std::optional<std::string>> out;
        for (const fs::path& p : {settings_file(first), settings_file(second), mods_store_path(), instances_path(),
                                  crash_fix_undo_path(first), crash_fix_undo_path(second)})
            out[p] = read_file(p) ? std::optional(*read_file(p)) : std::nullopt;
        return out;
    }
    void put_back(const std::map<fs::path, std::optional<std::string>>& saved) {
        for (const auto& [path, text] : saved) {
            if (text) ASSERT_TRUE(write_file_atomic(path, *text)) << path;
            else fs::remove(path);
        }
    }

    Seen seen() const {
        Seen s;
        for (auto [dir, ram] : {std::pair{first, &s.ram_first}, std::pair{second, &s.ram_second}})
            if (auto v = json::parse(read_file(settings_file(dir)).value_or("{}"))) *ram = v->value("ram_gb", json::Value());
        auto store = load_mods_store();
        if (store)
            if (const Modpack* pack = find_modpack(*store, "default-vulcan"))
                for (const auto& m : pack->mods) {
                    if (m.slug == "sodium") s.sodium = m.enabled;
                    if (m.slug == "lithium") s.lithium = m.enabled;
                }
        s.active = load_instances().active_id;
        s.listed_first = load_crash_fix_undo_store(first).size();
        s.listed_second = load_crash_fix_undo_store(second).size();
        return s;
    }

    // `command` through the tool under strace, killed at its n-th rename;
    // whether it ran to its end instead.
    bool run_killed_at(const std::string& command, const std::string& args, int n) const {
        const std::string inject = "inject=rename:signal=SIGKILL:when=" + std::to_string(n);
        std::vector<std::string> argv{strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e", inject,
                                      QUORVANE_CLI_PATH, "invoke", command, args};
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, raw[0], &quiet, nullptr, raw.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        EXPECT_EQ(spawned, 0);
        if (spawned != 0) return true;
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << command << " at rename " << n << ": status " << status;
        return !killed;
    }

    // Undoes whatever the histories list, one entry at a time, as the player
    // would from the page (in either directory); how many undos that took,
    // none when one failed.
    std::optional<int> undo_everything_listed() const {
        for (int undos = 0; undos < 20; ++undos) {
            std::optional<std::string> id;
            for (const auto& dir : {first, second})
                if (auto listed = load_crash_fix_undo_store(dir); !id && !listed.empty()) id = listed.front().id;
            if (!id) return undos;
            const auto r = test::run_cli("undo_crash_fix", R"({"undoId":")" + *id + R"("})");
            if (r.status != 0) {
                ADD_FAILURE() << "undo " << *id << ": " << r.last_line();
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Kills `command` at every rename in turn, each time from the files as
    // `start` has them, undoes everything listed and compares with
    // `expected`; a batch listed twice (one undo each) also counts as wrong:
    // `batches` is how many undos the listed batches may take. The renames
    // the command took and the points that ended elsewhere.
    std::pair<int, std::vector<std::string>> sweep(const std::string& command, const std::string& args,
                                                   const std::map<fs::path, std::optional<std::string>>& start,
                                                   const Seen& expected, int batches) {
        std::vector<std::string> wrong;
        for (int n = 1; n < 100; ++n) {
            put_back(start);
            const bool completed = run_killed_at(command, args, n);
            const std::optional<int> undos = undo_everything_listed();
            if (const Seen now = seen(); !undos || *undos > batches || now != expected) {
                std::ostringstream os;
                os << "killed at rename " << n << ": " << now << ", undos " << undos.value_or(-1);
                wrong.push_back(os.str());
            }
            if (completed) {
                RecordProperty("kill_points", n - 1);
                RecordProperty("wrong_points", static_cast<int>(wrong.size()));
                return {n - 1, wrong};
            }
        }
        ADD_FAILURE() << command << " never ran to its end";
        return {0, wrong};
    }

    std::string strace;
    fs::path first, second;
    std::string second_id;
};

std::string lines(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& l : list) out += "\n  " + l;
    return out;
}

TEST_F(CrashFixKill, ABatchKilledAtAnyRenameIsUndoneWhole) {
    const Seen before = seen();
    ASSERT_EQ(before, (Seen{4, 3, true, false, "default", 0, 0}));
    const std::string batch = R"({"commands":[["set_ram_gb",6],["disable_mod","sodium"],["enable_mod","lithium"],)"
                              R"(["set_active_game_instance",")" + second_id + R"("],["set_ram_gb",8]]})";
    const auto [renames, wrong] = sweep("execute_crash_fix_commands", batch, files(), before, 1);
    EXPECT_GE(renames, 11);  // at least the entry's first write and two per step
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << renames << " kill points (and the run to its end) ended elsewhere:"
                               << lines(wrong);
}

// A later repair takes on the values an undone one gave it; an undo killed
// before that must not leave the later one going back only part of the way.
TEST_F(CrashFixKill, AnUndoKilledAtAnyRenameLeavesEverythingUndoable) {
    const Seen before = seen();
    auto run = [](const std::string& command, const std::string& args) {
        const auto r = test::run_cli(command, args);
        EXPECT_EQ(r.status, 0) << r.last_line();
        auto reply = json::parse(r.last_line());
        return reply && reply->is_object() ? reply->value("undo_id", std::string()) : std::string();
    };
    const std::string older = run("execute_crash_fix_commands",
                                  R"({"commands":[["set_ram_gb",6],["disable_mod","sodium"],["set_active_game_instance",")" +
                                      second_id + R"("]]})");
    const std::string later = run("execute_crash_fix_commands",
                                  R"({"commands":[["set_active_game_instance","default"],["set_ram_gb",8]]})");
    ASSERT_FALSE(older.empty());
    ASSERT_FALSE(later.empty());
    ASSERT_EQ(seen(), (Seen{8, 3, false, false, "default", 1, 1}));
    // Seconds apart, whatever the clock did (one second is another test's).
    for (const auto& [dir, at] : {std::pair{second, "1700000000"}, std::pair{first, "1700000001"}}) {
        auto entries = load_crash_fix_undo_store(dir);
        ASSERT_EQ(entries.size(), 1u);
        entries.front().applied_at = at;
        ASSERT_TRUE(write_file_atomic(crash_fix_undo_path(dir), serialize_crash_fix_undo_store({entries})));
    }

    const auto [renames, wrong] = sweep("undo_crash_fix", R"({"undoId":")" + older + R"("})", files(), before, 2);
    EXPECT_GE(renames, 4);  // the values, the later entry, the older one's removal
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << renames << " kill points (and the run to its end) ended elsewhere:"
                               << lines(wrong);
}

}  // namespace
}  // namespace qv

#endif
