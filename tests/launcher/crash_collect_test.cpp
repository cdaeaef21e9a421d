/*
 * Puts crash files with chosen contents and ages into a fake game folder and checks the report
 * that comes out: which files are picked, how their text is masked, shortened and split into
 * lines, and which cause the analysis names. Each test begins a launch log session, writes its
 * files and has the report built with the start time that the ages were counted from. One test
 * goes through collect_crash_report() and reads the event that the shell recorded.
 */
#include "launcher/crash_collect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "auth/accounts/account_store.h"
#include "kit/recording_shell.h"
#include "kit/temp_home.h"
#include "game/launch_log.h"
#include "platform/store_file.h"
#include "platform/utf8.h"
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
        // A positive age lies before the launch and a negative one after it: -5 sets a time five
        // seconds after start. Both to_time_t and utime work in whole seconds here.
        const auto t = Clock::to_time_t(start - age);
        struct utimbuf times{t, t};
        ASSERT_EQ(::utime(file.c_str(), &times), 0);
    }
    // The launch time that write() counts from and that the tests pass to the collector; both must
    // use the same value.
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
    // The game's own log comes first, then a blank line and a heading before each attached file;
    // the line breaks at the files' ends add no empty line.
    EXPECT_EQ(report.logs, (std::vector<std::string>{"game line", "", "═══ crash-reports/newer.txt ═══", "newest crash",
                                                     "SIGSEGV", "", "═══ hs_err_pid4242.log (JVM crash log) ═══",
                                                     "# A fatal error"}));
    EXPECT_EQ(report.analysis.title, "Graphics driver / native crash");
    EXPECT_EQ(report.version_id, "1.21.4");
}

// A crash file is masked whole before it is cut into the report's lines: a
// token the file wraps onto a second line and the home folder wrapped the
// same way leave no piece in any line, and one cut off by the length limit
// leaves none either.
TEST_F(CrashCollectTest, CrashFilesAreMaskedBeforeTheyAreCutIntoLines) {
    const std::string token = "M.C507_BAY.0.U.-Cq*ab!Cd$Ef/gh+ij==";
    StoredAccount account;
    account.id = "p1";
    account.username = "Ann";
    account.msa_refresh_token = token;
    ASSERT_TRUE(upsert_account(account));
    const std::string home_path = home().home().string();
    (void)begin_launch_log_session();
    // The line breaks fall after the token's 17th character and before the last three of the home
    // path, so searching single lines would miss both there.
    const std::string file = "Description: Rendering\n\tat a.b(Token " + token.substr(0, 17) + "\n" + token.substr(17) +
                             ")\nDirectory: " + home_path.substr(0, home_path.size() - 3) + "\n" +
                             home_path.substr(home_path.size() - 3) + "/.minecraft\n" +
                             std::string(16000 - 20, 'x') + token + "\n";
    write(game() / "crash-reports" / "crash.txt", file, std::chrono::seconds(0));
    const auto report = build_crash_report("exit code 1", game(), start);
    for (const auto& line : report.logs) {
        // Slides an 8-character window over the token, 28 positions for its 35 characters, so a
        // leftover piece of eight or more is caught.
        for (size_t k = 0; k + 8 <= token.size(); ++k) EXPECT_EQ(line.find(token.substr(k, 8)), std::string::npos) << line;
        EXPECT_EQ(line.find(home_path.substr(0, home_path.size() - 3)), std::string::npos) << line;
        EXPECT_EQ(line.find(home_path.substr(home_path.size() - 3) + "/.minecraft"), std::string::npos) << line;
    }
    // The second line of the wrapped path keeps its place and the text after the home folder; only
    // the folder's part has become ~.
    EXPECT_NE(std::ranges::find(report.logs, "~/.minecraft"), report.logs.end());
}

TEST_F(CrashCollectTest, LongAndInvalidFilesAndTheEvent) {
    const uint64_t gen = begin_launch_log_session();
    (void)gen;
    // 15999 ASCII bytes then a 3-byte character across the 16000 mark.
    std::string text = std::string(15999, 'a') + "\xE2\x82\xAC" + std::string(998, 'b');
    // The character starts at byte 15999 and would end past 16000, so the cut falls before it. The
    // number in the note counts bytes: 3 + 998 = 1001.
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
    // This session has no game line, so the entries are the blank line, the heading and the file's
    // single line.
    EXPECT_EQ((*payload)["logs"].size(), 3u);
    EXPECT_EQ((*payload)["logs"][2], "invalid \uFFFD utf-8");
    EXPECT_EQ((*payload)["analysis"]["title"], "Unknown cause");
}

// Crash files with bytes that are not UTF-8 anywhere in them are still
// attached and classified, each bad sequence shown as U+FFFD.
TEST_F(CrashCollectTest, CrashFilesWithInvalidBytesAreKeptWithReplacements) {
    const std::string body = "java.lang.OutOfMemoryError: Java heap space";
    const std::string r = "\uFFFD";
    // Fills the excerpt up to one byte before its limit.
    const std::string long_tail = std::string(kCrashFileExcerptBytes - 1 - body.size() - 1, 'a');
    // lines leaves out the blank line and the heading that each report starts with. A cut-off
    // sequence such as E2 82 becomes one U+FFFD, while C0 AF becomes two, since C0 can start no
    // valid sequence. In the last case the text before the bad bytes ends at 15999, a 3-byte
    // replacement no longer fits, and both are counted as cut: 6.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"at the start", "\xFF" + body, {r + body}},
        {"in the middle", "---- Minecraft Crash Report ----\n\xC0\xAF" + body + "\n",
         {"---- Minecraft Crash Report ----", r + r + body}},
        {"at the end", body + "\n\xFE", {body, r}},
        {"a truncated multi-byte sequence at the end", body + "\n\xE2\x82", {body, r}},
        {"a truncated sequence before a line feed", body + " \xF0\x9F\x98\nnext", {body + " " + r, "next"}},
        {"a lone continuation byte inside a word", "Out\x80OfMemoryError\n" + body, {"Out" + r + "OfMemoryError", body}},
        // The replacement counts in the 16000-byte excerpt and is never cut.
        {"invalid bytes at the excerpt's limit", body + "\n" + long_tail + "\xFF\xFF",
         {body, long_tail, "... (truncated, 6 more characters)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)begin_launch_log_session();
        std::error_code ec;
        fs::remove_all(game(), ec);
        write(game() / "crash-reports" / "crash-2024-05-01_12.00.00-client.txt", c.bytes, std::chrono::seconds(0));
        auto report = build_crash_report("exit code 1", game(), start);
        std::vector<std::string> want{"", "═══ crash-reports/crash-2024-05-01_12.00.00-client.txt ═══"};
        want.insert(want.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(report.logs, want);
        // The error text in body stays whole in each case, so the cause is found despite the bad
        // bytes.
        EXPECT_EQ(report.analysis.title, "Out of memory");
        for (const auto& line : report.logs) EXPECT_TRUE(is_valid_utf8(line)) << line;
    }
}

}  // namespace
}  // namespace qv
