#include "crash_ai/crash_classifier.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

struct Case {
    const char* name;
    std::string log;
    std::string message = "Minecraft exited unexpectedly with exit code 1. This indicates a crash.";
    std::optional<uint32_t> required_java = 21;
    std::string title;
    std::string action_json = "";  // "" when no action
};

TEST(CrashClassifier, EachDiagnosisFromARealLookingLog) {
    const Case cases[] = {
        {"oom beats later rules, any case", "[STDERR] Exception in thread \"main\" java.lang.OutOfMemoryError: Java HEAP space\n# SIGSEGV",
         {}, 21, "Out of memory", R"({"type":"IncreaseRam"})"},
        {"disk full", "java.io.IOException: No space left on device", {}, 21, "Disk full"},
        {"wrong java", "Exception: java.lang.UnsupportedClassVersionError: net/minecraft/client/main/Main has been compiled by a more recent version\n[QV] unrecognized option: --foo",
         {}, 21, "Wrong Java version"},
        {"java 26 unsafe", "java.lang.UnsupportedOperationException: sun.misc.Unsafe::allocateMemory", {}, 25,
         "Java 26+ incompatible with this Minecraft version"},
        {"incompatible flag", "Unrecognized option: --sun-misc-unsafe-memory-access=allow\nError: Could not create the Java Virtual Machine.",
         {}, 25, "Incompatible JVM argument"},
        {"invalid flag", "Unrecognized option: -XX:+UseFancyGC", {}, 21, "Invalid JVM argument"},
        {"32/64 bit", "Error occurred during initialization of VM\nJNI_CreateJavaVM failed: 32-bit JVM cannot load 64-bit library",
         {}, 21, "32-bit / 64-bit Java mismatch"},
        {"jni without bit", "JNI_CreateJavaVM failed", {}, 21, "Unknown cause"},
        {"native crash", "#\n# A fatal error has been detected by the Java Runtime Environment:\n#  SIGSEGV (0xb) at pc=0x00007f",
         {}, 21, "Graphics driver / native crash", R"({"type":"ClearNativesCache"})"},
        {"glfw", "[Render thread/ERROR]: GLFW error 65543: GLX: Failed to create context", {}, 21, "Window / GLFW error",
         R"({"type":"ClearNativesCache"})"},
        {"natives", "java.lang.UnsatisfiedLinkError: Failed to locate library: liblwjgl.so", {}, 21,
         "Corrupted native libraries", R"({"type":"ClearNativesCache"})"},
        {"zip", "java.util.zip.ZipException: zip END header not found", {}, 21, "Corrupted mod download",
         R"({"type":"ClearLaunchCaches"})"},
        {"access denied", "java.nio.file.AccessDeniedException: /home/p/.minecraft/mods/a.jar", {}, 21,
         "File access blocked", R"({"type":"ClearLaunchCaches"})"},
        {"port", "java.net.BindException: Address already in use (Bind failed)", {}, 21, "Port already in use"},
        {"address alone", "address already in use", {}, 21, "Unknown cause"},
        {"watchdog", "[Server Watchdog/FATAL]: A single server tick took 60.00 seconds (should be max 0.05)\nThe server has hung",
         {}, 21, "Game froze (watchdog timeout)"},
        {"watchdog alone", "Server Watchdog started", {}, 21, "Unknown cause"},
        {"fabric api", "Mod 'X' requires any version of Fabric API, but none were found", {}, 21,
         "Fabric API version mismatch"},
        {"main class", "Error: Could not find or load main class net.minecraft.client.main.Main", {}, 21,
         "Broken game installation", R"({"type":"ClearLaunchCaches"})"},
        {"mixin with guess", "Mixin apply failed sodium.mixins.json:core.MixinX -> net.minecraft.X\norg.spongepowered.asm.mixin.throwables.MixinApplyError",
         {}, 21, "Mod conflict (Mixin failure)", R"({"type":"DisableMod","slug_guess":"sodium"})"},
        {"mixin without guess", "MixinTransformerError: An unexpected critical error", {}, 21,
         "Mod conflict (Mixin failure)", R"({"type":"DisableMod"})"},
        {"duplicate", "net.fabricmc.loader.impl.discovery.DuplicateModsFoundException", {}, 21,
         "Duplicate mods detected", R"({"type":"ClearLaunchCaches"})"},
        {"missing class", "java.lang.NoClassDefFoundError: com/example/Lib", {}, 21, "Missing dependency",
         R"({"type":"ClearLaunchCaches"})"},
        {"wrong mc version",
         "Mod resolution failed\n - Mod 'Sodium' (sodium) 0.5.3 requires any version between 1.20 (inclusive) and 1.20.2 (exclusive) of 'Minecraft' (minecraft), but only the wrong version is present: 1.21!",
         {}, 21, "Wrong Minecraft version for mod", R"({"type":"ClearLaunchCaches"})"},
        {"missing mod dependency", "Incompatible mods found!\nhard_dep_no_candidate fancy_mod depends fabric_api@>=0.90", {},
         21, "Missing mod dependency",
         R"({"type":"AddMissingDependency","mod_id":"fancy_mod","dependency_id":"fabric_api"})"},
        {"rule 20 without finding", "Mod resolution failed: incompatible mod set", {}, 21, "Mod compatibility issue",
         R"({"type":"DisableMod"})"},
        {"dependency on minecraft", "hard_dep_no_candidate fancy_mod depends minecraft@1.21", {}, 21,
         "Unknown cause"},
        {"signal in message", "", "Minecraft was terminated by signal 9 (SIGKILL). This indicates a crash.", 21,
         "Process killed by the operating system"},
        {"SIGNAL in upper case", "", "killed by SIGNAL 9", 21, "Unknown cause"},
        {"signal only in the log", "got signal 11", "exit code 1", 21, "Unknown cause"},
        {"empty", "", "exit code 1", std::nullopt, "Unknown cause"},
    };
    for (const auto& c : cases) {
        auto a = classify_crash_log(c.log, c.message, c.required_java);
        EXPECT_EQ(a.title, c.title) << c.name;
        EXPECT_FALSE(a.detail.empty()) << c.name;
        EXPECT_GE(a.suggestions.size(), 1u) << c.name;
        EXPECT_LE(a.suggestions.size(), 3u) << c.name;
        EXPECT_EQ(a.action ? crash_action_to_json(*a.action) : "", c.action_json) << c.name;
    }
}

