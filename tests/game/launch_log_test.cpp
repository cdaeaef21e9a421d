/*
 * Checks where launch log lines go and how progress is written for the shell. A logged line
 * reaches standard output, the caller's list and a shell event, while the runtime buffer is shared
 * state that accepts lines by launch generation. Starting a session raises the generation and
 * empties the buffer, so the tests count from the number they are given.
 */
#include "game/launch_log.h"

#include <gtest/gtest.h>

#include "kit/recording_shell.h"

namespace qv {
namespace {

TEST(LaunchLog, EachLineGoesThreeWays) {
    test::RecordingShell shell;
    std::vector<std::string> lines;
    testing::internal::CaptureStdout();
    launch_log(shell, lines, "  Version:    1.21");
    launch_log(shell, lines, std::string("[ERROR] \"quoted\""));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[QV]   Version:    1.21\n[QV] [ERROR] \"quoted\"\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"  Version:    1.21", "[ERROR] \"quoted\""}));
    auto events = shell.events_named("launch:log");
    ASSERT_EQ(events.size(), 2u);
    // The payload is a JSON string, so the quotes in the line are escaped there but not in the
    // other two places.
    EXPECT_EQ(events[1].payload_json, R"("[ERROR] \"quoted\"")");
}

TEST(LaunchLog, RuntimeBufferKeepsTheNewestLinesOfTheCurrentLaunch) {
    const uint64_t g = begin_launch_log_session();
    EXPECT_EQ(begin_launch_log_session(), g + 1);
    const uint64_t cur = g + 1;
    EXPECT_TRUE(get_runtime_launch_logs().empty());
    for (int i = 1; i <= 4001; ++i) append_runtime_launch_log("line " + std::to_string(i), cur);
    // Carries the previous generation and is dropped, which keeps a game that is still closing out
    // of the new log.
    append_runtime_launch_log("from an older game", g);
    auto logs = get_runtime_launch_logs();
    ASSERT_EQ(logs.size(), 4000u);
    EXPECT_EQ(logs.front(), "line 2");
    EXPECT_EQ(logs.back(), "line 4001");

    clear_runtime_launch_logs();  // the running game keeps writing afterwards
    append_runtime_launch_log("after clear", cur);
    EXPECT_EQ(get_runtime_launch_logs(), std::vector<std::string>{"after clear"});
    EXPECT_EQ(current_launch_generation(), cur);
    begin_launch_log_session();
    EXPECT_TRUE(get_runtime_launch_logs().empty());
}

TEST(LaunchLog, ProgressIsWrittenInItsShortestSinglePrecisionForm) {
    // The sum is 0.3 in single precision. Widened to double first, it would print as 0.30000001
    // and more digits.
    EXPECT_EQ(launch_progress_json("Downloading asset: a.ogg", 0.10f + 0.40f * 2.0f / 4.0f),
              R"({"message":"Downloading asset: a.ogg","progress":0.3})");
    EXPECT_EQ(launch_progress_json("Minecraft started!", 1.0f), R"({"message":"Minecraft started!","progress":1.0})");
    test::RecordingShell shell;
    emit_launch_progress(shell, "Loading asset index...", 0.52f);
    EXPECT_EQ(shell.events_named("launch:progress").at(0).payload_json,
              R"({"message":"Loading asset index...","progress":0.52})");
}

}  // namespace
}  // namespace qv
