// A real launch end to end: the launcher lays out the served version, picks
// the machine's JDK, starts the compiled game and reports its output and end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <sstream>
#include <thread>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "launcher/game_process.h"
#include "game/launch_log.h"
#include "launcher/launch_pipeline.h"
#include "launch_fixture.h"
#include "settings/instances.h"
#include "settings/settings_store.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::GameServer;
using test::RecordingShell;

class LaunchE2ETest : public test::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        ASSERT_TRUE(upsert_account(test::e2e_account()));
    }
    void TearDown() override {
        (void)kill_minecraft(shell);
        HomeTest::TearDown();
    }

    void stop_game(const std::string& code) {
        const fs::path file = active_game_dir() / "stop-game";
        ASSERT_TRUE(write_file_atomic(file, code));
    }

    static bool contains(const std::vector<std::string>& lines, std::string_view needle) {
        for (const auto& l : lines)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }

    std::vector<std::string> log_events() const {
        std::vector<std::string> out;
        for (const auto& e : shell.events_named("launch:log")) out.push_back(*json::from_text<std::string>(e.payload_json));
        return out;
    }

    GameServer game;
    RecordingShell shell;
};

TEST_F(LaunchE2ETest, LaunchesTheGameStreamsItsOutputAndReportsItsEnd) {
    const LaunchRequest request{test::e2e_account().id, test::kVersionId, std::nullopt};
    ASSERT_EQ(launch_minecraft(shell, request), CommandReply(std::string("null")));
    EXPECT_TRUE(minecraft_running());

    // The game is running: a second launch is refused by the running-game guard.
    auto refused = launch_minecraft(shell, request);
    ASSERT_FALSE(refused);
    auto report = json::parse(refused.error());
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["message"], "Minecraft is already running. Close it before starting another instance.");
    EXPECT_EQ((*report)["version_id"], test::kVersionId);
    EXPECT_EQ((*report)["logs"].back(),
              "[ERROR] Minecraft is already running. Close it before starting another instance.");

    stop_game("0");
    ASSERT_TRUE(shell.wait_for("minecraft:exit"));
    EXPECT_FALSE(minecraft_running());
    EXPECT_EQ(shell.count("minecraft:crash"), 0u);

    const auto runtime = get_runtime_launch_logs();
    EXPECT_TRUE(contains(runtime, "game started --username Steve --uuid 01234567-89ab-cdef-0123-456789abcdef"));
    EXPECT_TRUE(contains(runtime, "helper on the class path"));
    EXPECT_TRUE(contains(runtime, "[STDERR] warn line"));
    EXPECT_TRUE(contains(runtime, "bad\xEF\xBF\xBD"));  // invalid byte replaced, the reader went on
    EXPECT_TRUE(contains(runtime, "stopping with 0"));
    // The game printed its whole command line: the token and the home folder
    // reach no log line (runtime buffer, "launch:log").
    const std::string home_dir = home().home().string();
    EXPECT_TRUE(contains(runtime, "--accessToken ******** in ~/"));
    for (const auto& l : runtime) {
        EXPECT_EQ(l.find(test::kToken), std::string::npos) << l;
        EXPECT_EQ(l.find(home_dir + "/"), std::string::npos) << l;
    }
    EXPECT_FALSE(contains(runtime, "--demo"));

    const auto lines = log_events();
    EXPECT_TRUE(contains(lines, "  Player:     Steve"));
    EXPECT_TRUE(contains(lines, "  Java needed: 17"));
    EXPECT_TRUE(contains(lines, "  Found (system): "));
    EXPECT_TRUE(contains(lines, "  Minecraft started successfully!"));
    EXPECT_TRUE(contains(lines, "--accessToken"));
    EXPECT_TRUE(contains(lines, "********"));
    for (const auto& l : lines) EXPECT_EQ(l.find(test::kToken), std::string::npos) << l;

    const auto progress = shell.events_named("launch:progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().payload_json, R"({"message":"Minecraft started!","progress":1.0})");
    std::vector<double> values;
    for (const auto& p : progress) values.push_back((*json::parse(p.payload_json))["progress"].get<double>());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));

    // The Java search ran beside the downloads; its lines stay where the
    // section puts them.
    const auto java_section = std::find(lines.begin(), lines.end(), "─── [7/7] Java & Launch ───────────────────");
    ASSERT_NE(java_section, lines.end());
    ASSERT_GE(lines.end() - java_section, 10);
    EXPECT_TRUE(java_section[1].starts_with("  RAM limit: "));
    EXPECT_EQ(java_section[2], "");
    EXPECT_EQ(java_section[3], "─── Java Search ───────────────────────────");
    EXPECT_EQ(java_section[4], "  Required Java: 17");
    EXPECT_EQ(java_section[5], "  Target Java:   17 (auto)");
    EXPECT_TRUE(java_section[6].starts_with("  Found (system): ")) << java_section[6];
    EXPECT_TRUE(java_section[7].starts_with("  Java version: ")) << java_section[7];
    EXPECT_EQ(java_section[8], "  Java feature: 17");
    EXPECT_EQ(java_section[-1], "");
    EXPECT_EQ(java_section[-2], "  [1/1] minecraft/sounds/a.ogg");

    // A second launch finds every file cached, then the game crashes.
    shell.clear();
    ASSERT_EQ(launch_minecraft(shell, request), CommandReply(std::string("null")));
    const auto second = log_events();
    EXPECT_TRUE(contains(second, "  Status: cached"));
    EXPECT_TRUE(contains(second, "  All assets cached"));
    for (const auto& p : shell.events_named("launch:progress"))
        EXPECT_EQ(p.payload_json.find("Downloading"), std::string::npos) << p.payload_json;

    stop_game("3");
    auto crash = shell.wait_for("minecraft:crash");
    ASSERT_TRUE(crash);
    EXPECT_EQ(shell.count("minecraft:exit"), 0u);
    auto payload = json::parse(crash->payload_json);
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["message"], "Minecraft exited unexpectedly with exit code 3. This indicates a crash.");
    EXPECT_EQ((*payload)["version_id"], test::kVersionId);
    EXPECT_EQ((*payload)["analysis"]["title"], "Out of memory");
    EXPECT_EQ((*payload)["analysis"]["action"]["type"], "IncreaseRam");
    std::vector<std::string> crash_logs = (*payload)["logs"];
    EXPECT_TRUE(contains(crash_logs, "═══ crash-reports/crash-game-client.txt ═══"));
    EXPECT_TRUE(contains(crash_logs, "stopping with 3"));
    // The crash file repeats the command line; the report the page shows and copies has it masked too.
    EXPECT_TRUE(contains(crash_logs, "--accessToken ******** in ~/"));
    for (const auto& l : crash_logs) {
        EXPECT_EQ(l.find(test::kToken), std::string::npos) << l;
        EXPECT_EQ(l.find(home_dir + "/"), std::string::npos) << l;
    }
    for (const auto& l : log_events()) {
        EXPECT_EQ(l.find(test::kToken), std::string::npos) << l;
        EXPECT_EQ(l.find(home_dir + "/"), std::string::npos) << l;
    }
    EXPECT_FALSE(minecraft_running());
}