TEST(CrashClassifier, DetailsAndSuggestionsThatDependOnTheLog) {
    auto wrong = classify_crash_log(
        "Mod resolution failed\nMod 'Sodium' (sodium) 0.5.3 requires any version between 1.20 (inclusive) and 1.20.2 "
        "(exclusive) of 'Minecraft' (minecraft), but only the wrong version is present: 1.21!",
        "", 21);
    EXPECT_EQ(wrong.detail,
              "The mod \"Sodium\" (sodium) requires Minecraft 1.20 (inclusive) and 1.20.2 (exclusive), but you are "
              "launching Minecraft 1.21.");
    auto dep = classify_crash_log("hard_dep_no_candidate fancy_mod depends fabric_api@>=0.90", "", 21);
    EXPECT_EQ(dep.detail,
              "The mod \"fancy mod\" requires \"fabric api\", but that dependency is not installed in your modpack.");

    auto java21 = classify_crash_log("UnsupportedClassVersionError", "", 21);
    auto java25 = classify_crash_log("UnsupportedClassVersionError", "", 25);
    auto none = classify_crash_log("UnsupportedClassVersionError", "", std::nullopt);
    EXPECT_EQ(java21.suggestions, none.suggestions);
    EXPECT_EQ(java25.suggestions.front(), "Minecraft 26.x requires Java 25 — older Java versions cannot run it.");

    auto unknown = classify_crash_log("", "exit", std::nullopt);
    EXPECT_TRUE(crash_analysis_to_json(unknown).ends_with(R"(,"action":null})"));
}

TEST(CrashClassifier, Parsers) {
    EXPECT_EQ(classify_mixin_failure("x a.b.mixins.json"), "b");
    EXPECT_EQ(classify_mixin_failure(std::string(40, 'a') + ".mixins.json\nsecond-mod.mixins.json"), "second-mod");
    EXPECT_EQ(classify_mixin_failure("no marker"), std::nullopt);

    // A wrong-version line that names one version (no "between ") ends the parse.
    EXPECT_EQ(parse_wrong_version_error("Mod 'A' (a) requires version 1.20 of 'Minecraft' (minecraft), but only the "
                                        "wrong version is present: 1.21!\nMod 'B' (b) requires any version between "
                                        "1 and 2 of 'Minecraft' (minecraft), but only the wrong version is present: 3"),
              std::nullopt);

    EXPECT_EQ(trim_dependency_token("[{a,}]"), "a");
    EXPECT_TRUE(is_valid_mod_id("fabric-api_2"));
    EXPECT_FALSE(is_valid_mod_id("no_candidate"));
    EXPECT_FALSE(is_valid_mod_id("hard_dep_x"));
    EXPECT_FALSE(is_valid_mod_id("a.b"));
    EXPECT_FALSE(is_valid_mod_id(""));

    // The second pass: "fix:" with "add:" names the dependency.
    EXPECT_EQ(parse_fabric_dependency_errors("hard_dep [mymod] depends on something\nfix: add: [cloth-config] 11"),
              (DependencyFinding{"mymod", "cloth-config"}));
    EXPECT_EQ(parse_fabric_dependency_errors("hard_dep_no_candidate same depends same@1"), std::nullopt);
}

TEST(CrashReportJson, KeysInOrderAndNullVersion) {
    CrashReport r{"boom", {}, {"Unknown cause", "d", {"s"}, std::nullopt}, std::nullopt};
    EXPECT_EQ(crash_report_to_json(r),
              R"({"message":"boom","logs":[],"analysis":{"title":"Unknown cause","detail":"d","suggestions":["s"],"action":null},"version_id":null})");
    r.version_id = "1.21";
    r.analysis.action = AddMissingDependency{"a_b", "c_d"};
    EXPECT_EQ(crash_report_to_json(r),
              R"({"message":"boom","logs":[],"analysis":{"title":"Unknown cause","detail":"d","suggestions":["s"],"action":{"type":"AddMissingDependency","mod_id":"a_b","dependency_id":"c_d"}},"version_id":"1.21"})");
}

}  // namespace
}  // namespace qv
