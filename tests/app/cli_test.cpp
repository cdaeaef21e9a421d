// The command-line tool as a user runs it: many at once, and a launch from a
// terminal that stays with the game.
#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "auth/accounts/account_store.h"
#include "kit/temp_home.h"
#include "platform/autostart.h"
#include "platform/desktop_entry.h"
#include "platform/paths.h"
#include "records/accounts.h"
#include "records/mods.h"
#include "records/settings.h"
#include "settings/settings_store.h"
#include "launcher/launch_fixture.h"
#include "mods/mods_store.h"
#include "net/endpoints.h"
#include "platform/process.h"
#include "platform/store_file.h"
#include "settings/instances.h"

#ifdef QUORVANE_CLI_PATH

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A run that ended on a signal or lost its reply fails here; many run side
// by side, as a script or the test suite does. exit() used to run while the
// blocking pool's threads were still starting up and crashed about once in a
// thousand runs of a command answered from that pool, hence the count.
TEST(Cli, ParallelRunsAllAnswerAndExitCleanly) {
    struct Run {
        const char* command;
        const char* reply_prefix;
    };
    // Answered from the blocking pool (three in four runs), and synchronously.
    const Run runs[] = {{"list_accounts", "{\"accounts\":[]"},
                        {"list_accounts", "{\"accounts\":[]"},
                        {"list_accounts", "{\"accounts\":[]"},
                        {"get_system_info", "{\"total_ram_gb\":"}};
    constexpr int kWorkers = 16, kRunsEach = 250;
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kRunsEach; ++i) {
                const Run& run = runs[(w + i) % std::size(runs)];
                auto r = run_process(QUORVANE_CLI_PATH, {"invoke", run.command, "{}"}, {.timeout = 60s});
                std::string failure;
                if (!r)
                    failure = r.error();
                else if (!r->status.success() || !r->out.starts_with(run.reply_prefix) || !r->out.ends_with("\n"))
                    failure = describe(r->status) + ", out: " + r->out + ", err: " + r->err;
                if (!failure.empty()) {
                    std::lock_guard lock(mutex);
                    failures.push_back(std::string(run.command) + ": " + failure);
                }
            }
        });
    }
    for (auto& t : workers) t.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kWorkers * kRunsEach
                                  << " runs failed; first: " << failures.front();
}