TEST_F(LaunchE2ETest, ThroughTheDispatcherAnUnknownAccountRejectsWithAReport) {
    AppContext app{shell};
    std::promise<CommandReply> reply;
    CommandCall call{"launch_minecraft", json::Value{{"accountId", "nobody"}, {"versionId", test::kVersionId}}};
    ASSERT_TRUE(invoke_handler(app, call, [&](CommandReply r) { reply.set_value(std::move(r)); }));
    auto r = reply.get_future().get();
    ASSERT_FALSE(r);
    auto report = json::parse(r.error());
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["message"], "Account not found. Please sign in again.");
    EXPECT_EQ((*report)["logs"].back(), "[ERROR] Account not found. Please sign in again.");
    EXPECT_EQ((*report)["version_id"], test::kVersionId);
    EXPECT_FALSE(launch_preparing());
    EXPECT_EQ(game.server.request_count(), 0u);

    // A missing versionId is the shell's argument error, not a report, and logs nothing.
    shell.clear();
    std::promise<CommandReply> reply2;
    CommandCall bad{"launch_minecraft", json::Value{{"accountId", "nobody"}}};
    ASSERT_TRUE(invoke_handler(app, bad, [&](CommandReply r) { reply2.set_value(std::move(r)); }));
    auto r2 = reply2.get_future().get();
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error(), "command launch_minecraft missing required key versionId");
    EXPECT_EQ(shell.count("launch:log"), 0u);
}

