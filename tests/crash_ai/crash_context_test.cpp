// The set-up snapshot that travels with a crash analysis.
#include <gtest/gtest.h>

#include "crash_ai/crash_context.h"
#include "game/java_fixture.h"
#include "launcher/launch_fixture.h"
#include "mods/modpacks.h"
#include "mods/mods_store.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "settings/instances.h"
#include "settings/ram_info.h"
#include "settings/settings_store.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Flags are tried on both sides of a limit: the old collector is kept on 8 and dropped on 17,
// MaxPermSize is kept on 7 and dropped on 8. For the unsafe-memory flag the value counts as well:
// allow is dropped on 21 and 26 but kept on 24, while warn passes on 26.
TEST(CrashContextHelpers, JvmArgumentFilterByJavaMajor) {
    struct Case {
        const char* arg;
        uint32_t java;
        bool kept;
    } cases[] = {
        {"--sun-misc-unsafe-memory-access=allow", 21, false}, {"--sun-misc-unsafe-memory-access=allow", 24, true},
        {"--sun-misc-unsafe-memory-access=allow", 26, false}, {"--sun-misc-unsafe-memory-access=warn", 26, true},
        {"-XX:+UseConcMarkSweepGC", 17, false},               {"-XX:+UseConcMarkSweepGC", 8, true},
        {"-XX:MaxPermSize=256m", 8, false},                   {"-XX:MaxPermSize=256m", 7, true},
        {"-Xss2m", 26, true},
    };
    for (const auto& c : cases) {
        // The tested flag sits between two harmless ones, so a filter that drops a neighbour or
        // changes the order fails the front and back checks.
        auto r = sanitize_jvm_args({"-Dfirst", c.arg, "-Dlast"}, c.java);
        EXPECT_EQ(r.kept.size(), c.kept ? 3u : 2u) << c.arg << " on " << c.java;
        // A refused flag must turn up in skipped rather than vanish, because the crash context
        // reports it.
        EXPECT_EQ(r.skipped.size(), c.kept ? 0u : 1u) << c.arg << " on " << c.java;
        EXPECT_EQ(r.kept.front(), "-Dfirst");
        EXPECT_EQ(r.kept.back(), "-Dlast");
    }
}

// Gives the tests Java search roots inside the test home and a version manifest without entries,
// so that results do not hang on the Java installed on the machine or on a real version list.
class CrashContextTest : public test::HomeTest {
protected:
    // The base goes first because home() is needed for the Java roots, and the server has its
    // answer ready before the endpoints point to it.
    void SetUp() override {
        HomeTest::SetUp();
        roots_.emplace(home().root() / "jvm");
        // A version manifest that lists nothing.
        no_manifest_.respond("GET", "/mc/game/version_manifest_v2.json", test::FakeResponse::json(R"({"versions":[]})"));
        endpoints_.emplace([&](Endpoints& e) { e.version_manifest_base = no_manifest_.origin(); });
    }
    // Undoes SetUp in reverse, so the overrides end before the base clears up the home they refer
    // to.
    void TearDown() override {
        endpoints_.reset();
        roots_.reset();
        HomeTest::TearDown();
    }
    test::FakeServer no_manifest_;
    // Optional, so that the override starts in SetUp and ends in TearDown instead of lasting as
    // long as the fixture object.
    std::optional<test::ScopedEndpoints> endpoints_;
    std::optional<test::ScopedJavaRoots> roots_;
};

TEST_F(CrashContextTest, JarListing) {
    const fs::path dir = home().root() / "mods";
    for (const char* name : {"a.jar", "B.JAR", "notes.txt", "old.jar.disabled", ".jar"})
        ASSERT_TRUE(create_dirs(dir) && write_file_atomic(dir / name, "x"));
    // A folder whose name ends in .jar is listed too: the listing goes by name.
    ASSERT_TRUE(create_dirs(dir / "x.jar"));
    // Capitals sort before small letters, so B.JAR precedes a.jar. The extension matches in either
    // case, but a bare ".jar" without a stem is left out.
    EXPECT_EQ(list_jar_names_sorted(dir), (std::vector<std::string>{"B.JAR", "a.jar", "x.jar"}));
    EXPECT_TRUE(list_jar_names_sorted(dir / "missing").empty());
}

TEST_F(CrashContextTest, NothingSelected) {
    Settings s = load_settings();
    s.ram_gb = 1;  // stored as 1 by an older build; the context reports it as stored
    ASSERT_TRUE(create_dirs(kevo_data_dir()));
    // Writes the file directly, so the value 1 reaches the disk without passing through
    // save_settings.
    ASSERT_TRUE(write_file_atomic(kevo_data_dir() / "settings.json", settings_to_pretty_json(s)));
    const CrashContext c = build_crash_context();
    EXPECT_EQ(c.ram_gb, 1u);
    EXPECT_EQ(c.max_ram_gb, ram_info().max_ram_gb);
    EXPECT_FALSE(c.minecraft_version || c.required_java);
    EXPECT_EQ(c.jvm_args, CrashJvmArgs{});
    EXPECT_TRUE(c.mods.empty() && c.installed_jar_files.empty() && c.dependency_overrides.empty());
    EXPECT_FALSE(c.modpack_folder);
    EXPECT_EQ(c.game_instance, (CrashGameInstanceInfo{"default", ".minecraft", (home().home() / ".minecraft").string()}));
    EXPECT_EQ(c.os, "linux");
    EXPECT_EQ(c.fix_ops_hint, crash_fix_ops_hint());
    // The active modpack is described even without a version.
    EXPECT_EQ(c.modpack, (CrashModpackInfo{"default-vulcan", "Vulcan", "vulcan", true}));
}

