#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "kit/fake_server.h"
#include "kit/recording_shell.h"
#include "kit/run_command.h"
#include "kit/scoped_endpoints.h"
#include "kit/temp_home.h"
#include "game/launch_log.h"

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
    EXPECT_EQ(*run("check_fabric_available", R"({"mcVersion":"1.8"})"), "false");
    EXPECT_EQ(run("check_fabric_available", "{}").error(), "command check_fabric_available missing required key mcVersion");
}

}  // namespace
}  // namespace qv
