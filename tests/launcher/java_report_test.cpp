// The Java settings page's two reports: the version's JVM arguments preview
// and the Java runtime report.
#include <gtest/gtest.h>

#include "game/java_fixture.h"
#include "launch_fixture.h"
#include "game/java_runtime.h"
#include "game/jvm_preview.h"
#include "platform/paths.h"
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

}  // namespace
}  // namespace qv
