// The developer tool end to end: an analysis against a fake backend, its
// steps applied, then undone; "settings.json" ends as it began.
#include <gtest/gtest.h>

#include "kit/fake_server.h"
#include "kit/run_cli.h"
#include "kit/temp_home.h"
#include "kit/test_ca.h"
#include "game/launch_args.h"
#include "platform/store_file.h"
#include "records/json.h"
#include "settings/instances.h"
#include "settings/settings_store.h"

#ifdef QUORVANE_CLI_PATH

namespace qv {
namespace {

// The last line the tool printed, and its exit status.
std::string run(const std::string& command, const std::string& args, int& status) {
    // Lines printed before the last one are dropped, so a caller can parse the reply as JSON
    // whatever came earlier. A failed run is left to the caller, which has to check `status`.
    const auto r = test::run_cli(command, args);
    status = r.status;
    return r.last_line();
}

// The server's certificate, the two base addresses and the resolve entry all use this name, so
// they have to change together.
constexpr const char* kHost = "api.quorvane.example";

// Points the tool's endpoints at `backend`.
void use_backend(test::TempHome& home, test::FakeServer& backend) {
    json::Value overrides = {
        {"backend_base", backend.origin_for(kHost)},
        {"version_manifest_base", backend.origin_for(kHost)},
        {"crash_analysis_api_key", std::string(64, 'b')},
        {"ca_file", test::TestCa::shared().cert_file().string()},
        {"resolve", json::Value::array({backend.resolve_entry(kHost)})},
    };
    const auto file = home.root() / "endpoints.json";
    ASSERT_TRUE(write_file_atomic(file, json::dump_compact(overrides)));
    // Must happen before a test's first run(), since the tool finds the overrides through this
    // variable.
    home.set("QUORVANE_ENDPOINTS", file.string());
}

// Each reply feeds the next call: the analysis gives the commands, applying them gives the undo
// id, and the undo must restore the saved bytes.
TEST(CrashCli, AnalyseApplyUndo) {
    test::TempHome home;
    test::FakeServer backend(test::TestCa::shared().issue({kHost}));
    backend.respond("POST", "/crashanalysisApi/index.php",
                    test::FakeResponse::json(R"({"cause":"Out of memory","fix":"Give the game more RAM","direct_fix":true,)"
                                             R"("commands":[{"op":"set_ram_gb","value":6},)"
                                             R"({"op":"set_jvm_args","version_id":"1.21","args":"-XX:+UseG1GC"}]})"));
    use_backend(home, backend);

    Settings s = load_settings();
    // Differs from the 6 GB the answer asks for, so applying that step has something to change.
    s.ram_gb = 3;
    ASSERT_TRUE(save_settings(s));
    const auto before = read_file(kevo_data_dir() / "settings.json");
    // Without this check, a failed read here could match another failed read at the end.
    ASSERT_TRUE(before);

    int status = 0;
    std::string reply = run("analyze_crash_logs", R"({"error":"Game crashed","logs":["java.lang.OutOfMemoryError"]})", status);
    ASSERT_EQ(status, 0) << reply;
    auto analysis = json::parse(reply);
    ASSERT_TRUE(analysis) << reply;
    EXPECT_EQ((*analysis)["cause"], "Out of memory");
    EXPECT_EQ((*analysis)["direct_fix"], true);
    // Exactly one request: the tool asked the backend and did not ask twice.
    ASSERT_EQ(backend.request_count("POST", "/crashanalysisApi/index.php"), 1u);

    // The commands go on just as the analysis printed them, so this command has to accept the form
    // the other one puts out.
    reply = run("execute_crash_fix_commands", R"({"commands":)" + (*analysis)["commands"].dump() + "}", status);
    ASSERT_EQ(status, 0) << reply;
    auto applied = json::parse(reply);
    ASSERT_TRUE(applied) << reply;
    EXPECT_EQ((*applied)["applied"].size(), 2u);
    // Shows that the batch really changed the file; otherwise the last comparison would hold even
    // if undo did nothing.
    EXPECT_NE(read_file(kevo_data_dir() / "settings.json"), before);

    // dump() keeps the quotes of a JSON string, so none are added around the id.
    reply = run("undo_crash_fix", R"({"undoId":)" + (*applied)["undo_id"].dump() + "}", status);
    ASSERT_EQ(status, 0) << reply;
    // Compared as text, so key order and spacing count too. The summary names the steps in batch
    // order.
    EXPECT_EQ(reply, R"({"summary":"Undid: Set RAM to 6 GB; Set JVM args for 1.21.","kept":[]})");
    EXPECT_EQ(read_file(kevo_data_dir() / "settings.json"), before);
}

// A repair that would open a debug port (anyone who reaches it runs code in
// the game) or write log files where it likes: those arguments never reach
// the settings nor the game's command line, and the outcome names them.
TEST(CrashCli, ServiceJvmArgumentsOutsideTheAllowListNeverReachTheGame) {
    test::TempHome home;
    test::FakeServer backend(test::TestCa::shared().issue({kHost}));
    // None of the three contains whitespace, so each stands for a single argument.
    const std::string debug = "-Xrunjdwp:transport=dt_socket,server=y,suspend=n,address=*:5005";
    const std::string agent = "-agentlib:jdwp=transport=dt_socket,server=y,address=0.0.0.0:8000";
    const std::string log = "-Xlog:gc:file=/home/someone/.bashrc";
    // The first line mixes refused and allowed arguments, parted by a space, a newline and two
    // spaces; the second has nothing but a refused one.
    json::Value answer = {
        {"cause", "GC pauses"},
        {"direct_fix", true},
        {"commands",
         json::Value::array({
             {{"op", "set_jvm_args"}, {"version_id", "1.21"}, {"args", debug + " -XX:+UseG1GC\n" + agent + "  -Xmx4G"}},
             {{"op", "set_jvm_args"}, {"version_id", "1.20.1"}, {"args", log}},
         })},
    };
    backend.respond("POST", "/crashanalysisApi/index.php", test::FakeResponse::json(json::dump_compact(answer)));
    use_backend(home, backend);
    Settings s = load_settings();
    s.version_jvm_args["1.20.1"] = "-Xss4m -javaagent:/home/me/my-own.jar";  // the player's own line
    ASSERT_TRUE(save_settings(s));

    int status = 0;
    std::string reply = run("analyze_crash_logs", R"({"error":"Game crashed","logs":[]})", status);
    ASSERT_EQ(status, 0) << reply;
    auto analysis = json::parse(reply);
    ASSERT_TRUE(analysis) << reply;
    // Leaving arguments out is not a failure: the status stays 0 and the warnings report it.
    reply = run("execute_crash_fix_commands", R"({"commands":)" + (*analysis)["commands"].dump() + "}", status);
    ASSERT_EQ(status, 0) << reply;
    auto result = json::parse(reply);
    ASSERT_TRUE(result) << reply;

    // The 1.20.1 step had no argument left to set, so it does not count as applied.
    EXPECT_EQ((*result)["applied"], json::Value::array({"Set JVM args for 1.21"}));
    EXPECT_EQ((*result)["warnings"],
              json::Value::array({"Set JVM args for 1.21: left out JVM arguments a repair may not set: " + debug + " " +
                                      agent,
                                  "Set JVM args for 1.20.1: no JVM argument a repair may set; left out: " + log}));
    const Settings after = load_settings();
    // The two allowed arguments keep their order and are joined by one space, without the newline
    // or the double space.
    EXPECT_EQ(after.version_jvm_args.at("1.21"), "-XX:+UseG1GC -Xmx4G");
    // A step left with nothing must not clear or replace the line already stored.
    EXPECT_EQ(after.version_jvm_args.at("1.20.1"), "-Xss4m -javaagent:/home/me/my-own.jar");

    // What the next launch of 1.21 would start Java with.
    LaunchArgumentInputs in;
    in.classpath = "/cp.jar";
    in.ram_gb = after.ram_gb;
    in.java_major = 21;
    // Taken from the reloaded settings, so the check covers what the repair stored.
    in.jvm_override = after.version_jvm_args.at("1.21");
    VersionDetails version;
    version.mainClass = "net.minecraft.client.main.Main";
    std::vector<std::string> notes;
    for (const auto& arg : build_launch_arguments(version, in, notes)) {
        // Both debug spellings, -Xrunjdwp and -agentlib:jdwp, contain this substring.
        EXPECT_EQ(arg.find("jdwp"), std::string::npos) << arg;
        EXPECT_FALSE(arg.starts_with("-Xlog")) << arg;
    }
}

}  // namespace
}  // namespace qv

#endif