TEST_F(LaunchE2ETest, ASecondLaunchWhileOneIsPreparedIsRefusedAndLeavesTheFlag) {
    game.server.hold("GET", "/mc/game/version_manifest_v2.json");
    const LaunchRequest missing{test::e2e_account().id, "not-in-manifest", std::nullopt};
    std::thread first([&] { (void)launch_minecraft(shell, missing); });
    const bool first_asked = game.server.wait_for_requests(1);
    auto second = launch_minecraft(shell, missing);
    const bool preparing = launch_preparing();
    game.server.release("GET", "/mc/game/version_manifest_v2.json");
    first.join();
    ASSERT_TRUE(first_asked);
    ASSERT_FALSE(second);
    EXPECT_EQ((*json::parse(second.error()))["message"],
              "Minecraft is already being prepared. Please wait for the current launch.");
    EXPECT_TRUE(preparing);
    EXPECT_FALSE(launch_preparing());
}

// A busy machine can take seconds to start Java; the watch ends as soon as it
// has died, so a long one costs nothing where Java is meant to die.
struct LongStartWatch {
    LongStartWatch() { set_start_watch_duration(std::chrono::seconds(30)); }
    ~LongStartWatch() { set_start_watch_duration(std::chrono::milliseconds(1500)); }
};

// Launches the test version with a start watch long enough for a busy
// machine, expecting Java to end within it: the crash report the page gets.
std::string launch_with_java_dying_in_start_up(RecordingShell& shell) {
    const LongStartWatch watch;
    auto r = launch_minecraft(shell, LaunchRequest{test::e2e_account().id, test::kVersionId, std::nullopt});
    if (r) {
        ADD_FAILURE() << "the launch went on";
        return {};
    }
    const auto report = json::parse(r.error());
    const std::string message = report ? (*report)["message"].get<std::string>() : std::string();
    EXPECT_TRUE(message.starts_with("Java exited during Minecraft startup (exit code: 1).\n\n")) << r.error();
    return r.error();
}

// Java that ends within the start watch fails the launch with its exit code
// and the last lines of its output; no watcher reports it afterwards.
TEST(LaunchStartWatch, JavaThatEndsAtOnceFailsTheLaunch) {
    test::TempHome home;
    ASSERT_TRUE(upsert_account(test::e2e_account()));
    GameServer game("NoSuchMainClass");
    RecordingShell shell;
    const std::string report_text = launch_with_java_dying_in_start_up(shell);
    auto report = json::parse(report_text);
    ASSERT_TRUE(report) << report_text;
    const std::string message = (*report)["message"];
    EXPECT_NE(message.find("[STDERR] Error: Could not find or load main class NoSuchMainClass"), std::string::npos);
    EXPECT_EQ((*report)["analysis"]["title"], "Broken game installation");
    EXPECT_EQ((*report)["analysis"]["action"]["type"], "ClearLaunchCaches");
    EXPECT_FALSE(minecraft_running());
    EXPECT_FALSE(launch_preparing());
    EXPECT_EQ(shell.count("minecraft:exit") + shell.count("minecraft:crash"), 0u);
}

