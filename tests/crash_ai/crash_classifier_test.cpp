/*
 * Feeds crash logs to classify_crash_log and checks the title and the serialized action it
 * returns. Two tables drive that: one of short logs that isolate a diagnosis, and one of longer
 * logs in which a loader's usual start-up lines are often joined to a failure, so that harmless
 * noise is part of the input. The other tests call the log parsers directly, including on input
 * where they must find nothing, and pin the JSON text. The tests share constants and the row type
 * but no mutable state, so their order does not matter.
 */
#include "crash_ai/crash_classifier.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Rows are filled by position, so the field order is part of both tables. A field added at the end
// with a default leaves the existing rows valid; one added in the middle shifts the values after
// it.
struct Case {
    const char* name;
    std::string log;
    // A row that writes {} passes an empty message, because an explicit initialiser replaces the
    // default. Such rows are decided by the log.
    std::string message = "Minecraft exited unexpectedly with exit code 1. This indicates a crash.";
    // std::nullopt stands for an unknown Java requirement. A {} in a row would mean that too, not
    // 21.
    std::optional<uint32_t> required_java = 21;
    std::string title;
    // Compared as exact text, so key order and spacing count. A row that stops at the title takes
    // this default and so asserts that no action is offered.
    std::string action_json = "";  // "" when no action
};

// Several rows are near misses that keep a rule from firing on half of its evidence.
// "JNI_CreateJavaVM failed" is a 32/64-bit mismatch with the bit widths beside it and an unknown
// cause without them; "address already in use" and "Server Watchdog" are not enough alone either.
// A rule made too loose shows up here as a title where "Unknown cause" is expected.
TEST(CrashClassifier, EachDiagnosisFromARealLookingLog) {
    // Rows with two symptoms fix the order of the rules. The first log has a Java heap error and
    // SIGSEGV and must give "Out of memory"; the third has a class version error and an
    // unrecognized option and must give "Wrong Java version". The signal rows fix where a kill is
    // looked for: "signal 9" in the message is recognised with an empty log, while "SIGNAL 9" in
    // capitals or "signal 11" in the log gives "Unknown cause".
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
    // EXPECT rather than ASSERT lets the loop go on after a failed row, and the streamed c.name
    // tells which row it was.
    for (const auto& c : cases) {
        auto a = classify_crash_log(c.log, c.message, c.required_java);
        EXPECT_EQ(a.title, c.title) << c.name;
        EXPECT_FALSE(a.detail.empty()) << c.name;
        // One to three suggestions are required even for "Unknown cause", so a fallback with an
        // empty list fails.
        EXPECT_GE(a.suggestions.size(), 1u) << c.name;
        EXPECT_LE(a.suggestions.size(), 3u) << c.name;
        // The optional is read only when it holds an action; otherwise the empty string must match
        // the row. A surplus action fails the row just as a missing one does.
        EXPECT_EQ(a.action ? crash_action_to_json(*a.action) : "", c.action_json) << c.name;
    }
}

TEST(CrashClassifier, DetailsAndSuggestionsThatDependOnTheLog) {
    // The range and the version found are cut from one line: the text after "between " keeps its
    // (inclusive) and (exclusive) marks, and "1.21!" loses its exclamation mark.
    auto wrong = classify_crash_log(
        "Mod resolution failed\nMod 'Sodium' (sodium) 0.5.3 requires any version between 1.20 (inclusive) and 1.20.2 "
        "(exclusive) of 'Minecraft' (minecraft), but only the wrong version is present: 1.21!",
        "", 21);
    EXPECT_EQ(wrong.detail,
              "The mod \"Sodium\" (sodium) requires Minecraft 1.20 (inclusive) and 1.20.2 (exclusive), but you are "
              "launching Minecraft 1.21.");
    // For display, underscores turn into spaces and the version condition goes: fabric_api@>=0.90
    // is shown as "fabric api". The action expected in the table for the same line keeps
    // fabric_api, since it carries the id itself.
    auto dep = classify_crash_log("hard_dep_no_candidate fancy_mod depends fabric_api@>=0.90", "", 21);
    EXPECT_EQ(dep.detail,
              "The mod \"fancy mod\" requires \"fabric api\", but that dependency is not installed in your modpack.");

    auto java21 = classify_crash_log("UnsupportedClassVersionError", "", 21);
    auto java25 = classify_crash_log("UnsupportedClassVersionError", "", 25);
    auto none = classify_crash_log("UnsupportedClassVersionError", "", std::nullopt);
    // An unknown requirement must give the same advice as Java 21, not the Java 25 text checked
    // next.
    EXPECT_EQ(java21.suggestions, none.suggestions);
    EXPECT_EQ(java25.suggestions.front(), "Minecraft 26.x requires Java 25 — older Java versions cannot run it.");

    auto unknown = classify_crash_log("", "exit", std::nullopt);
    // The key is written as null rather than left out, and it comes last. Comparing just the end
    // keeps the test free of the wording before it.
    EXPECT_TRUE(crash_analysis_to_json(unknown).ends_with(R"(,"action":null})"));
}