// The tool's own answers before any command runs: its help, a name it does
// not know, arguments that are no JSON object. Each ends at once.
TEST(Cli, HelpUnknownNamesAndArgumentsThatAreNoObject) {
    auto run = [](const std::vector<std::string>& args) {
        auto r = run_process(QUORVANE_CLI_PATH, args, {.timeout = 60s});
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r.value_or(ProcessOutput{});
    };
    auto joined = [](const std::vector<std::string>& args) {
        std::string all;
        for (const auto& a : args) all += (all.empty() ? "" : " ") + a;
        return all;
    };

    // The help lists the dispatcher's table, every name on a line of its own.
    const auto help = run({"--help"});
    EXPECT_EQ(help.status, ExitStatus{.code = 0}) << help.err;
    EXPECT_TRUE(help.out.starts_with("usage: quorvane-cli invoke <command> ['<json args>']\n")) << help.out;
    EXPECT_EQ(help.err, "");
    const auto names = command_names();
    ASSERT_GT(names.size(), 50u);
    for (std::string_view name : names)
        EXPECT_NE(help.out.find("\n  " + std::string(name) + "\n"), std::string::npos) << name;
    for (const char* word : {"-h", "help"}) {
        const auto same = run({word});
        EXPECT_EQ(same.status, ExitStatus{.code = 0}) << word;
        EXPECT_EQ(same.out, help.out) << word;
    }

    auto not_object = [](const std::string& kind) {
        return "The arguments must be one JSON object, such as '{\"name\": \"value\"}' (or '{}'), not " + kind + ".\n";
    };
    const std::string usage =
        "usage: quorvane-cli invoke <command> ['<json args>']\n       quorvane-cli --help\n"
        "'quorvane-cli --help' lists the commands.\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;  // the whole of standard error
    } cases[] = {
        {{"invoke", "list_acounts"}, 1, "Command list_acounts not found\nDid you mean list_accounts?\n"},
        {{"invoke", "List_Accounts"}, 1, "Command List_Accounts not found\nDid you mean list_accounts?\n"},
        {{"invoke", "launch"}, 1, "Command launch not found\nDid you mean launch_minecraft?\n"},
        {{"invoke", "get_setings"}, 1, "Command get_setings not found\nDid you mean get_settings?\n"},
        {{"invoke", "kill"}, 1, "Command kill not found\nDid you mean kill_minecraft?\n"},
        {{"invoke", "list_modpack", "{}"}, 1, "Command list_modpack not found\nDid you mean list_modpacks?\n"},
        {{"invoke", "xyzzy"}, 1, "Command xyzzy not found\n'quorvane-cli --help' lists the commands.\n"},
        {{"invoke", "get_settings", "[]"}, 1, not_object("an array")},
        {{"invoke", "get_settings", "\"x\""}, 1, not_object("a string")},
        {{"invoke", "get_settings", "1"}, 1, not_object("a number")},
        {{"invoke", "get_settings", "null"}, 1, not_object("null")},
        {{"invoke", "get_settings", "true"}, 1, not_object("true or false")},
        {{"invoke", "get_settings", "[{\"a\":1}]"}, 1, not_object("an array")},
        {{}, 2, usage},
        {{"--hepl"}, 2, usage},
        {{"invoke"}, 2, usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const auto r = run(c.args);
        EXPECT_EQ(r.status, ExitStatus{.code = c.status});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // Text that is no JSON at all is refused the same way.
    const auto broken = run({"invoke", "get_settings", "{"});
    EXPECT_EQ(broken.status, ExitStatus{.code = 1});
    EXPECT_TRUE(broken.err.starts_with("The arguments are not JSON: ")) << broken.err;
}

// A store that does not read fails the command with a text naming the file
// and the copy kept of it around the reader's text; its log line names them
// on every call, not only on the one that kept it, and says that the file is
// left as it is.
TEST(Cli, AnUnreadableStoreFailsItsCommandAndEveryCallNamesTheFileAndTheCopy) {
    const struct {
        const char* command;
        const char* file;
        std::string reader_error;
    } cases[] = {
        {"list_modpacks", "modpacks.json", parse_mods_store_json("{\"modpacks\": [").error()},
        {"list_accounts", "accounts.json", parse_account_store_json("{\"modpacks\": [").error()},
        {"set_active_modpack", "modpacks.json", parse_mods_store_json("{\"modpacks\": [").error()},
        {"remove_account", "accounts.json", parse_account_store_json("{\"modpacks\": [").error()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        test::TempHome home;
        const fs::path store = paths::app_data_dir() / c.file;
        ASSERT_TRUE(create_dirs(store.parent_path()));
        ASSERT_TRUE(write_file_atomic(store, "{\"modpacks\": ["));
        for (int call = 1; call <= 3; ++call) {
            SCOPED_TRACE(call);
            auto r = run_process(QUORVANE_CLI_PATH, {"invoke", c.command, "{\"id\":\"x\"}"}, {.timeout = 60s});
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->status, ExitStatus{.code = 1});
            const auto kept = kept_unreadable_copies(store);
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(read_file(kept[0]), "{\"modpacks\": [");
            EXPECT_EQ(read_file(store), "{\"modpacks\": [");
            const std::string log_line = "[Store] " + store.string() + " does not read (" + c.reader_error +
                                         "); a copy is kept as " + kept[0].filename().string() +
                                         "; the file stays as it is and what needs it fails with that error until "
                                         "it is mended or removed\n";
            EXPECT_EQ(r->err, log_line + store.string() + " is damaged (" + c.reader_error +
                                  "). A copy of it is kept beside it as " + kept[0].filename().string() +
                                  ". Mend or remove the file to go on.\n");
        }
        // What the window reads at start to name them.
        auto listed = run_process(QUORVANE_CLI_PATH, {"invoke", "list_unreadable_stores"}, {.timeout = 60s});
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(listed->status, ExitStatus{.code = 0}) << listed->err;
        const auto entries = json::Value::parse(listed->out.substr(0, listed->out.find('\n')));
        ASSERT_EQ(entries.size(), 1u) << listed->out;
        EXPECT_EQ(entries[0]["store"], std::string(c.file).substr(0, std::string(c.file).find('.')));
        EXPECT_EQ(entries[0]["file"], store.string());
        EXPECT_EQ(entries[0]["kept_copy"], kept_unreadable_copies(store).at(0).string());
        EXPECT_EQ(entries[0]["error"], c.reader_error);
        // Mended: nothing is listed any more.
        ASSERT_TRUE(write_file_atomic(store, std::string(c.file) == "accounts.json" ? "{\"accounts\":[]}"
                                                                              : serialize_mods_store_pretty(default_mods_store())));
        auto mended = run_process(QUORVANE_CLI_PATH, {"invoke", "list_unreadable_stores"}, {.timeout = 60s});
        ASSERT_TRUE(mended) << mended.error();
        EXPECT_EQ(mended->out, "[]\n") << mended->err;
    }
}

// Every form of a store that does not read names the file, in the command's
// error and in the log line, on every call: one with nothing in it to keep
// (empty, a folder, a link that leads in a circle) as much as a damaged one.
TEST(Cli, EveryFormOfAnUnreadableStoreNamesTheFile) {
    const struct {
        const char* form;
        std::function<void(const fs::path&)> make;
        bool kept;  // a copy of it can be kept beside it
    } forms[] = {
        {"empty", [](const fs::path& p) { ASSERT_TRUE(write_file_atomic(p, "")); }, false},
        {"cut off", [](const fs::path& p) { ASSERT_TRUE(write_file_atomic(p, "{\"modpacks\": [{\"id\": \"a\", \"na")); }, true},
        {"wrong types", [](const fs::path& p) { ASSERT_TRUE(write_file_atomic(p, "{\"modpacks\": 5, \"accounts\": \"x\"}")); }, true},
        {"not JSON", [](const fs::path& p) { ASSERT_TRUE(write_file_atomic(p, "{broken")); }, true},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false},
        {"a link in a circle",
         [](const fs::path& p) {
             fs::create_symlink(p.filename().string() + ".loop", p);
             fs::create_symlink(p.filename(), p.string() + ".loop");
         },
         false},
        {"unreadable by its mode",
         [](const fs::path& p) {
             ASSERT_TRUE(write_file_atomic(p, "{}"));
             fs::permissions(p, fs::perms::none);
         },
         true},
    };
    const struct {
        const char* file;
        const char* command;
        const char* args;
    } commands[] = {
        {"modpacks.json", "list_modpacks", "{}"},
        {"modpacks.json", "create_modpack", "{\"name\":\"New\"}"},
        {"accounts.json", "list_accounts", "{}"},
        {"accounts.json", "remove_account", "{\"id\":\"x\"}"},
    };
    for (const auto& form : forms) {
        if (std::string_view(form.form) == "unreadable by its mode" && ::geteuid() == 0) continue;  // root reads it
        for (const auto& c : commands) {
            SCOPED_TRACE(std::string(form.form) + ": " + c.command);
            test::TempHome home;
            const fs::path store = paths::app_data_dir() / c.file;
            ASSERT_TRUE(create_dirs(store.parent_path()));
            form.make(store);
            for (int call = 1; call <= 2; ++call) {
                SCOPED_TRACE(call);
                auto r = run_process(QUORVANE_CLI_PATH, {"invoke", c.command, c.args}, {.timeout = 60s});
                ASSERT_TRUE(r) << r.error();
                EXPECT_EQ(r->status, ExitStatus{.code = 1});
                const auto kept = kept_unreadable_copies(store);
                ASSERT_EQ(kept.size(), form.kept ? 1u : 0u);
                // The log line, then the error: both name the file and the reader's text.
                const size_t log_end = r->err.find('\n');
                ASSERT_NE(log_end, std::string::npos) << r->err;
                const std::string log = r->err.substr(0, log_end), error = r->err.substr(log_end + 1);
                const std::string head = store.string() + " is damaged (";
                ASSERT_TRUE(error.starts_with(head)) << r->err;
                const std::string reader = error.substr(head.size(), error.find(").", head.size()) - head.size());
                EXPECT_FALSE(reader.empty()) << error;
                EXPECT_TRUE(log.starts_with("[Store] " + store.string() + " does not read (" + reader + "); ")) << log;
                EXPECT_TRUE(log.ends_with("; the file stays as it is and what needs it fails with that error until it "
                                          "is mended or removed"))
                    << log;
                const std::string copy =
                    form.kept ? " A copy of it is kept beside it as " + kept[0].filename().string() + "." : "";
                EXPECT_EQ(error, head + reader + ")." + copy + " Mend or remove the file to go on.\n");
            }
            // The window's notice names it too, with the reader's own text.
            auto listed = run_process(QUORVANE_CLI_PATH, {"invoke", "list_unreadable_stores"}, {.timeout = 60s});
            ASSERT_TRUE(listed) << listed.error();
            const auto entries = json::Value::parse(listed->out.substr(0, listed->out.find('\n')));
            ASSERT_EQ(entries.size(), 1u) << listed->out;
            EXPECT_EQ(entries[0]["file"], store.string());
            EXPECT_EQ(entries[0]["kept_copy"].is_null(), !form.kept);
            const std::string error = entries[0]["error"].get<std::string>();
            EXPECT_EQ(error.find(store.string()), std::string::npos) << error;
            EXPECT_FALSE(error.empty());
        }
    }
}

