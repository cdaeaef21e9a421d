// The Java settings page's two reports: the version's JVM arguments preview
// and the Java runtime report.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "game/java_fixture.h"
#include "launch_fixture.h"
#include "game/java_runtime.h"
#include "game/jvm_preview.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "settings/settings_store.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class JavaReportTest : public test::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        roots_.emplace(home().root() / "jvm");
    }
    void TearDown() override {
        roots_.reset();
        HomeTest::TearDown();
    }
    test::GameServer game;
    std::optional<test::ScopedJavaRoots> roots_;
};

TEST_F(JavaReportTest, JvmArgsPreviewOfAServedVersion) {
    Settings s = load_settings();
    s.version_jvm_args[test::kVersionId] = "-Xss4M";
    ASSERT_TRUE(save_settings(s));
    auto preview = get_version_jvm_args_preview(test::kVersionId);
    ASSERT_TRUE(preview) << preview.error();
    const std::string natives = (paths::app_data_dir() / "natives" / test::kVersionId).string();
    EXPECT_EQ(jvm_args_preview_to_json(*preview),
              R"({"version_id":"e2e-1.0","required_java":17,"default_jvm_args":["-Djava.library.path=)" + natives +
                  R"(","-cp",""],"custom_override":"-Xss4M"})");
    EXPECT_EQ(get_version_jvm_args_preview("missing").error(), "Version 'missing' not found in manifest");
}

TEST_F(JavaReportTest, RuntimeReportForAVersionAndSettingsOverride) {
    const auto j17 = test::make_fake_java(home().root() / "jvm" / "jdk-17", "17.0.9").string();
    const auto j21 = test::make_fake_java(home().root() / "jvm" / "jdk-21", "21.0.1").string();
    auto info = java_runtime_info(std::string(test::kVersionId), std::nullopt);
    EXPECT_EQ(java_runtime_info_to_json(info),
              R"({"detected_path":")" + j21 + R"(","detected_version":21,"settings_executable":null,)"
              R"("settings_major_override":null,"launch_path":")" + j17 + R"(","launch_version":17,)"
              R"("launch_source":"system","target_major":17,"required_java":17})");

    Settings forced;
    forced.java_major_version = 8;
    forced.java_executable = "/missing/java";
    info = java_runtime_info(std::string(test::kVersionId), forced);
    EXPECT_EQ(info.target_major, 17u);
    EXPECT_EQ(info.settings_major_override, 8u);
    EXPECT_EQ(info.settings_executable, "/missing/java");
    EXPECT_FALSE(info.launch_path || info.launch_version || info.launch_source);

    // The version service unreachable: the id rule (1.21 needs 21), none selected.
    game.server.remove("/mc/game/version_manifest_v2.json");
    info = java_runtime_info(std::nullopt, Settings{});
    EXPECT_EQ(info.required_java, 21u);
    EXPECT_EQ(info.launch_path, j21);
}

// The report reads the stored version files first: with the version service
// silent (it takes the request and never answers) the stored answer comes back
// without a request, for a version and for one that inherits its Java.
TEST_F(JavaReportTest, RuntimeReportFromStoredFilesAsksNoServer) {
    using namespace std::chrono_literals;
    const std::string manifest = "/mc/game/version_manifest_v2.json";
    game.server.hold("GET", manifest);
    // Stored files of the served version's form with their own id, Java
    // (none: 0) and parent.
    auto store = [&](const std::string& id, uint32_t java, std::optional<std::string> parent = std::nullopt) {
        json::Value v = *json::parse(game.version_json);
        v["id"] = id;
        v.erase("javaVersion");
        if (java != 0) v["javaVersion"] = {{"component", "jre"}, {"majorVersion", java}};
        if (parent) v["inheritsFrom"] = *parent;
        const fs::path folder = paths::app_data_dir() / "versions" / id;
        fs::create_directories(folder);
        ASSERT_TRUE(write_file_atomic(folder / (id + ".json"), json::dump_compact(v)));
    };
    store("old-1.0", 5);
    store("loader-on-old", 0, "old-1.0");
    store(test::kVersionId, 17);
    store("mid-1.0", 0, test::kVersionId);
    store("loader-1.0", 0, "mid-1.0");
    store("1.21.4-pack", 0);  // no Java named anywhere: the rule on the id
    store("1.21.4-loader", 0, "old-1.0");  // the parent's Java wins over the id

    struct Case {
        const char* version;
        uint32_t required;
    } cases[] = {{test::kVersionId, 17}, {"loader-1.0", 17}, {"old-1.0", 8}, {"loader-on-old", 8},
                 {"1.21.4-pack", 21}, {"1.21.4-loader", 8}};
    for (const auto& c : cases) {
        auto report = std::async(std::launch::async, [&] { return java_runtime_info(std::string(c.version), Settings{}); });
        if (report.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << c.version << ": the report waited on the silent version service";
            game.server.release("GET", manifest);
        }
        EXPECT_EQ(report.get().required_java, c.required) << c.version;
        EXPECT_EQ(game.server.request_count("GET", manifest), 0u) << c.version;
    }
}

}  // namespace
}  // namespace qv