// A parser that gives up returns std::nullopt, which through the classifier would be visible
// merely as another title or a missing slug_guess. Calling the parsers directly pins the refusal
// itself.
TEST(CrashClassifier, Parsers) {
    // The guess is the piece right before ".mixins.json", cut at the last dot ahead of it: "a.b"
    // gives "b".
    EXPECT_EQ(classify_mixin_failure("x a.b.mixins.json"), "b");
    // A candidate of forty letters is dropped as too long, but the search carries on to the next
    // marker. Stopping at the first one would lose second-mod.
    EXPECT_EQ(classify_mixin_failure(std::string(40, 'a') + ".mixins.json\nsecond-mod.mixins.json"), "second-mod");
    EXPECT_EQ(classify_mixin_failure("no marker"), std::nullopt);

    // A wrong-version line that names one version (no "between ") ends the parse.
    EXPECT_EQ(parse_wrong_version_error("Mod 'A' (a) requires version 1.20 of 'Minecraft' (minecraft), but only the "
                                        "wrong version is present: 1.21!\nMod 'B' (b) requires any version between "
                                        "1 and 2 of 'Minecraft' (minecraft), but only the wrong version is present: 3"),
              std::nullopt);

    // Brackets, braces and the comma are peeled off in whatever mixture they come: "[{a,}]" loses
    // five characters and leaves "a".
    EXPECT_EQ(trim_dependency_token("[{a,}]"), "a");
    EXPECT_TRUE(is_valid_mod_id("fabric-api_2"));
    // This string and the next use legal characters. They are refused as words of the resolver's
    // own vocabulary, seen in hard_dep_no_candidate; if accepted, they could be reported as the
    // name of a mod.
    EXPECT_FALSE(is_valid_mod_id("no_candidate"));
    EXPECT_FALSE(is_valid_mod_id("hard_dep_x"));
    // With dots refused, a package or file name is not taken for a mod id.
    EXPECT_FALSE(is_valid_mod_id("a.b"));
    EXPECT_FALSE(is_valid_mod_id(""));

    // The second pass: "fix:" with "add:" names the dependency.
    EXPECT_EQ(parse_fabric_dependency_errors("hard_dep [mymod] depends on something\nfix: add: [cloth-config] 11"),
              (DependencyFinding{"mymod", "cloth-config"}));
    // A mod that depends on itself is no finding: both sides read "same" once @1 is cut off, and
    // advice to install the mod that is complaining would not help.
    EXPECT_EQ(parse_fabric_dependency_errors("hard_dep_no_candidate same depends same@1"), std::nullopt);
}

// Logs shaped like the ones modded and plain games really write. Each row
// names what a wrong diagnosis would do to the player.
constexpr const char* kFabricHead =
    "[12:00:58] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
    "[12:00:58] [main/INFO]: Loading 57 mods:\n"
    "\t- fabric-api 0.92.2+1.20.1\n"
    "\t- lithium 0.11.2\n"
    "\t- sodium 0.5.8+mc1.20.1\n"
    "[12:00:59] [main/INFO]: SpongePowered MIXIN Subsystem Version=0.8.5 Source=union:/home/steve/.local/share/"
    "quorvane/libraries/net/fabricmc/sponge-mixin/0.13.3+mixin.0.8.5/sponge-mixin-0.13.3+mixin.0.8.5.jar!/ "
    "Service=Knot/Fabric Env=CLIENT\n"
    "[12:00:59] [main/INFO]: Compatibility level set to JAVA_17\n"
    "[12:00:59] [main/WARN]: Reference map 'lithium.refmap.json' for lithium.mixins.json could not be read. If this "
    "is a development environment you can ignore this message\n";

