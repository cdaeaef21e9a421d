#include "launcher/game_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <future>
#include <mutex>
#include <thread>

#include "kit/recording_shell.h"
#include "kit/temp_home.h"
#include "game/launch_log.h"
#include "launcher/launch_pipeline.h"
#include "platform/utf8.h"
#include "records/json.h"
#include "settings/settings_store.h"
#include "social/kevoui_contact.h"
#include "social/presence.h"

namespace qv {
namespace {

// A shell with a "main" window whose requests are recorded.
class WindowShell : public test::RecordingShell {
public:
    bool has_window(std::string_view label) override { return label == "main"; }
    std::expected<void, std::string> window_action(std::string_view, WindowAction a) override {
        std::lock_guard lock(mutex_);
        actions_.push_back(a);
        return {};
    }
    std::vector<WindowAction> actions() {
        std::lock_guard lock(mutex_);
        return actions_;
    }

private:
    std::mutex mutex_;
    std::vector<WindowAction> actions_;
};

class GameProcessTest : public test::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        set_presence_sender([this](PresenceCommand c) {
            std::lock_guard lock(mutex_);
            if (auto* a = std::get_if<PresenceSetActivity>(&c)) presence_.push_back(a->details);
        });
    }
    void TearDown() override {
        (void)kill_minecraft(shell);
        set_presence_sender({});
        set_exit_watch_interval(std::chrono::milliseconds(400));
        HomeTest::TearDown();
    }
    ChildProcess spawn(const std::string& script) {
        auto child = ChildProcess::spawn("/bin/sh", {"-c", script}, {});
        EXPECT_TRUE(child);
        return std::move(*child);
    }
    std::vector<std::string> presence() {
        std::lock_guard lock(mutex_);
        return presence_;
    }

    WindowShell shell;
    std::mutex mutex_;
    std::vector<std::string> presence_;
};

TEST_F(GameProcessTest, KillWithoutAGameDoesNothing) {
    EXPECT_TRUE(kill_minecraft(shell));
    EXPECT_TRUE(shell.events().empty());
    EXPECT_FALSE(minecraft_running());
}

TEST_F(GameProcessTest, KillStopsTheGameWithOneExitAndNoCrash) {
    Settings s = load_settings();
    s.open_after_close = true;
    ASSERT_TRUE(save_settings(s));
    register_game_process(shell, spawn("sleep 60"), home().root(), std::chrono::system_clock::now());
    EXPECT_TRUE(minecraft_running());
    kevoui_last_contact_ms().store(1234);

    ASSERT_TRUE(kill_minecraft(shell));
    EXPECT_FALSE(minecraft_running());
    EXPECT_EQ(kevoui_last_contact_ms().load(), 0u);
    EXPECT_EQ(presence(), std::vector<std::string>{"In Launcher"});
    EXPECT_EQ(shell.actions(),
              (std::vector<WindowAction>{WindowAction::Unminimize, WindowAction::Show, WindowAction::Focus}));
    EXPECT_EQ(shell.count("minecraft:exit"), 1u);
    // The watcher finds the slot empty and ends quietly.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    EXPECT_EQ(shell.count("minecraft:exit"), 1u);
    EXPECT_EQ(shell.count("minecraft:crash"), 0u);
}

// A game that ended before its watcher noticed is cleared by the next launch's
// guard, and the launcher goes back to idle there and then.
TEST_F(GameProcessTest, TheGuardClearsAFinishedGameAndResetsTheIdleState) {
    // The watcher must not look before the guard does, however slowly the
    // shell ends: it reads the interval when it starts and sleeps an hour.
    set_exit_watch_interval(std::chrono::hours(1));
    register_game_process(shell, spawn("exit 0"), home().root(), std::chrono::system_clock::now());
    kevoui_last_contact_ms().store(99);
    GameSlotState state;
    while ((state = check_game_slot_for_launch()) == GameSlotState::Running)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(state, GameSlotState::ClearedFinished);
    EXPECT_FALSE(minecraft_running());
    EXPECT_EQ(kevoui_last_contact_ms().load(), 0u);
    EXPECT_EQ(presence(), std::vector<std::string>{"In Launcher"});
    EXPECT_EQ(check_game_slot_for_launch(), GameSlotState::Empty);
}