// Start at login turned on from the tool starts the window program beside
// it; without one there, nothing is written and the switch stays off.
TEST(Cli, StartAtLoginStartsTheWindowProgram) {
    const fs::path cli = QUORVANE_CLI_PATH;
    const fs::path window = cli.parent_path() / kWindowProgramName;
    Settings on = default_settings();
    on.windows_autostart = true;
    const std::string args = "{\"settings\":" + settings_to_json(on) + "}";
    auto switch_stored = [] {
        auto r = run_process(QUORVANE_CLI_PATH, {"invoke", "get_settings"}, {.timeout = 60s});
        return r && r->out.find("\"windows_autostart\":true") != std::string::npos;
    };
    {
        test::TempHome home;
        if (!fs::exists(window)) GTEST_SKIP() << "no window program in this build";
        auto r = run_process(cli, {"invoke", "save_settings", args}, {.timeout = 60s});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->status, ExitStatus{.code = 0}) << r->err;
        const std::string entry = read_file(autostart_entry_path()).value_or("(none)");
        EXPECT_NE(entry.find("\nExec=" + desktop_exec_arg(window.native()) + "\n"), std::string::npos) << entry;
        EXPECT_TRUE(switch_stored());
    }
    {
        // The tool alone in a folder of its own.
        test::TempHome home;
        const fs::path lone = home.root() / "bin" / kCliProgramName;
        fs::create_directories(lone.parent_path());
        fs::copy_file(cli, lone);
        auto r = run_process(lone, {"invoke", "save_settings", args}, {.timeout = 60s});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->status, ExitStatus{.code = 1});
        EXPECT_EQ(r->err, "The window program is not installed beside quorvane-cli (no " +
                              (lone.parent_path() / kWindowProgramName).string() +
                              "), and it is what a desktop entry starts\n");
        EXPECT_FALSE(path_exists(autostart_entry_path()));
        EXPECT_FALSE(switch_stored());
    }
}