// The Mixin banner and the warning about embeddium.mixins.json are harmless, yet they put a config
// name ahead of the real failure. In the row "failed config named in the apply error" the answer
// must be create; taking the first config name in the log would blame embeddium.
constexpr const char* kForgeHead =
    "[12:00:58] [main/INFO] [cp.mo.mo.Launcher/MODLAUNCHER]: ModLauncher running: args [--username, Steve, "
    "--version, 1.20.1, --launchTarget, forgeclient, --fml.forgeVersion, 47.2.0]\n"
    "[12:00:59] [main/INFO] [mixin/]: SpongePowered MIXIN Subsystem Version=0.8.5 Source=union:/home/steve/.local/"
    "share/quorvane/libraries/org/spongepowered/mixin/0.8.5/mixin-0.8.5.jar%23100!/ Service=ModLauncher Env=CLIENT\n"
    "[12:00:59] [main/WARN] [mixin/]: Reference map 'embeddium.refmap.json' for embeddium.mixins.json could not be "
    "read. If this is a development environment you can ignore this message\n";

// This text holds no exception and no library file name. Followed by a NoClassDefFoundError for
// RenderSystem, it has to outweigh that error, which elsewhere in the table leads to "Missing
// dependency".
constexpr const char* kLwjglLoadFailure =
    "[LWJGL] Failed to load a library. Possible solutions:\n"
    "\ta) Add the directory that contains the shared library to -Djava.library.path or -Dorg.lwjgl.librarypath.\n"
    "\tb) Add the JAR that contains the shared library to the classpath.\n"
    "[LWJGL] Enable debug mode with -Dorg.lwjgl.util.Debug=true for better diagnostics.\n"
    "[LWJGL] Enable the SharedLibraryLoader debug mode with -Dorg.lwjgl.util.DebugLoader=true for better "
    "diagnostics.\n";

