// What single repair steps say and do to the settings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "crash_fix/crash_fix_steps.h"
#include "kit/temp_home.h"
#include "game/java_fixture.h"
#include "platform/store_file.h"
#include "settings/ram_info.h"
#include "settings/settings_store.h"

namespace qv {
namespace {

// Texts are compared exactly, and a step with an optional value reads differently without it:
// SetJavaMajor{21} names the version, SetJavaMajor{} says the choice goes back to Auto. Batch
// summaries and warnings are built from these same texts, so rewording one also changes what the
// undo tests expect.
TEST(CrashFixSteps, Descriptions) {
    struct Case {
        CrashFixCommand step;
        const char* text;
    } cases[] = {
        {fix::SetRamGb{64}, "Set RAM to 64 GB"},
        {fix::IncreaseRamGb{2}, "Increase RAM by 2 GB"},
        {fix::SetJavaMajor{21}, "Set Java version to 21"},
        {fix::SetJavaMajor{}, "Reset Java version to Auto"},
        {fix::SetJavaExecutable{"/j/bin/java"}, "Set Java path: /j/bin/java"},
        {fix::SetJavaExecutable{}, "Clear manual Java path"},
        {fix::SetJvmArgs{"1.21", "-Xss2m"}, "Set JVM args for 1.21"},
        {fix::ClearJvmArgs{"1.21"}, "Reset JVM args for 1.21"},
        {fix::SetSelectedVersion{"1.20.4"}, "Switch Minecraft version to 1.20.4"},
        {fix::DisableMod{"x"}, "Disable mod: x"},
        {fix::EnableMod{"x"}, "Enable mod: x"},
        {fix::AddMod{"sodium", std::nullopt, true, std::nullopt}, "Add mod: sodium (sodium)"},
        {fix::AddMod{"sodium", "Sodium", true, "v1"}, "Add mod: Sodium (sodium) @ v1"},
        {fix::RemoveMod{"x"}, "Remove mod: x"},
        {fix::SetModVersion{"x", "v2"}, "Pin x to version v2"},
        {fix::SetModVersion{"x", std::nullopt}, "Unpin x (auto latest)"},
        {fix::SetModpackPerformance{true}, "Performance bundle: on"},
        {fix::SetModpackPerformance{false}, "Performance bundle: off"},
        {fix::SetActiveModpack{"p"}, "Switch modpack to p"},
        {fix::ClearDependencyOverride{"k"}, "Clear dependency override: k"},
        {fix::SetDependencyOverride{"k", "v"}, "Set dependency k \u2192 v"},
        {fix::ClearNativesCache{"1.21"}, "Clear launch caches (1.21)"},
        {fix::ClearNativesCache{}, "Clear launch caches"},
        {fix::ClearModpackCache{}, "Clear launch caches (mods)"},
        {fix::ClearJavaRuntimeCache{}, "Clear launch caches (Java)"},
        {fix::ClearLaunchCaches{"1.21"}, "Clear launch caches (1.21)"},
        {fix::SetActiveGameInstance{"g"}, "Switch game directory to g"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_crash_fix_command(c.step), c.text);
    // Removing a mod counts as destructive although undo can restore its entry; disabling one does
    // not.
    EXPECT_TRUE(is_destructive_crash_fix(fix::RemoveMod{"x"}));
    EXPECT_TRUE(is_destructive_crash_fix(fix::ClearJavaRuntimeCache{}));
    EXPECT_FALSE(is_destructive_crash_fix(fix::DisableMod{"x"}));
    // Switching the modpack is a modpack step, while selecting a game version or clearing natives
    // is not.
    EXPECT_TRUE(is_modpack_crash_fix(fix::SetActiveModpack{"p"}));
    EXPECT_FALSE(is_modpack_crash_fix(fix::SetSelectedVersion{"v"}));
    EXPECT_FALSE(is_modpack_crash_fix(fix::ClearNativesCache{}));
}

class CrashFixSettingsSteps : public test::HomeTest {};

// All steps work on one stored settings file, so each expectation builds on what the earlier steps
// left there.
TEST_F(CrashFixSettingsSteps, ChangeOnlyTheirField) {
    Settings before = load_settings();
    before.ram_gb = 4;
    // No step below sets this field, so finding it unchanged at the end shows that the steps keep
    // the rest of the file.
    before.kevoui_language = "en";
    ASSERT_TRUE(save_settings(before));
    // The limit is asked for at run time; both the 64 and the huge increase below must end exactly
    // on it.
    const uint32_t max = ram_info().max_ram_gb;

    ASSERT_TRUE(apply_settings_step(fix::SetRamGb{64}));
    EXPECT_EQ(load_settings().ram_gb, max);
    // Zero is not refused but raised to the lower limit of 2, which is also the starting value for
    // the increase that follows.
    ASSERT_TRUE(apply_settings_step(fix::SetRamGb{0}));
    EXPECT_EQ(load_settings().ram_gb, 2u);
    // This is the largest uint32_t. A plain 32-bit sum would wrap, 2 + 4294967295 giving 1, and
    // end at the lower limit; the expected maximum rules that out.
    ASSERT_TRUE(apply_settings_step(fix::IncreaseRamGb{4294967295u}));
    EXPECT_EQ(load_settings().ram_gb, max);

    // Java 8 for a selected version that needs 17 (its id alone says so).
    ASSERT_TRUE(apply_settings_step(fix::SetSelectedVersion{"1.18.2"}));
    // The check depends on the version selected just before. A refusal must also store nothing, so
    // the Java version is still unset afterwards.
    EXPECT_EQ(apply_settings_step(fix::SetJavaMajor{8}).error(), "Java 8 is too old for Minecraft 1.18.2 (requires Java 17+).");
    EXPECT_FALSE(load_settings().java_major_version);
    ASSERT_TRUE(apply_settings_step(fix::SetJavaMajor{21}));
    EXPECT_EQ(load_settings().java_major_version, 21u);
    ASSERT_TRUE(apply_settings_step(fix::SetJavaMajor{}));
    EXPECT_FALSE(load_settings().java_major_version);

    std::vector<std::string> notes;
    // Dropping some arguments is not a failure: the allowed one is stored, and the others are
    // reported together in a single note, in the order given.
    ASSERT_TRUE(apply_settings_step(fix::SetJvmArgs{"1.18.2", "-Xss2m -javaagent:evil.jar -Dfoo=1"}, &notes));
    EXPECT_EQ(load_settings().version_jvm_args.at("1.18.2"), "-Xss2m");
    EXPECT_EQ(notes, std::vector<std::string>{"left out JVM arguments a repair may not set: -javaagent:evil.jar -Dfoo=1"});
    // Nothing allowed: the step fails and the line stays.
    EXPECT_EQ(apply_settings_step(fix::SetJvmArgs{"1.18.2", "-agentlib:jdwp=y"}).error(),
              "no JVM argument a repair may set; left out: -agentlib:jdwp=y");
    EXPECT_EQ(load_settings().version_jvm_args.at("1.18.2"), "-Xss2m");
    // A blank line counts as a wish for no arguments, so it succeeds and removes the entry, unlike
    // a line whose arguments were all refused.
    ASSERT_TRUE(apply_settings_step(fix::SetJvmArgs{"1.18.2", "   "}));
    EXPECT_FALSE(load_settings().version_jvm_args.contains("1.18.2"));
    ASSERT_TRUE(apply_settings_step(fix::ClearJvmArgs{"1.18.2"}));  // no entry is no error

    EXPECT_EQ(load_settings().kevoui_language, "en");  // untouched by every step
    // A mod step is no settings step, so it must come back as an error and not pass as a silent
    // success.
    EXPECT_FALSE(apply_settings_step(fix::DisableMod{"x"}));
}

TEST_F(CrashFixSettingsSteps, JavaPathMustAnswerTheProbe) {
    const auto java = test::make_fake_java(home().root() / "jdk", "21.0.2").string();
    const auto script = home().root() / "not-java.sh";
    // The script exists and is made executable, so it gets past the "not found" check and fails
    // only because it prints hello where a version is expected.
    ASSERT_TRUE(write_file_atomic(script, "#!/bin/sh\necho hello\n"));
    ::chmod(script.c_str(), 0755);

    // Three paths count as not found: a missing file, a relative path, and a directory that does
    // exist.
    for (const std::string& bad : {std::string("/no/such/java"), std::string("bin/java"), (home().root() / "jdk").string()}) {
        EXPECT_EQ(apply_settings_step(fix::SetJavaExecutable{bad}).error(), "Java executable not found: " + bad);
    }
    EXPECT_EQ(apply_settings_step(fix::SetJavaExecutable{script.string()}).error(),
              "Not a Java executable (no version answer): " + script.string());
    // None of the four refused paths may have reached the stored settings.
    EXPECT_FALSE(load_settings().java_executable);

    ASSERT_TRUE(apply_settings_step(fix::SetJavaExecutable{java}));
    EXPECT_EQ(load_settings().java_executable, java);
    // An empty value skips the checks a path has to pass and clears the stored one.
    ASSERT_TRUE(apply_settings_step(fix::SetJavaExecutable{}));
    EXPECT_FALSE(load_settings().java_executable);
}

}  // namespace
}  // namespace qv