// The tool started by the test, its standard output collected line by line.
class CliRun {
public:
    CliRun(const std::vector<std::string>& args, EnvAdditions env) {
        ChildProcess::Options options;
        options.env = std::move(env);
        options.on_stdout = [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            cv_.notify_all();
        };
        auto child = ChildProcess::spawn(QUORVANE_CLI_PATH, args, std::move(options));
        if (!child) ADD_FAILURE() << child.error();
        else process_.emplace(std::move(*child));
    }
    ~CliRun() {
        if (process_) (void)process_->kill();
    }

    bool wait_for_line(const std::string& line, std::chrono::seconds timeout = 120s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return index_locked(line) >= 0; });
    }
    // The position of the first line equal to `line`; -1 when there is none.
    int index_of(const std::string& line) {
        std::lock_guard lock(mutex_);
        return index_locked(line);
    }
    std::string all_lines() {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& l : lines_) out += l + "\n";
        return out;
    }
    ChildProcess& process() { return *process_; }

private:
    int index_locked(const std::string& line) const {
        for (size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i] == line) return static_cast<int>(i);
        return -1;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    std::optional<ChildProcess> process_;
};

// Processes (the game) whose working folder is `dir`.
std::vector<pid_t> processes_in(const fs::path& dir) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_ec;
        if (fs::read_symlink(entry.path() / "cwd", link_ec) == dir) pids.push_back(std::stoi(name));
    }
    return pids;
}

