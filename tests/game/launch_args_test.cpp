/*
 * Checks the command line that starts the game: memory flags, JVM arguments, main class and game
 * arguments, in that order. Two builders supply a version and a set of launch inputs, which tests
 * pass to build_launch_arguments, changing a field where a case needs it. They then compare the
 * whole list or the part in front of the main class. Rules, flag filtering and player id
 * formatting also have tests of their own, so a wrong list can be traced to the piece that caused
 * it.
 */
#include "game/launch_args.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv {
namespace {

VersionDetails modern_version() {
    VersionDetails v;
    v.id = "1.21.4";
    v.type = "release";
    v.assetIndex.id = "19";
    v.mainClass = "net.minecraft.client.main.Main";
    Arguments a;
    // Covers the forms an entry can take: plain text, a rule with a list of values, a rule with a
    // single value, and a number. The rule for osx and the number 42 add nothing to the result.
    a.jvm = {json::Value("-Djava.library.path=${natives_directory}"), json::Value("-cp"), json::Value("${classpath}"),
             json::Value::parse(R"({"rules":[{"action":"allow","os":{"name":"linux"}}],"value":["-Dos=linux","-Dx"]})"),
             json::Value::parse(R"({"rules":[{"action":"allow","os":{"name":"osx"}}],"value":"-XstartOnFirstThread"})"),
             json::Value("--sun-misc-unsafe-memory-access=allow"), json::Value(42)};
    // The demo rule fails because that feature is off, while the resolution rule asks for a
    // feature to be false and so passes. An object without rules is kept, and one without a value
    // adds nothing. The unknown placeholder stays as written.
    a.game = {json::Value("--username"), json::Value("${auth_player_name}"), json::Value("--uuid"),
              json::Value("${auth_uuid}"), json::Value("--token"), json::Value("${auth_access_token}"),
              json::Value("--unknown"), json::Value("${not_a_placeholder}"),
              json::Value::parse(R"({"rules":[{"action":"allow","features":{"is_demo_user":true}}],"value":"--demo"})"),
              json::Value::parse(R"({"rules":[{"action":"allow","features":{"has_custom_resolution":false}}],"value":["--width","${resolution_width}"]})"),
              json::Value::parse(R"({"value":"--no-rules"})"), json::Value::parse(R"({"rules":[]})")};
    v.arguments = a;
    return v;
}

// The window size is left at its default, which is where the 1280 after --width comes from.
LaunchArgumentInputs inputs() {
    LaunchArgumentInputs in;
    in.game_dir = "/home/p/.minecraft";
    in.assets_dir = "/data/assets";
    in.natives_dir = "/data/natives/1.21.4";
    in.classpath = "/l/a.jar:/v/client.jar";
    in.player_name = "Steve";
    in.player_id = "0123456789abcdef0123456789abcdef";
    in.access_token = "tok";
    in.ram_gb = 6;
    in.java_major = 21;
    return in;
}

TEST(LaunchArgs, ModernVersionInOrderWithRulesPlaceholdersAndFilter) {
    std::vector<std::string> notes;
    auto args = build_launch_arguments(modern_version(), inputs(), notes);
    const std::vector<std::string> want = {
        "-Xmx6G", "-Xms512M", "-Djava.library.path=/data/natives/1.21.4", "-cp", "/l/a.jar:/v/client.jar",
        "-Dos=linux", "-Dx", "net.minecraft.client.main.Main", "--username", "Steve", "--uuid",
        "01234567-89ab-cdef-0123-456789abcdef", "--token", "tok", "--unknown", "${not_a_placeholder}", "--width",
        "1280", "--no-rules"};
    EXPECT_EQ(args, want);
    // Java 21 does not know this option and would refuse to start with it. The flag is left out,
    // and the note tells the player.
    EXPECT_EQ(notes,
              std::vector<std::string>{"  Skipped incompatible JVM arg (Java 21): --sun-misc-unsafe-memory-access=allow"});
}

TEST(LaunchArgs, MemoryModsFolderAndLegacyVersions) {
    VersionDetails legacy;
    legacy.id = "1.8.9";
    legacy.type = "release";
    legacy.assetIndex.id = "1.8";
    legacy.mainClass = "net.minecraft.client.main.Main";
    // Two spaces and a tab separate the words here, and neither may produce an empty argument.
    legacy.minecraftArguments = "--username ${auth_player_name}  --assetsDir ${game_assets}\t--version ${version_name}";
    auto in = inputs();
    in.ram_gb = 1;
    in.mods_dir = "/mods";
    std::vector<std::string> notes;
    auto args = build_launch_arguments(legacy, in, notes);
    // One gigabyte is raised to the minimum of two. Without an arguments block the version gets a
    // built-in set of JVM arguments, and the mods folder goes right after the memory flags. The
    // old assets placeholder leads to the virtual/legacy folder.
    EXPECT_EQ(args, (std::vector<std::string>{"-Xmx2G", "-Xms512M", "-Dfabric.modsFolder=/mods",
                                              "-Djava.library.path=/data/natives/1.21.4",
                                              "-Dminecraft.launcher.brand=KEVO", "-Dminecraft.launcher.version=1.0",
                                              "-cp", "/l/a.jar:/v/client.jar", "net.minecraft.client.main.Main",
                                              "--username", "Steve", "--assetsDir", "/data/assets/virtual/legacy",
                                              "--version", "1.8.9"}));
}

// An id of 32 characters is split into groups of 8, 4, 4, 4 and 12. One that already has dashes,
// or has another length, comes back unchanged.
TEST(LaunchArgs, PlayerIdRegrouping) {
    EXPECT_EQ(regroup_player_id("0123456789abcdef0123456789abcdef"), "01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ(regroup_player_id("01234567-89ab-cdef-0123-456789abcdef"), "01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ(regroup_player_id("short-id"), "short-id");
}

// An empty list allows. Otherwise the last rule that applies decides, and a list in which none
// applies refuses, as with the single rule for osx. A rule without an action counts as allow. Here
// an arch of x86 refuses, whereas filter_libraries_by_rules keeps a library with that same rule.
TEST(LaunchArgs, RulesTable) {
    struct Case {
        const char* rules;
        bool allowed;
    } cases[] = {
        {"[]", true},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", false},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}])", true},
        {R"([{"action":"allow","os":{"name":"osx"}}])", false},
        {R"([{"action":"allow","features":{"is_demo_user":true}}])", false},
        {R"([{"action":"allow","os":{"arch":"x86"}}])", false},
        {R"([{"action":"allow","os":{"arch":"arm64"}}])", true},
        {R"([{"os":{"name":"linux","version":"^10\\."}}])", true},
        {R"([{"action":"disallow","os":{"name":5}}])", false},
    };
    for (const auto& c : cases) EXPECT_EQ(rules_allow(json::Value::parse(c.rules)), c.allowed) << c.rules;
}

// A flag is dropped by its text and the Java major together. The memory access option set to allow
// is kept for 24 but dropped for 21 and 26, while its warn form is kept for 26.
TEST(LaunchArgs, JvmFlagFilterByJavaMajor) {
    struct Case {
        const char* arg;
        uint32_t java;
        bool dropped;
    } cases[] = {
        {"--sun-misc-unsafe-memory-access=allow", 21, true},  {"--sun-misc-unsafe-memory-access=allow", 24, false},
        {"--sun-misc-unsafe-memory-access=allow", 26, true},  {"--sun-misc-unsafe-memory-access=warn", 26, false},
        {"-XX:+UseConcMarkSweepGC", 8, false},                 {"-XX:+UseConcMarkSweepGC", 14, true},
        {"-XX:PermSize=128m", 8, true},                        {"-XX:PermSize=128m", 7, false},
    };
    for (const auto& c : cases) EXPECT_EQ(jvm_flag_incompatible(c.arg, c.java), c.dropped) << c.arg << " " << c.java;
}

// The player's own JVM line replaces the version's JVM arguments; it must
// still start the game: placeholders are filled and the class path is there.
TEST(LaunchArgs, CustomJvmLineStillStartsTheGame) {
    // Spaces and line breaks both separate the player's flags. A missing class path is added at
    // the end. A bare -cp receives its value on the spot, even when another flag follows, so
    // -Xss2M is not taken for a path. A class path of the player's own is left alone, and flags
    // the Java cannot take are still filtered out.
    struct Case {
        const char* line;
        std::vector<std::string> jvm;
    } cases[] = {
        {"-Xss2M\n-XX:+UseG1GC", {"-Xss2M", "-XX:+UseG1GC", "-cp", "/l/a.jar:/v/client.jar"}},
        {"-Djava.library.path=${natives_directory} -cp ${classpath}",
         {"-Djava.library.path=/data/natives/1.21.4", "-cp", "/l/a.jar:/v/client.jar"}},
        {"-cp", {"-cp", "/l/a.jar:/v/client.jar"}},
        {"-cp -Xss2M", {"-cp", "/l/a.jar:/v/client.jar", "-Xss2M"}},
        {"-classpath /own.jar", {"-classpath", "/own.jar"}},
        {"-XX:+UseConcMarkSweepGC -Dx=1", {"-Dx=1", "-cp", "/l/a.jar:/v/client.jar"}},
    };
    for (const auto& c : cases) {
        auto in = inputs();
        in.jvm_override = c.line;
        std::vector<std::string> notes;
        auto args = build_launch_arguments(modern_version(), in, notes);
        auto main = std::find(args.begin(), args.end(), "net.minecraft.client.main.Main");
        ASSERT_NE(main, args.end());
        // The first two arguments are the -Xmx and -Xms flags, which are present with or without
        // an override, so the comparison starts after them.
        EXPECT_EQ(std::vector<std::string>(args.begin() + 2, main), c.jvm) << c.line;
    }
    // A blank line is no override.
    auto in = inputs();
    in.jvm_override = "  \n\t ";
    std::vector<std::string> notes;
    // Index 2 is the first argument after the memory flags, and here it comes from the version
    // again.
    EXPECT_EQ(build_launch_arguments(modern_version(), in, notes)[2], "-Djava.library.path=/data/natives/1.21.4");
}

}  // namespace
}  // namespace qv
