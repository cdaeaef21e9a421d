/*
 * Runs the launch log and Fabric availability commands and compares their JSON replies. The log
 * test fills the buffer through the launch log functions themselves and reads it back through
 * commands. Availability is asked against a fake service and then, in the second test, against
 * profiles prepared on disk, with the service first answering an error and then not reachable.
 */
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "kit/fake_server.h"
#include "kit/recording_shell.h"
#include "kit/run_command.h"
#include "kit/scoped_endpoints.h"
#include "kit/temp_home.h"
#include "game/game_files.h"
#include "game/launch_log.h"
#include "platform/paths.h"
#include "platform/store_file.h"

namespace qv {
namespace {

class GameFileCommands : public test::HomeTest {
protected:
    CommandReply run(std::string name, std::string_view args) {
        return test::run_command(app, std::move(name), args);
    }
    test::RecordingShell shell;
    AppContext app{shell};
};

TEST_F(GameFileCommands, RuntimeLogsAndFabricAvailability) {
    // Lines are appended under the number this returns, so the session has to begin before the
    // first append.
    const uint64_t g = begin_launch_log_session();
    EXPECT_EQ(*run("get_runtime_launch_logs", "{}"), "[]");
    append_runtime_launch_log("[STDERR] boom", g);
    EXPECT_EQ(*run("get_runtime_launch_logs", "{}"), R"(["[STDERR] boom"])");
    EXPECT_EQ(*run("clear_runtime_launch_logs", "{}"), "null");
    EXPECT_EQ(*run("get_runtime_launch_logs", "{}"), "[]");

    test::FakeServer server;
    server.respond("GET", "/v2/versions/loader/1.21", test::FakeResponse::json(R"([{"loader":{"version":"1","stable":true}}])"));
    test::ScopedEndpoints ep([&](Endpoints& e) { e.fabric_meta_base = server.origin(); });
    EXPECT_EQ(*run("check_fabric_available", R"({"mcVersion":"1.21"})"), "true");
    // The server has no prepared answer for 1.8; the command replies false and not with an error.
    EXPECT_EQ(*run("check_fabric_available", R"({"mcVersion":"1.8"})"), "false");
    EXPECT_EQ(run("check_fabric_available", "{}").error(), "command check_fabric_available missing required key mcVersion");
}

// With the service giving no reply, the profile a launch keeps for the
// version answers as the launch would: Fabric starts from it. Only a plain
// version name reaches the version folder.
TEST_F(GameFileCommands, FabricAvailabilityOfflineFollowsTheKeptProfile) {
    const auto versions = game_folders(paths::app_data_dir());
    ASSERT_TRUE(create_dirs(versions.version_dir("1.21")));
    ASSERT_TRUE(write_file_atomic(versions.fabric_profile("1.21"), R"({"mainClass":"net.fabric.Knot","libraries":[]})"));
    ASSERT_TRUE(create_dirs(versions.version_dir("1.20")));
    // Cut-off JSON: a profile file that merely exists must not count. 1.19 gets no file at all.
    ASSERT_TRUE(write_file_atomic(versions.fabric_profile("1.20"), "{"));

    test::FakeServer server;
    server.respond("GET", "/v2/versions/loader/1.21", test::FakeResponse::text("down", 503));
    {
        // The inner scope ends this override before the next one is set. A 503 is a reply, so the
        // good profile for 1.21 is not consulted.
        test::ScopedEndpoints ep([&](Endpoints& e) { e.fabric_meta_base = server.origin(); });
        EXPECT_EQ(*run("check_fabric_available", R"({"mcVersion":"1.21"})"), "false");  // an answer, not an outage
    }
    test::ScopedEndpoints away([](Endpoints& e) { e.fabric_meta_base = "http://127.0.0.1:1"; });
    // "x/../1.21" would lead to the folder with the good profile, so a "true" here would show that
    // the name had been used as a path.
    for (const auto& [mc, want] : std::vector<std::pair<std::string, std::string>>{
             {"1.21", "true"}, {"1.20", "false"}, {"1.19", "false"}, {"x/../1.21", "false"}, {"..", "false"}})
        EXPECT_EQ(*run("check_fabric_available", R"({"mcVersion":")" + mc + R"("})"), want) << mc;
}

}  // namespace
}  // namespace qv