class CliLaunch : public test::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        ASSERT_TRUE(upsert_account(test::e2e_account()));
        game.emplace();
        // The served version, for the tool's own process.
        endpoints_file = home().root() / "endpoints.json";
        ASSERT_TRUE(write_file_atomic(endpoints_file, endpoints_to_json(*endpoints())));
        game_dir = active_game_dir();
    }

    static std::string launch_args(const std::string& version_id) {
        return std::string(R"({"accountId":")") + test::e2e_account().id + R"(","versionId":")" + version_id + R"("})";
    }
    std::unique_ptr<CliRun> launch() {
        return std::make_unique<CliRun>(
            std::vector<std::string>{"invoke", "launch_minecraft", launch_args(test::kVersionId)},
            EnvAdditions{{kEndpointsEnvVar, endpoints_file.string()}});
    }
    // Plays the game once and ends it.
    void play_once() {
        auto cli = launch();
        ASSERT_TRUE(cli->wait_for_line("null")) << cli->all_lines();
        ASSERT_TRUE(write_file_atomic(game_dir / "stop-game", "0"));
        auto status = cli->process().wait();
        ASSERT_TRUE(status) << status.error();
        ASSERT_EQ(*status, ExitStatus{.code = 0}) << cli->all_lines();
    }

    std::optional<test::GameServer> game;
    fs::path endpoints_file;
    fs::path game_dir;
};

TEST_F(CliLaunch, StaysWithTheGameUntilItEndsThenPrintsTheEnd) {
    auto cli = launch();
    ASSERT_TRUE(cli->wait_for_line("null")) << cli->all_lines();
    ASSERT_TRUE(cli->wait_for_line("[MC] helper on the class path")) << cli->all_lines();
    // The game runs on; so does the tool, and the game's output still flows.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(cli->process().try_wait(), std::nullopt) << cli->all_lines();
    EXPECT_FALSE(processes_in(game_dir).empty());

    ASSERT_TRUE(write_file_atomic(game_dir / "stop-game", "0"));
    auto status = cli->process().wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, ExitStatus{.code = 0}) << cli->all_lines();
    const int reply = cli->index_of("null");
    const int last_line = cli->index_of("[MC] stopping with 0");
    const int end = cli->index_of(R"({"event":"minecraft:exit","payload":null})");
    EXPECT_LT(reply, last_line) << cli->all_lines();
    EXPECT_LT(last_line, end) << cli->all_lines();
}

TEST_F(CliLaunch, InterruptStopsTheGameAndTheTool) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        auto cli = launch();
        ASSERT_TRUE(cli->wait_for_line("null")) << cli->all_lines();
        ASSERT_TRUE(cli->wait_for_line("[MC] helper on the class path")) << cli->all_lines();
        ASSERT_FALSE(processes_in(game_dir).empty());

        ASSERT_EQ(::kill(cli->process().pid(), sig), 0);
        auto status = cli->process().wait();
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(*status, ExitStatus{.code = 128 + sig}) << cli->all_lines();
        EXPECT_GE(cli->index_of(R"({"event":"minecraft:exit","payload":null})"), 0) << cli->all_lines();
        // The game went with it (killed, not left without its pipes).
        for (int i = 0; i < 600 && !processes_in(game_dir).empty(); ++i) std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(processes_in(game_dir).empty());
    }
}

