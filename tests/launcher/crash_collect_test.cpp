#include "launcher/crash_collect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "kit/recording_shell.h"
#include "kit/temp_home.h"
#include "game/launch_log.h"
#include "platform/store_file.h"
#include "records/json.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

class CrashCollectTest : public test::HomeTest {
protected:
    fs::path game() const { return home().root() / "game"; }
    // Writes a file whose modification time is `age` before the launch start.
    void write(const fs::path& file, const std::string& text, std::chrono::seconds age) {
        ASSERT_TRUE(create_dirs(file.parent_path()));
        ASSERT_TRUE(write_file_atomic(file, text));
        const auto t = Clock::to_time_t(start - age);
        struct utimbuf times{t, t};
        ASSERT_EQ(::utime(file.c_str(), &times), 0);
    }
    Clock::time_point start = Clock::now();
};

TEST_F(CrashCollectTest, OnlyTheNewestFilesOfThisLaunchAreAttached) {
    const uint64_t gen = begin_launch_log_session();
    append_runtime_launch_log("game line", gen);
    write(game() / "crash-reports" / "old.txt", "too old", std::chrono::seconds(3));
    write(game() / "crash-reports" / "recent.txt", "first\r\nrecent\n", std::chrono::seconds(1));
    write(game() / "crash-reports" / "newer.txt", "newest crash\nSIGSEGV\n", std::chrono::seconds(-5));
    write(game() / "crash-reports" / "upper.TXT", "not a candidate", std::chrono::seconds(-9));
    write(game() / "hs_err_pid4242.log", "# A fatal error", std::chrono::seconds(0));
    write(game() / "hs_err_pid1.txt", "wrong ending", std::chrono::seconds(-9));
    set_last_launch_version_id("1.21.4");

    auto report = build_crash_report("Minecraft exited unexpectedly with exit code 1. This indicates a crash.", game(),
                                     start);
    EXPECT_EQ(report.logs, (std::vector<std::string>{"game line", "", "═══ crash-reports/newer.txt ═══", "newest crash",
                                                     "SIGSEGV", "", "═══ hs_err_pid4242.log (JVM crash log) ═══",
                                                     "# A fatal error"}));
    EXPECT_EQ(report.analysis.title, "Graphics driver / native crash");
    EXPECT_EQ(report.version_id, "1.21.4");
}

TEST_F(CrashCollectTest, LongAndInvalidFilesAndTheEvent) {
    const uint64_t gen = begin_launch_log_session();
    (void)gen;
    // 15999 ASCII bytes then a 3-byte character across the 16000 mark.
    std::string text = std::string(15999, 'a') + "\xE2\x82\xAC" + std::string(998, 'b');
    EXPECT_EQ(shorten_crash_text(text), std::string(15999, 'a') + "\n... (truncated, 1001 more characters)");
    EXPECT_EQ(shorten_crash_text(std::string(20000, 'x')),
              std::string(16000, 'x') + "\n... (truncated, 4000 more characters)");
    EXPECT_EQ(shorten_crash_text("short"), "short");

    write(game() / "crash-reports" / "bad.txt", "invalid \xFF utf-8", std::chrono::seconds(0));
    test::RecordingShell shell;
    collect_crash_report(shell, "exit", game(), start);
    auto event = shell.wait_for("minecraft:crash");
    ASSERT_TRUE(event);
    auto payload = json::parse(event->payload_json);
    ASSERT_TRUE(payload);
    EXPECT_TRUE((*payload)["logs"].empty());
    EXPECT_EQ((*payload)["analysis"]["title"], "Unknown cause");
}

}  // namespace
}  // namespace qv