// The titles depend on how lines relate, not just on the words present. The optional mixin row has
// a Mixin failure at WARN level and, minutes later, an unrelated ERROR about saving options. Read
// as one failure they would give a Mixin conflict, but the game ran on, so "Unknown cause" is
// expected.
TEST(CrashClassifier, RealModdedAndPlainLogs) {
    // Held as std::string so that the rows can join them with +, which two character pointers do
    // not allow.
    const std::string fabric = kFabricHead, forge = kForgeHead, lwjgl = kLwjglLoadFailure;
    const std::string mixin = "Mod conflict (Mixin failure)";
    // Where a line gives both a config and a mod, the mod wins: "chatheads.mixins.json for mod
    // chat_heads" yields chat_heads. With a config alone its stem is used, so
    // examplemod.mixins.json yields examplemod. A failure that names neither yields DisableMod
    // without a slug_guess, although lithium.mixins.json stands in the log's head. The last row
    // has liblwjgl.so beside SIGSEGV; its action equals that of the natives rows, so the title is
    // what separates them.
    const Case cases[] = {
        // The Mixin banner and an ERROR line are in nearly every modded log;
        // only a real Mixin failure is a Mixin conflict.
        {"healthy modded log with an unrelated error",
         fabric +
             "[12:01:02] [Render thread/ERROR]: Failed to fetch Realms feature flags\n"
             "java.net.UnknownHostException: pc.realms.minecraft.net\n"
             "[12:05:40] [Render thread/INFO]: Stopping!",
         {}, 21, "Unknown cause"},
        {"optional mixin that failed at WARN level",
         fabric +
             "[12:01:01] [main/WARN]: Mixin apply for mod continuity failed continuity.mixins.json:BakedModelMixin "
             "from mod continuity -> net.minecraft.class_1087: org.spongepowered.asm.mixin.injection.throwables."
             "InvalidInjectionException Critical injection failure: @Inject annotation on getQuads could not find "
             "any targets matching 'method_4707'\n"
             "org.spongepowered.asm.mixin.injection.throwables.InvalidInjectionException: Critical injection "
             "failure: @Inject annotation on getQuads could not find any targets matching 'method_4707'\n"
             "\tat org.spongepowered.asm.mixin.injection.struct.InjectionInfo.validateTargets(InjectionInfo.java:656)\n"
             "[12:05:40] [Render thread/ERROR]: Failed to save the options\n",
         {}, 21, "Unknown cause"},
        {"duplicate mods under Forge",
         forge +
             "[12:01:02] [main/ERROR] [ne.mi.fm.lo.ModSorter/LOADING]: Found duplicate mods:\n"
             "\tMod ID: 'jei' from mod files: jei-1.20.1-forge-15.2.0.27.jar, jei-1.20.1-forge-15.3.0.4.jar\n"
             "[12:01:02] [main/ERROR] [ne.mi.fm.lo.LoadingModList/LOADING]: Failed to load mod list",
         {}, 21, "Duplicate mods detected", R"({"type":"ClearLaunchCaches"})"},
        {"missing library class in a modded log",
         fabric +
             "[12:01:04] [Render thread/ERROR]: Unreported exception thrown!\n"
             "java.lang.NoClassDefFoundError: me/shedaniel/clothconfig2/api/ConfigBuilder\n"
             "Caused by: java.lang.ClassNotFoundException: me.shedaniel.clothconfig2.api.ConfigBuilder",
         {}, 21, "Missing dependency", R"({"type":"ClearLaunchCaches"})"},

        // The mod blamed is the one the failing mixin names, never a
        // healthy mod that merely shows up in a warning.
        {"failing mixin names its mod",
         fabric +
             "[12:01:03] [main/ERROR]: Mixin apply for mod betterf3 failed betterf3.mixins.json:DebugHudMixin from "
             "mod betterf3 -> net.minecraft.class_340: org.spongepowered.asm.mixin.injection.throwables."
             "InvalidInjectionException Critical injection failure: @Redirect annotation on modifyText could not "
             "find any targets matching 'method_1846'\n"
             "[12:01:03] [main/ERROR]: Unreported exception thrown!\n"
             "org.spongepowered.asm.mixin.transformer.throwables.MixinTransformerError: An unexpected critical "
             "error was encountered",
         {}, 21, mixin, R"({"type":"DisableMod","slug_guess":"betterf3"})"},
        {"loader names the mod of a broken config",
         fabric + "[12:00:59] [main/ERROR]: Error parsing or using Mixin config chatheads.mixins.json for mod "
                  "chat_heads\n",
         {}, 21, mixin, R"({"type":"DisableMod","slug_guess":"chat_heads"})"},
        {"missing config named by itself",
         forge + "[12:00:59] [main/ERROR] [mixin/]: Mixin config examplemod.mixins.json does not exist\n", {}, 21,
         mixin, R"({"type":"DisableMod","slug_guess":"examplemod"})"},
        {"failed config named in the apply error",
         forge +
             "[12:01:03] [main/ERROR] [minecraft/Minecraft]: Unreported exception thrown!\n"
             "java.lang.RuntimeException: Attempted to load class net/minecraft/server/level/ServerLevel for "
             "invalid dist CLIENT\n"
             "Caused by: org.spongepowered.asm.mixin.throwables.MixinApplyError: Mixin [create.mixins.json:"
             "accessor.ServerLevelAccessor] from phase [DEFAULT] in config [create.mixins.json] FAILED during APPLY",
         {}, 21, mixin, R"({"type":"DisableMod","slug_guess":"create"})"},
        {"uncaught in the main thread, config named further down",
         fabric +
             "Exception in thread \"main\" java.lang.RuntimeException: Mixin transformation of "
             "net.minecraft.class_310 failed\n"
             "\tat net.fabricmc.loader.impl.launch.knot.KnotClassDelegate.getPostMixinClassByteArray("
             "KnotClassDelegate.java:427)\n"
             "Caused by: org.spongepowered.asm.mixin.transformer.throwables.MixinTransformerError: An unexpected "
             "critical error was encountered\n"
             "Caused by: org.spongepowered.asm.mixin.throwables.MixinApplyError: Mixin [iris.mixins.json:"
             "MixinMinecraft] from phase [DEFAULT] in config [iris.mixins.json] FAILED during APPLY",
         {}, 21, mixin, R"({"type":"DisableMod","slug_guess":"iris"})"},
        {"failure that names no mod",
         fabric +
             "[12:01:03] [Render thread/ERROR]: Unreported exception thrown!\n"
             "org.spongepowered.asm.mixin.transformer.throwables.MixinTransformerError: An unexpected critical "
             "error was encountered",
         {}, 21, mixin, R"({"type":"DisableMod"})"},

        // Java is not a mod: a mod that needs a newer Java is a Java problem.
        {"mod needs a newer java",
         "[12:00:58] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
         "[12:00:58] [main/ERROR]: Incompatible mods found!\n"
         "net.fabricmc.loader.impl.FormattedException: Some of your mods are incompatible with the game or each "
         "other!\n"
         "A potential solution has been determined, this may resolve your problem:\n"
         "\t - Replace 'Java' (java) 16 with version 17 or later.\n"
         "More details:\n"
         "\t - Mod 'Sodium' (sodium) 0.5.8+mc1.20.1 requires version 17 or later of java, but only the wrong "
         "version is present: 16!",
         {}, 17, "Wrong Java version"},
        {"resolver says a mod depends on java",
         "[12:00:58] [main/ERROR]: Mod resolution failed\n"
         "hard_dep_no_candidate sodium depends java@>=21",
         {}, 21, "Wrong Java version"},

        // Words are words: "mod" inside a loader's package name and
        // "incompatible" inside a JVM error name are not an incompatible mod.
        {"class change error under modlauncher",
         forge +
             "[12:01:05] [Render thread/FATAL] [ne.mi.co.ForgeMod/]: Preparing crash report with UUID "
             "1b6f0a7e-6c5e-4e0f-9d62-0f3a8a4c0f11\n"
             "java.lang.IncompatibleClassChangeError: Found interface net.minecraft.world.level.LevelReader, but "
             "class was expected\n"
             "\tat cpw.mods.modlauncher.LaunchServiceHandlerDecorator.launch(LaunchServiceHandlerDecorator.java:30)",
         {}, 21, "Unknown cause"},
        {"corrupt class file under a loader package",
         "[12:00:58] [main/ERROR]: Failed to launch\n"
         "java.lang.ClassFormatError: Incompatible magic value 1347093252 in class file net/minecraft/client/main/"
         "Main\n"
         "\tat net.fabricmc.loader.impl.discovery.ModDiscoverer.discoverMods(ModDiscoverer.java:142)\n"
         "\tat cpw.mods.cl.ModuleClassLoader.loadClass(ModuleClassLoader.java:137)",
         {}, 21, "Unknown cause"},
        {"refused mod set blames no bystander",
         forge + "[12:01:02] [main/ERROR] [ne.mi.fm.lo.ModSorter/]: Some of your mods are incompatible with the "
                 "game or each other!",
         {}, 21, "Mod compatibility issue", R"({"type":"DisableMod"})"},
        {"loader refuses an incompatible mod set",
         "[12:00:58] [main/ERROR]: Some of your mods are incompatible with the game or each other!", {}, 21,
         "Mod compatibility issue", R"({"type":"DisableMod"})"},

        // LWJGL's Linux natives failing to load is a natives problem, even
        // when a Mixin banner or a class error of the game comes with it.
        {"lwjgl natives missing, game class fails next",
         fabric + lwjgl +
             "[12:01:04] [Render thread/ERROR]: Unreported exception thrown!\n"
             "java.lang.NoClassDefFoundError: Could not initialize class com.mojang.blaze3d.systems.RenderSystem",
         {}, 21, "Corrupted native libraries", R"({"type":"ClearNativesCache"})"},
        {"lwjgl natives missing in a plain game",
         "[12:00:58] [main/INFO]: Setting user: Steve\n" + lwjgl +
             "[12:01:00] [Render thread/ERROR]: Unreported exception thrown!\n"
             "java.lang.NoClassDefFoundError: Could not initialize class com.mojang.blaze3d.systems.RenderSystem",
         {}, 21, "Corrupted native libraries", R"({"type":"ClearNativesCache"})"},
        {"lwjgl .so needs a newer glibc",
         "Exception in thread \"Render thread\" java.lang.NoClassDefFoundError: Could not initialize class "
         "org.lwjgl.system.Library\n"
         "Caused by: java.lang.UnsatisfiedLinkError: /tmp/lwjgl_steve/3.3.3/x64/liblwjgl.so: libc.so.6: version "
         "`GLIBC_2.34' not found (required by /tmp/lwjgl_steve/3.3.3/x64/liblwjgl.so)",
         {}, 21, "Corrupted native libraries", R"({"type":"ClearNativesCache"})"},
        {"lwjgl natives for another architecture",
         "[LWJGL] Platform/architecture mismatch detected for module: org.lwjgl\n"
         "\tJVM platform:\n\t\tLinux aarch64 17.0.10\n"
         "\tPlatform available on classpath:\n\t\tlinux/x64\n" +
             lwjgl +
             "Exception in thread \"main\" java.lang.UnsatisfiedLinkError: Failed to locate library: liblwjgl.so\n"
             "java.lang.NoClassDefFoundError: Could not initialize class org.lwjgl.glfw.GLFW",
         {}, 21, "Corrupted native libraries", R"({"type":"ClearNativesCache"})"},
        {"driver crash inside liblwjgl.so stays a driver crash",
         "#\n# A fatal error has been detected by the Java Runtime Environment:\n#\n"
         "#  SIGSEGV (0xb) at pc=0x00007f3a2c1d4e10, pid=4242, tid=4260\n"
         "# Problematic frame:\n# C  [libnvidia-glcore.so.550.67+0xe1d4e10]\n"
         "C  [liblwjgl.so+0x1a2b3]  Java_org_lwjgl_system_JNI_callPPV+0x13",
         {}, 21, "Graphics driver / native crash", R"({"type":"ClearNativesCache"})"},
    };
    // Detail and suggestions are left to the first table, which covers the same titles.
    for (const auto& c : cases) {
        auto a = classify_crash_log(c.log, c.message, c.required_java);
        EXPECT_EQ(a.title, c.title) << c.name;
        // For the Mixin rows this is the check that matters most: blaming a bystander leaves the
        // title right and changes just the slug_guess.
        EXPECT_EQ(a.action ? crash_action_to_json(*a.action) : "", c.action_json) << c.name;
    }
}