TEST_F(CrashContextTest, ModsBundleOverridesAndInstalledJars) {
    ASSERT_TRUE(add_mod_to_modpack("default-vulcan", new_mod_entry("lithium", "Lithium")));
    ASSERT_TRUE(set_dependency_override("default-vulcan", "fabric-api", "v7"));
    Settings s = load_settings();
    s.selected_version = "1.21.1";
    ASSERT_TRUE(save_settings(s));
    // The version enters the folder name with its dots replaced: 1.21.1 becomes 1-21-1.
    const fs::path folder = active_game_dir() / "quorvane-mods" / "vulcan-performance-1-21-1";
    ASSERT_TRUE(create_dirs(folder));
    for (const char* name : {"vulkanmod.jar", "Lithium.JAR", "readme.txt"}) ASSERT_TRUE(write_file_atomic(folder / name, "x"));

    const CrashContext c = build_crash_context();
    EXPECT_EQ(c.modpack_folder, folder.string());
    EXPECT_EQ(c.installed_jar_files, (std::vector<std::string>{"Lithium.JAR", "vulkanmod.jar"}));
    EXPECT_EQ(c.dependency_overrides, (std::map<std::string, std::string>{{"fabric-api", "v7"}}));
    ASSERT_EQ(c.mods.size(), 8u);  // two of its own, six more from the bundle
    EXPECT_EQ(c.mods[0].slug, "vulkanmod");
    EXPECT_EQ(c.mods[1], (CrashModInfo{"lithium", "Lithium", true, std::nullopt, std::nullopt, false}));
    // The modpack's own mods come first, so the bundle starts at index 2.
    for (size_t i = 2; i < c.mods.size(); ++i) EXPECT_TRUE(c.mods[i].is_performance_bundle) << c.mods[i].slug;

    // An unreadable store must not stop the report: the context is still built, without a modpack.
    // The jars remain on disk but are no longer listed.
    ASSERT_TRUE(write_file_atomic(mods_store_path(), "not json"));
    const CrashContext broken = build_crash_context();
    EXPECT_FALSE(broken.modpack || broken.modpack_folder);
    EXPECT_TRUE(broken.mods.empty() && broken.installed_jar_files.empty());
}

TEST_F(CrashContextTest, SelectedVersionWithAndWithoutItsRecord) {
    // The fixture's manifest lists no versions, so this test brings its own game server, which has
    // to live until the last context is built.
    test::GameServer game;
    test::make_fake_java(home().root() / "jvm" / "jdk-21", "21.0.1");
    Settings s = load_settings();
    s.selected_version = test::kVersionId;
    s.ram_gb = 6;
    // The text is split at newlines and at runs of spaces alike. With ram_gb at 6 the preview
    // begins with its own -Xmx6G, and the one given here stays as a second copy.
    s.version_jvm_args[test::kVersionId] = "-Xmx6G\n-XX:+UseConcMarkSweepGC  -Dfoo=bar";
    ASSERT_TRUE(save_settings(s));

    CrashContext c = build_crash_context();
    EXPECT_EQ(c.minecraft_version, test::kVersionId);
    EXPECT_EQ(c.required_java, 17u);
    EXPECT_EQ(c.java.detected_system_version, 21u);
    const std::string natives = (paths::app_data_dir() / "natives" / test::kVersionId).string();
    EXPECT_EQ(c.jvm_args.default_manifest_args,
              (std::vector<std::string>{"-Djava.library.path=" + natives, "-cp", ""}));
    // The filter uses the detected Java 21: the old collector goes.
    EXPECT_EQ(c.jvm_args.effective_args_preview, (std::vector<std::string>{"-Xmx6G", "-Xmx6G", "-Dfoo=bar"}));
    EXPECT_EQ(c.jvm_args.skipped_incompatible_args, std::vector<std::string>{"-XX:+UseConcMarkSweepGC"});

    // An empty custom text counts as none: the version's own arguments.
    s.version_jvm_args[test::kVersionId] = "";
    // build_crash_context takes no arguments and reads the stored settings, so a change counts
    // after it is saved.
    ASSERT_TRUE(save_settings(s));
    c = build_crash_context();
    // The stored text is reported as it is, empty but present, even though the preview treats it
    // as none.
    EXPECT_EQ(c.jvm_args.custom_override, "");
    EXPECT_EQ(c.jvm_args.effective_args_preview,
              (std::vector<std::string>{"-Xmx6G", "-Djava.library.path=" + natives, "-cp", ""}));

    // A version the manifest does not know: no Java requirement, no arguments.
    s.selected_version = "not-listed";
    // Without a version record even these arguments are left out, which the comparison with an
    // empty CrashJvmArgs checks; the version name is still reported.
    s.version_jvm_args["not-listed"] = "-Xss2m";
    ASSERT_TRUE(save_settings(s));
    c = build_crash_context();
    EXPECT_EQ(c.minecraft_version, "not-listed");
    EXPECT_FALSE(c.required_java);
    EXPECT_EQ(c.jvm_args, CrashJvmArgs{});
}

}  // namespace
}  // namespace qv
