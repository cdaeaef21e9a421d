// Repair batches and their undo through the command-line tool as separate
// processes. Killed at any file replacement: undoing whatever the histories
// then list must bring back every value from before the batch. Two at once:
// each must end as if one ran after the other.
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
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "crash_fix/crash_fix_steps.h"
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

// Two game directories: the first active with 4 GB of RAM, the second with
// 3; "default-vulcan" active with sodium on and lithium off.
class CrashFixProcesses : public test::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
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

    // The reply of a command through the tool, which must succeed.
    static json::Value reply_of(const test::CliRun& r, const std::string& what) {
        EXPECT_EQ(r.status, 0) << what << ": " << r.last_line();
        return json::parse(r.last_line()).value_or(json::Value());
    }
    static std::string undo_id_of(const test::CliRun& r) {
        const json::Value reply = reply_of(r, "the batch");
        return reply.is_object() && reply.value("undo_id", json::Value()).is_string()
                   ? reply["undo_id"].get<std::string>()
                   : std::string();
    }

    // Undoes, newest first, what the active directory's history lists, as
    // the player would from the page; the replies' summaries, none when an
    // undo failed or the history never emptied.
    std::optional<std::vector<std::string>> undo_listed_where_the_player_is() const {
        std::vector<std::string> summaries;
        for (int undos = 0; undos < 10; ++undos) {
            const auto listed = load_crash_fix_undo_store(active_game_dir());
            if (listed.empty()) return summaries;
            EXPECT_FALSE(listed.front().summary.empty()) << "listed with no summary: " << listed.front().id;
            const auto r = test::run_cli("undo_crash_fix", R"({"undoId":")" + listed.front().id + R"("})");
            if (r.status != 0) {
                ADD_FAILURE() << "undo " << listed.front().id << ": " << r.last_line();
                return std::nullopt;
            }
            const auto reply = json::parse(r.last_line());
            summaries.push_back(reply && reply->is_object() ? reply->value("summary", std::string()) : r.last_line());
        }
        return std::nullopt;
    }

    fs::path first, second;
    std::string second_id;
};

