// The developer tool end to end: an analysis against a fake backend, its
// steps applied, then undone; "settings.json" ends as it began.
#include <gtest/gtest.h>

#include "kit/fake_server.h"
#include "kit/run_cli.h"
#include "kit/temp_home.h"
#include "kit/test_ca.h"
#include "platform/store_file.h"
#include "records/json.h"
#include "settings/instances.h"
#include "settings/settings_store.h"

#ifdef QUORVANE_CLI_PATH

namespace qv {
namespace {

// The last line the tool printed, and its exit status.
std::string run(const std::string& command, const std::string& args, int& status) {
    const auto r = test::run_cli(command, args);
    status = r.status;
    return r.last_line();
}

TEST(CrashCli, AnalyseApplyUndo) {
    test::TempHome home;
    const char* host = "api.quorvane.example";
    test::FakeServer backend(test::TestCa::shared().issue({host}));
    backend.respond("POST", "/crashanalysisApi/index.php",
                    test::FakeResponse::json(R"({"cause":"Out of memory","fix":"Give the game more RAM","direct_fix":true,)"
                                             R"("commands":[{"op":"set_ram_gb","value":6},)"
                                             R"({"op":"set_jvm_args","version_id":"1.21","args":"-XX:+UseG1GC"}]})"));
    json::Value overrides = {
        {"backend_base", backend.origin_for(host)},
        {"version_manifest_base", backend.origin_for(host)},
        {"crash_analysis_api_key", std::string(64, 'b')},
        {"ca_file", test::TestCa::shared().cert_file().string()},
        {"resolve", json::Value::array({backend.resolve_entry(host)})},
    };
    const auto file = home.root() / "endpoints.json";
    ASSERT_TRUE(write_file_atomic(file, json::dump_compact(overrides)));
    home.set("QUORVANE_ENDPOINTS", file.string());

    Settings s = load_settings();
    s.ram_gb = 3;
    ASSERT_TRUE(save_settings(s));
    const auto before = read_file(kevo_data_dir() / "settings.json");
    ASSERT_TRUE(before);

    int status = 0;
    std::string reply = run("analyze_crash_logs", R"({"error":"Game crashed","logs":["java.lang.OutOfMemoryError"]})", status);
    ASSERT_EQ(status, 0) << reply;
    auto analysis = json::parse(reply);
    ASSERT_TRUE(analysis) << reply;
    EXPECT_EQ((*analysis)["cause"], "Out of memory");
    EXPECT_EQ((*analysis)["direct_fix"], true);
    ASSERT_EQ(backend.request_count("POST", "/crashanalysisApi/index.php"), 1u);

    reply = run("execute_crash_fix_commands", R"({"commands":)" + (*analysis)["commands"].dump() + "}", status);
    ASSERT_EQ(status, 0) << reply;
    auto applied = json::parse(reply);
    ASSERT_TRUE(applied) << reply;
    EXPECT_EQ((*applied)["applied"].size(), 2u);
    EXPECT_NE(read_file(kevo_data_dir() / "settings.json"), before);

    reply = run("undo_crash_fix", R"({"undoId":)" + (*applied)["undo_id"].dump() + "}", status);
    ASSERT_EQ(status, 0) << reply;
    EXPECT_EQ(reply, "null");
    EXPECT_EQ(read_file(kevo_data_dir() / "settings.json"), before);
}

}  // namespace
}  // namespace qv

#endif