// With the home folder behind a symbolic link (image-based systems), the
// game prints its working folder resolved: the launch's error text, which
// quotes the game's last lines, and those lines name neither form of it.
TEST(LaunchStartWatch, TheErrorTextOfAGameUnderAHomeBehindALinkNamesNoFormOfIt) {
    test::TempHome home;
    const fs::path real = home.root() / "var" / "home" / "ann";
    const fs::path link = home.root() / "home-ann";
    fs::create_directories(real);
    fs::create_directory_symlink(real, link);
    home.set("HOME", link.string());
    home.set("XDG_DATA_HOME", std::nullopt);  // the game's folder under the home, as on most systems
    ASSERT_TRUE(upsert_account(test::e2e_account()));
    GameServer game;
    RecordingShell shell;
    // The game prints its lines, then finds the stop file and ends at once.
    const fs::path game_dir = active_game_dir();
    ASSERT_TRUE(game_dir.string().starts_with(link.string())) << game_dir;
    ASSERT_TRUE(create_dirs(game_dir));
    ASSERT_TRUE(write_file_atomic(game_dir / "stop-game", "1"));

    const std::string report_text = launch_with_java_dying_in_start_up(shell);
    auto report = json::parse(report_text);
    ASSERT_TRUE(report) << report_text;
    const std::string message = (*report)["message"];
    EXPECT_NE(message.find(" in ~/"), std::string::npos) << message;
    for (const std::string& name : {real.string(), link.string()}) {
        EXPECT_EQ(report_text.find(name), std::string::npos) << name << " in " << report_text;
        for (const auto& line : get_runtime_launch_logs()) EXPECT_EQ(line.find(name), std::string::npos) << line;
    }
}

// A configured "java" that leaves a `sleep` behind, holding the output pipes
// it inherited, both when asked for its version and when it runs the game.
// The game waits for "stop-game" in its working folder; in the mode "die" it
// ends at once with exit code 1.
class LeftoverHelperLaunchTest : public test::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        ASSERT_TRUE(upsert_account(test::e2e_account()));
        helpers_ = home().root() / "helpers";
        const fs::path java = home().root() / "java-with-helpers" / "bin" / "java";
        ASSERT_TRUE(create_dirs(java.parent_path()));
        ASSERT_TRUE(write_file_atomic(
            java, "#!/bin/sh\n"
                  "sleep 30 &\n"
                  "echo $! >> '" + helpers_.string() + "'\n"
                  "if [ \"$1\" = -version ]; then\n"
                  "  echo 'openjdk version \"17.0.9\" 2024-01-16' >&2\n"
                  "  exit 0\n"
                  "fi\n"
                  "if [ \"$(cat '" + (home().root() / "mode").string() + "' 2>/dev/null)\" = die ]; then\n"
                  "  echo 'dying' >&2; exit 1\n"
                  "fi\n"
                  "echo 'game up'\n"
                  "while [ ! -f stop-game ]; do sleep 0.02; done\n"
                  "rm -f stop-game\n"
                  "exit 0\n"));
        ::chmod(java.c_str(), 0755);
        Settings s = load_settings();
        s.java_executable = java.string();
        ASSERT_TRUE(save_settings(s));
        set_start_watch_duration(std::chrono::milliseconds(300));
        set_exit_watch_interval(std::chrono::milliseconds(50));
    }
    void TearDown() override {
        (void)kill_minecraft(shell);
        kill_helpers();
        set_start_watch_duration(std::chrono::milliseconds(1500));
        set_exit_watch_interval(std::chrono::milliseconds(400));
        HomeTest::TearDown();
    }
    std::string helpers_text() const { return read_file(helpers_).value_or(""); }
    void kill_helpers() {
        std::istringstream pids(helpers_text());
        for (pid_t pid; pids >> pid;) ::kill(pid, SIGKILL);
    }
    // A launch that does not come back in time fails the test; its helpers
    // are then killed, which frees a launch stuck on their pipes.
    CommandReply launch() {
        auto done = std::async(std::launch::async, [this] {
            return launch_minecraft(shell, LaunchRequest{test::e2e_account().id, test::kVersionId, std::nullopt});
        });
        if (done.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
            ADD_FAILURE() << "the launch waited for a helper's pipes";
            while (done.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) kill_helpers();
        }
        return done.get();
    }
    void set_mode(const std::string& mode) { ASSERT_TRUE(write_file_atomic(home().root() / "mode", mode)); }
    void stop_game() { ASSERT_TRUE(write_file_atomic(active_game_dir() / "stop-game", "0")); }

    GameServer game;
    RecordingShell shell;
    fs::path helpers_;
};