class CrashFixKill : public CrashFixProcesses {
protected:
    void SetUp() override {
        CrashFixProcesses::SetUp();
        if (HasFatalFailure()) return;
        auto tool = on_path("strace");
        if (!tool) GTEST_SKIP() << "strace is not installed";
        strace = *tool;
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

// Killed anywhere, a batch that switches the game directory is listed where
// the player is then: undoing only what the active directory lists brings
// back every value. The entry always names what the batch did or would do,
// and its undo names exactly the steps whose change had landed.
TEST_F(CrashFixKill, ABatchThatSwitchesDirectoryKilledAnywhereIsUndoneFromWhereThePlayerIs) {
    const Seen before = seen();
    ASSERT_EQ(before, (Seen{4, 3, true, false, "default", 0, 0}));
    const std::string batch = R"({"commands":[["set_ram_gb",6],["disable_mod","sodium"],["enable_mod","lithium"],)"
                              R"(["set_active_game_instance",")" + second_id + R"("],["set_ram_gb",8]]})";
    // Each step and how to tell that its change landed.
    const std::vector<std::pair<CrashFixCommand, std::function<bool(const Seen&)>>> steps{
        {fix::SetRamGb{6}, [](const Seen& s) { return s.ram_first == 6; }},
        {fix::DisableMod{"sodium"}, [](const Seen& s) { return !s.sodium; }},
        {fix::EnableMod{"lithium"}, [](const Seen& s) { return s.lithium; }},
        {fix::SetActiveGameInstance{second_id}, [&](const Seen& s) { return s.active == second_id; }},
        {fix::SetRamGb{8}, [](const Seen& s) { return s.ram_second == 8; }},
    };
    const auto start = files();
    std::vector<std::string> wrong;
    int n = 1;
    bool completed = false;
    for (; !completed && n < 100; ++n) {
        put_back(start);
        completed = run_killed_at("execute_crash_fix_commands", batch, n);
        const Seen killed = seen();
        std::string landed;
        for (const auto& [step, holds] : steps)
            if (holds(killed)) landed += (landed.empty() ? "" : "; ") + describe_crash_fix_command(step);
        const std::string expected_reply = "Undid: " + (landed.empty() ? std::string("nothing") : landed) + ".";

        const auto replies = undo_listed_where_the_player_is();
        std::ostringstream os;
        os << "killed at rename " << n << " (" << killed << "): ";
        if (!replies) os << "an undo failed";
        else if (const Seen now = seen(); now != before) os << "ended at " << now;
        else if (replies->size() > 1) os << "listed " << replies->size() << " times";
        else if (replies->size() == 1 && replies->front() != expected_reply)
            os << "undo replied \"" << replies->front() << "\" for \"" << expected_reply << "\"";
        else continue;
        wrong.push_back(os.str());
    }
    ASSERT_TRUE(completed) << "the batch never ran to its end";
    const int renames = n - 2;
    RecordProperty("kill_points", renames);
    RecordProperty("wrong_points", static_cast<int>(wrong.size()));
    EXPECT_GE(renames, 11);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << renames << " kill points (and the run to its end) ended elsewhere:"
                               << lines(wrong);
}

// Runs the calls through the tool as processes of their own, started
// together: each waits at a barrier (it says it is ready, then waits for a
// pipe to close) and all are let go at once.
std::vector<test::CliRun> run_together(const std::vector<std::pair<std::string, std::string>>& calls) {
    int ready[2], go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    std::vector<std::pair<pid_t, int>> started;  // process, its output
    for (const auto& [command, args] : calls) {
        std::vector<std::string> argv{QUORVANE_CLI_PATH, "invoke", command, args};
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) break;
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only calls safe after a fork until the tool starts.
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(go[1]);
            if (::write(ready[1], "x", 1) != 1) ::_exit(126);
            char c = 0;
            while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (pid < 0) {
            ::close(out[0]);
            break;
        }
        started.emplace_back(pid, out[0]);
    }
    ::close(ready[1]);
    ::close(go[0]);
    EXPECT_EQ(started.size(), calls.size()) << "fork";
    // Every process is at the barrier (or gone) before any goes on.
    char c = 0;
    for (size_t i = 0; i < started.size(); ++i) EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(go[1]);
    std::vector<test::CliRun> runs;
    for (const auto& [pid, out] : started) {
        test::CliRun run;
        char buf[4096];
        for (ssize_t got; (got = ::read(out, buf, sizeof buf)) != 0;)
            if (got > 0) run.output.append(buf, static_cast<size_t>(got));
            else if (errno != EINTR) break;
        ::close(out);
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        runs.push_back(std::move(run));
    }
    return runs;
}

class CrashFixOverlap : public CrashFixProcesses {
protected:
    static constexpr int kRounds = 20;
};

// Two undos at once, of a repair and of a later one that took its value on:
// both succeed and everything is as before both.
TEST_F(CrashFixOverlap, TwoUndosAtOnceEndBeforeBothRepairs) {
    const Seen before = seen();
    const auto start = files();
    std::vector<std::string> wrong;
    for (int round = 0; round < kRounds; ++round) {
        put_back(start);
        const std::string older = undo_id_of(test::run_cli("execute_crash_fix_commands", R"({"commands":[["set_ram_gb",6]]})"));
        const std::string later = undo_id_of(test::run_cli("execute_crash_fix_commands", R"({"commands":[["set_ram_gb",7]]})"));
        ASSERT_FALSE(older.empty() || later.empty());
        ASSERT_EQ(seen().ram_first, 7);
        const auto runs = run_together({{"undo_crash_fix", R"({"undoId":")" + older + R"("})"},
                                        {"undo_crash_fix", R"({"undoId":")" + later + R"("})"}});
        ASSERT_EQ(runs.size(), 2u);
        std::ostringstream os;
        if (runs[0].status != 0 || runs[1].status != 0 || seen() != before)
            os << "round " << round << ": " << seen() << "; replies " << runs[0].last_line() << " / "
               << runs[1].last_line();
        if (!os.str().empty()) wrong.push_back(os.str());
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << kRounds << " rounds ended elsewhere:" << lines(wrong);
}

// A repair beside one that switches the game directory: each records only
// its own changes, so undoing what the active directory lists (as the page
// shows it) ends before both, whichever ran first.
TEST_F(CrashFixOverlap, ARepairBesideOneThatSwitchesDirectoryRecordsOnlyItsOwn) {
    const Seen before = seen();
    const auto start = files();
    const std::string switching =
        R"({"commands":[["set_active_game_instance",")" + second_id + R"("],["set_ram_gb",8]]})";
    std::vector<std::string> wrong;
    for (int round = 0; round < kRounds; ++round) {
        put_back(start);
        const auto runs = run_together({{"execute_crash_fix_commands", switching},
                                        {"execute_crash_fix_commands", R"({"commands":[["set_ram_gb",6]]})"}});
        ASSERT_EQ(runs.size(), 2u);
        for (const auto& r : runs) ASSERT_FALSE(undo_id_of(r).empty()) << "round " << round;
        const Seen applied = seen();
        const auto replies = undo_listed_where_the_player_is();
        if (!replies || seen() != before) {
            std::ostringstream os;
            os << "round " << round << ": applied " << applied << ", undone " << seen();
            wrong.push_back(os.str());
        }
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << kRounds << " rounds ended elsewhere:" << lines(wrong);
}

}  // namespace
}  // namespace qv

#endif
