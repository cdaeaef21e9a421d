#include "kit/recording_shell.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

TEST(RecordingShell, RecordsEventsAndWaitsForOnesFromOtherThreads) {
    RecordingShell shell;
    std::thread emitter([&] {
        for (int i = 0; i < 3; ++i) shell.emit("launch:progress", R"({"n":)" + std::to_string(i) + "}");
        shell.emit("minecraft:exit", "{}");
    });
    auto third = shell.wait_for("launch:progress", 3);
    emitter.join();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->payload_json, R"({"n":2})");
    EXPECT_TRUE(shell.wait_for("minecraft:exit"));
    EXPECT_FALSE(shell.wait_for("never", 1, 10ms));
    EXPECT_EQ(shell.count("launch:progress"), 3u);
    EXPECT_EQ(shell.event_names(),
              (std::vector<std::string>{"launch:progress", "launch:progress", "launch:progress",
                                        "minecraft:exit"}));
    shell.clear();
    EXPECT_TRUE(shell.events().empty());
}

TEST(RecordingShell, RecordsAssetScopeGrantsAndCanRefuseThem) {
    RecordingShell shell;
    ASSERT_TRUE(shell.allow_asset_file("/data/a.png"));
    ASSERT_TRUE(shell.allow_asset_dir("/data/videos", true));
    shell.fail_asset_scope("scope refused");
    auto refused = shell.allow_asset_file("/data/b.png");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "scope refused");

    auto grants = shell.asset_grants();
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[0].path, "/data/a.png");
    EXPECT_FALSE(grants[0].is_dir);
    EXPECT_TRUE(grants[1].is_dir);
    EXPECT_TRUE(grants[1].recursive);
}

}  // namespace
}  // namespace qv::test