// A finding for such a line could end up as AddMissingDependency with dependency_id java, which is
// no mod to install. So the parser must return nothing, and the resolver row in the table above
// expects "Wrong Java version" for this kind of line.
TEST(CrashClassifier, JavaIsNoModDependency) {
    EXPECT_EQ(parse_fabric_dependency_errors("hard_dep_no_candidate sodium depends java@>=17"), std::nullopt);
    // The capital J checks that the exclusion does not hinge on case; the sample logs contain both
    // 'Java' and (java).
    EXPECT_EQ(parse_fabric_dependency_errors("hard_dep_no_candidate sodium depends Java@>=17"), std::nullopt);
}

// Absence has two forms in the report, an empty array for logs and null for action and version_id,
// and no key is dropped. The exact strings also fix the key order and the nesting of the analysis.
TEST(CrashReportJson, KeysInOrderAndNullVersion) {
    CrashReport r{"boom", {}, {"Unknown cause", "d", {"s"}, std::nullopt}, std::nullopt};
    EXPECT_EQ(crash_report_to_json(r),
              R"({"message":"boom","logs":[],"analysis":{"title":"Unknown cause","detail":"d","suggestions":["s"],"action":null},"version_id":null})");
    r.version_id = "1.21";
    // Ids go into the JSON with their underscores, unlike in the detail sentence, where these turn
    // into spaces.
    r.analysis.action = AddMissingDependency{"a_b", "c_d"};
    EXPECT_EQ(crash_report_to_json(r),
              R"({"message":"boom","logs":[],"analysis":{"title":"Unknown cause","detail":"d","suggestions":["s"],"action":{"type":"AddMissingDependency","mod_id":"a_b","dependency_id":"c_d"}},"version_id":"1.21"})");
}

}  // namespace
}  // namespace qv