TEST_F(LeftoverHelperLaunchTest, TheGamesEndIsReportedAndTheNextLaunchAllowed) {
    for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(launch(), CommandReply(std::string("null"))) << "launch " << round;
        EXPECT_TRUE(minecraft_running());
        if (round == 1) {
            // Java ran twice: once for the search, whose banner also gave the
            // version line, and once as the game.
            const std::string runs = helpers_text();
            EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 2);
            bool logged = false;
            for (const auto& e : shell.events_named("launch:log"))
                logged |= e.payload_json == R"("  Java version: openjdk version \"17.0.9\" 2024-01-16")";
            EXPECT_TRUE(logged);
        }
        stop_game();
        ASSERT_TRUE(shell.wait_for("minecraft:exit", round, std::chrono::seconds(10))) << "launch " << round;
        EXPECT_FALSE(minecraft_running());
        EXPECT_FALSE(launch_preparing());
    }
    EXPECT_EQ(shell.count("minecraft:crash"), 0u);
}

TEST_F(LeftoverHelperLaunchTest, JavaThatDiesInStartUpDoesNotKeepTheLaunchPrepared) {
    set_mode("die");
    // The watch ends as soon as the Java has died, so a long one costs
    // nothing and a slow shell on a busy machine still dies inside it.
    set_start_watch_duration(std::chrono::seconds(30));
    for (int round = 1; round <= 2; ++round) {
        auto r = launch();
        ASSERT_FALSE(r) << "launch " << round;
        const std::string message = (*json::parse(r.error()))["message"];
        EXPECT_EQ(message, "Java exited during Minecraft startup (exit code: 1).\n\n[STDERR] dying")
            << "launch " << round;
        EXPECT_FALSE(launch_preparing());
        EXPECT_FALSE(minecraft_running());
    }
}

// A Java that can no longer be waited for in its first moments (here the
// system reaps children, as a library that ignores SIGCHLD makes it do) fails
// the launch with the system's text rather than passing for a started game.
TEST_F(LeftoverHelperLaunchTest, AJavaThatCannotBeWatchedInStartUpFailsTheLaunch) {
    // Children are reaped by the system from the moment the game is started
    // (the Java search before it waits for its own runs).
    class ReapingShell : public RecordingShell {
    public:
        void emit(std::string_view event, std::string payload_json) override {
            if (event == "launch:progress" && payload_json.find("Starting Minecraft...") != std::string::npos) {
                struct sigaction ignore {};
                ignore.sa_handler = SIG_IGN;
                ::sigaction(SIGCHLD, &ignore, nullptr);
            }
            RecordingShell::emit(event, std::move(payload_json));
        }
    } reaping;
    struct RestoreChildSignal {
        ~RestoreChildSignal() {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(SIGCHLD, &dfl, nullptr);
        }
    } restore;
    set_mode("die");
    set_start_watch_duration(std::chrono::seconds(5));
    auto done = std::async(std::launch::async, [&] {
        return launch_minecraft(reaping, LaunchRequest{test::e2e_account().id, test::kVersionId, std::nullopt});
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto r = done.get();
    ASSERT_FALSE(r) << "the launch counted a Java it could not watch as started";
    const std::string message = (*json::parse(r.error()))["message"];
    EXPECT_EQ(message, "Minecraft started, but its Java process could not be monitored: No child processes (os error 10)");
    EXPECT_FALSE(launch_preparing());
    EXPECT_FALSE(minecraft_running());
}

}  // namespace
}  // namespace qv