// A game that leaves a helper behind holding its output pipes (a browser
// opened from the game) is still reported when it ends, and the launcher is
// idle again at once.
TEST_F(GameProcessTest, AGameWhoseHelperKeepsItsPipesIsReportedAtItsEnd) {
    using namespace std::chrono_literals;
    set_exit_watch_interval(50ms);
    struct Case {
        const char* script;
        const char* event;
    } cases[] = {{"sleep 30 & echo bye; exit 0", "minecraft:exit"}, {"sleep 30 & exit 3", "minecraft:crash"}};
    for (const auto& c : cases) {
        shell.clear();
        ChildProcess child = spawn(c.script);
        const pid_t group = child.pid();
        register_game_process(shell, std::move(child), home().root(), std::chrono::system_clock::now());
        auto ended = shell.wait_for(c.event, 1, 10s);
        ::kill(-group, SIGKILL);  // the helper
        ASSERT_TRUE(ended) << c.script;
        EXPECT_FALSE(minecraft_running()) << c.script;
        EXPECT_EQ(check_game_slot_for_launch(), GameSlotState::Empty) << c.script;
        EXPECT_EQ(shell.count("minecraft:exit") + shell.count("minecraft:crash"), 1u) << c.script;
    }
}

// The watcher of a game that ended is still handing over its last lines when
// the next game is registered: the new game is not its to report on, so the
// running flag stays set and no end is told.
TEST_F(GameProcessTest, AWatcherLateFromAnEndedGameLeavesTheNextGameAlone) {
    using namespace std::chrono_literals;
    set_exit_watch_interval(10ms);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ChildProcess::Options slow;
    slow.on_stdout = [released](const std::string&) { released.wait(); };
    auto first = ChildProcess::spawn("/bin/sh", {"-c", "echo last words; exit 0"}, slow);
    ASSERT_TRUE(first);
    register_game_process(shell, std::move(*first), home().root(), std::chrono::system_clock::now());
    std::this_thread::sleep_for(300ms);  // its watcher has seen the end and waits for the line
    register_game_process(shell, spawn("sleep 30"), home().root(), std::chrono::system_clock::now());
    release.set_value();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(minecraft_running());
    EXPECT_EQ(shell.count("minecraft:exit") + shell.count("minecraft:crash"), 0u);
    EXPECT_TRUE(presence().empty());
}

TEST_F(GameProcessTest, SignalAndNegativeExitsAreCrashes) {
    register_game_process(shell, spawn("kill -9 $$"), home().root(), std::chrono::system_clock::now());
    auto crash = shell.wait_for("minecraft:crash");
    ASSERT_TRUE(crash);
    auto payload = json::parse(crash->payload_json);
    EXPECT_EQ((*payload)["message"], "Minecraft was terminated by signal 9 (SIGKILL). This indicates a crash.");
    EXPECT_EQ((*payload)["analysis"]["title"], "Process killed by the operating system");
    EXPECT_EQ(shell.count("minecraft:exit"), 0u);
    EXPECT_TRUE(shell.actions().empty());  // open_after_close is off
    EXPECT_EQ(abnormal_exit_message(ExitStatus{-1, std::nullopt}),
              "Minecraft exited unexpectedly with exit code -1. This indicates a crash.");
    EXPECT_EQ(startup_exit_status_text(ExitStatus{1, std::nullopt}), "exit code: 1");
    EXPECT_EQ(startup_exit_status_text(ExitStatus{static_cast<int>(0xC0000005u), std::nullopt}),
              "exit code: 0xc0000005");
}