// A version played once starts again with every service gone (the launch
// log says so); a version never played still fails as without a network,
// and one whose stored file was edited is refused for that.
TEST_F(CliLaunch, AVersionPlayedBeforeStartsWithEveryServiceUnreachable) {
    play_once();
    game.reset();  // the served host no longer takes connections

    auto cli = launch();
    ASSERT_TRUE(cli->wait_for_line("null")) << cli->all_lines();
    ASSERT_TRUE(cli->wait_for_line("[MC] helper on the class path")) << cli->all_lines();
    const int offline = cli->index_of("[QV]   Version manifest unreachable: starting e2e-1.0 from its stored files");
    EXPECT_GE(offline, 0) << cli->all_lines();
    EXPECT_LT(offline, cli->index_of("[QV]   Status: cached")) << cli->all_lines();
    EXPECT_GE(cli->index_of("[QV]   All assets cached"), 0) << cli->all_lines();
    ASSERT_TRUE(write_file_atomic(game_dir / "stop-game", "0"));
    auto status = cli->process().wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, ExitStatus{.code = 0}) << cli->all_lines();

    auto never = run_process(QUORVANE_CLI_PATH, {"invoke", "launch_minecraft", launch_args("e2e-never-played")},
                             {.env = {{kEndpointsEnvVar, endpoints_file.string()}}, .timeout = 120s});
    ASSERT_TRUE(never) << never.error();
    EXPECT_EQ(never->status, ExitStatus{.code = 1}) << never->out << never->err;
    EXPECT_NE(never->err.find("Could not load the Minecraft version manifest after 3 attempts: Version manifest "
                              "request failed: "),
              std::string::npos)
        << never->err;
    EXPECT_EQ(never->out.find("Version manifest unreachable"), std::string::npos) << never->out;

    // The stored version file edited since its check: refused in its own
    // words, with the network's text kept in the launch log.
    const fs::path stored = paths::app_data_dir() / "versions" / test::kVersionId / (std::string(test::kVersionId) + ".json");
    ASSERT_TRUE(write_file_atomic(stored, *read_file(stored) + "\n"));
    auto edited = run_process(QUORVANE_CLI_PATH, {"invoke", "launch_minecraft", launch_args(test::kVersionId)},
                              {.env = {{kEndpointsEnvVar, endpoints_file.string()}}, .timeout = 120s});
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_EQ(edited->status, ExitStatus{.code = 1}) << edited->out << edited->err;
    // (The home is written as "~" in texts that leave the program.)
    const std::string refusal = "\"message\":\"The stored version file ~/" +
                                stored.lexically_relative(home().home()).string() +
                                " no longer matches the digest it was checked with";
    EXPECT_NE(edited->err.find(refusal), std::string::npos) << refusal << "\n" << edited->err;
    EXPECT_NE(edited->err.find("\"  Could not load the Minecraft version manifest after 3 attempts: "),
              std::string::npos)
        << edited->err;
    EXPECT_EQ(edited->out.find("Version manifest unreachable"), std::string::npos) << edited->out;
}

// Ctrl+C while the launch is still preparing: the tool waits for the launch
// to answer, so that a game it has just started is not left behind.
TEST_F(CliLaunch, InterruptDuringThePreparationStillEndsTheGame) {
    game->server.hold("GET", "/mc/game/version_manifest_v2.json");
    auto cli = launch();
    const bool preparing = cli->wait_for_line("[QV] ║  KEVO – Minecraft Launch");
    ASSERT_EQ(::kill(cli->process().pid(), SIGINT), 0);
    game->server.release("GET", "/mc/game/version_manifest_v2.json");
    ASSERT_TRUE(preparing) << cli->all_lines();
    auto status = cli->process().wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, ExitStatus{.code = 128 + SIGINT}) << cli->all_lines();
    const int reply = cli->index_of("null");
    EXPECT_GE(reply, 0) << cli->all_lines();
    EXPECT_GT(cli->index_of(R"({"event":"minecraft:exit","payload":null})"), reply) << cli->all_lines();
    for (int i = 0; i < 600 && !processes_in(game_dir).empty(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(processes_in(game_dir).empty());
}

}  // namespace
}  // namespace qv

#endif