// A game that can no longer be waited for (reaped by someone else) is not
// "still running" for ever: the watcher ends with a crash report that says
// so, and the next launch's guard takes it for ended.
TEST_F(GameProcessTest, AGameThatCannotBeWaitedForNoLongerCountsAsRunning) {
    using namespace std::chrono_literals;
    Settings s = load_settings();
    s.open_after_close = true;
    ASSERT_TRUE(save_settings(s));
    auto reaped_elsewhere = [this] {
        ChildProcess child = spawn("echo last words; exit 0");
        int st = 0;
        EXPECT_EQ(::waitpid(child.pid(), &st, 0), child.pid());
        return child;
    };

    set_exit_watch_interval(20ms);
    kevoui_last_contact_ms().store(5);
    register_game_process(shell, reaped_elsewhere(), home().root(), std::chrono::system_clock::now());
    auto crash = shell.wait_for("minecraft:crash", 1, 10s);
    ASSERT_TRUE(crash) << "the watcher still takes the game for running";
    auto payload = json::parse(crash->payload_json);
    EXPECT_EQ((*payload)["message"], "The Minecraft process could not be monitored: No child processes (os error 10)");
    EXPECT_FALSE(minecraft_running());
    EXPECT_EQ(kevoui_last_contact_ms().load(), 0u);
    EXPECT_EQ(presence(), std::vector<std::string>{"In Launcher"});
    EXPECT_EQ(shell.actions(),
              (std::vector<WindowAction>{WindowAction::Unminimize, WindowAction::Show, WindowAction::Focus}));
    EXPECT_EQ(shell.count("minecraft:exit"), 0u);
    EXPECT_EQ(check_game_slot_for_launch(), GameSlotState::Empty);

    // The guard looks before the watcher does.
    set_exit_watch_interval(std::chrono::hours(1));
    register_game_process(shell, reaped_elsewhere(), home().root(), std::chrono::system_clock::now());
    EXPECT_EQ(check_game_slot_for_launch(), GameSlotState::ClearedFinished);
    EXPECT_FALSE(minecraft_running());
}

TEST_F(GameProcessTest, OutputLinesOfTheCurrentLaunchOnly) {
    const uint64_t gen = begin_launch_log_session();
    auto out = game_output_reader(shell, false, gen);
    auto err = game_output_reader(shell, true, gen);
    out("");
    err("warning");
    (void)begin_launch_log_session();  // a later launch: the old readers' lines are dropped
    out("late line");
    EXPECT_TRUE(get_runtime_launch_logs().empty());
    std::vector<std::string> payloads;
    for (const auto& e : shell.events_named("launch:log")) payloads.push_back(e.payload_json);
    EXPECT_EQ(payloads, (std::vector<std::string>{R"("")", R"("[STDERR] warning")"}));
}

TEST(LaunchLogText, TokenMaskedAndLongArgumentsCut) {
    const TextMask mask = TextMask({}, "/home/ann").with_secret("abc.def");
    EXPECT_EQ(launch_argument_log_text("abc.def", mask), "********");
    EXPECT_EQ(launch_argument_log_text("-Dx=abc.def", mask), "-Dx=********");
    EXPECT_EQ(launch_argument_log_text(std::string(119, 'x') + "\xC3\xA9yz", mask), std::string(119, 'x') + "…");
    EXPECT_EQ(launch_argument_log_text(std::string(120, 'x'), mask), std::string(120, 'x'));
}

// Wherever the 120-byte cut falls, the listing never shows a piece of the
// home folder: it is masked before the cut, and the cut never splits a
// character.
TEST(LaunchLogText, LongArgumentUnderTheHomeFolderShowsNoPrefixOfIt) {
    const std::string home = "/home/Zo\u00eb \u00dcnal";
    const TextMask mask({}, home);
    for (size_t pad = 0; pad <= 130; ++pad) {
        const std::string arg = "-Dlib=" + std::string(pad, 'x') + home + "/.minecraft/natives/\u00dcber-\u00e9t\u00e9/" +
                                std::string(100, 'y');
        std::string shown = launch_argument_log_text(arg, mask);
        EXPECT_TRUE(is_valid_utf8(shown)) << pad;
        ASSERT_TRUE(shown.ends_with("…")) << pad;
        shown.resize(shown.size() - std::string_view("…").size());
        EXPECT_LE(shown.size(), 120u);
        EXPECT_EQ(shown.find("/home"), std::string::npos) << shown;
        for (size_t k = 2; k <= home.size(); ++k)
            EXPECT_FALSE(shown.ends_with(home.substr(0, k))) << pad << ": " << shown;
        EXPECT_TRUE(shown.starts_with("-Dlib=" + std::string(pad, 'x') + "~") || pad + 6 >= 120) << shown;
    }
}

}  // namespace
}  // namespace qv
