// The crash diagnosis of what a game really wrote: the lines go out of a child
// process through its two pipes, are stored by the game's output readers and
// classified from the stored log, as after a real crash.
#include <gtest/gtest.h>

#include <atomic>

#include "crash_ai/crash_classifier.h"
#include "game/launch_log.h"
#include "kit/recording_shell.h"
#include "kit/temp_home.h"
#include "launcher/crash_collect.h"
#include "launcher/game_process.h"
#include "platform/store_file.h"
#include "platform/text_format.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Replays lines of game output through a real /bin/sh child and checks which cause and which
// suggested action the crash report gives for them. A table of cases feeds the fixture's one
// helper, which turns each case into a shell script, runs it with the game's output readers
// attached and builds the report from the log they stored. Script and readers move in lockstep
// through small acknowledgement files, so the script writes a line only after the one before it is
// stored or its wait has run out. The cases share one fixture, so each run starts its own log
// session and uses its own folder.
enum Stream { Out = 1, Err = 2 };
// `line` carries no newline. The helper adds one, so an empty `line` still reaches the reader as a
// blank line and is acknowledged like the others.
struct Written {
    Stream stream;
    std::string line;
};

class GameOutputCrashTest : public test::HomeTest {
protected:
    // Runs a child that writes `lines` in the order given, each to its
    // stream. After each line it waits until a reader has stored it, so the
    // stored log has exactly this order across the two streams.
    CrashReport crash_of(const std::vector<Written>& lines) {
        // A new folder for each run matters because an `ack1` left by an earlier case would end
        // the first wait at once and the order across the streams would be lost.
        const fs::path dir = home().root() / qv::format("game-output-{}", ++runs_);
        EXPECT_TRUE(create_dirs(dir));
        std::string script;
        for (size_t i = 0; i < lines.size(); ++i) {
            const fs::path file = dir / qv::format("line{}", i);
            // The text goes through a file, not into the script, so the shell never interprets the
            // quotes, tabs or brackets of a log line.
            EXPECT_TRUE(write_file_atomic(file, lines[i].line + "\n"));
            // The enum values are the descriptor numbers: `Err` gives `>&2`, which sends the line
            // into the stderr pipe.
            script += qv::format("cat '{}' >&{}\n", file.native(), static_cast<int>(lines[i].stream));
            // Bounded, so a line the readers lose fails the test instead of hanging it.
            script += qv::format("n=0; while [ ! -e '{}/ack{}' ] && [ $n -lt 2000 ]; do sleep 0.005; n=$((n+1)); done\n",
                                 dir.native(), i + 1);
        }
        // Reached only after the last wait, so the stored log is already complete when the child
        // ends. The code matches the exit message given to the report below.
        script += "exit 1\n";

        // Must come before the readers are made: they carry this generation, and lines from the
        // readers of an older session are dropped.
        const uint64_t gen = begin_launch_log_session();
        // One count for both streams, because the script numbers its lines without regard to
        // stream. It is atomic since either reader's callback may raise it.
        auto stored = std::make_shared<std::atomic<size_t>>(0);
        auto acknowledging = [&, stored, dir](ChildProcess::LineCallback reader) {
            return [reader, stored, dir](const std::string& line) {
                reader(line);
                (void)write_file_atomic(dir / qv::format("ack{}", ++*stored), "");
            };
        };
        ChildProcess::Options options;
        options.on_stdout = acknowledging(game_output_reader(shell, false, gen));
        options.on_stderr = acknowledging(game_output_reader(shell, true, gen));
        auto child = ChildProcess::spawn("/bin/sh", {"-c", script}, std::move(options));
        EXPECT_TRUE(child);
        // A fatal assertion cannot be used in a function that returns a value, so a failed spawn
        // is recorded above and an empty report returned.
        if (!child) return {};
        auto status = child->wait();
        EXPECT_TRUE(status && status->code == 1);

        // Lines from stderr are stored with the marker in front, those from stdout unchanged.
        // Comparing the whole list proves order and completeness before the diagnosis is judged.
        std::vector<std::string> expected;
        for (const auto& w : lines)
            expected.push_back(w.stream == Err ? std::string(kErrorStreamMarker) + w.line : w.line);
        EXPECT_EQ(get_runtime_launch_logs(), expected);
        // The written lines are not passed in, so the diagnosis can know them only from the stored
        // log.
        return build_crash_report("Minecraft exited unexpectedly with exit code 1. This indicates a crash.",
                                  home().root() / "game", std::chrono::system_clock::now());
    }

    test::RecordingShell shell;
    int runs_ = 0;
};

const std::string kInfo1 = "[12:00:58] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11";
// A healthy line that still mentions Mixin. The last case expects "Unknown cause" with it present,
// so the word alone must not count as a conflict.
const std::string kInfo2 =
    "[12:00:59] [main/INFO]: SpongePowered MIXIN Subsystem Version=0.8.5 Source=union:/home/steve/.local/share/"
    "quorvane/libraries/net/fabricmc/sponge-mixin/0.13.3+mixin.0.8.5/sponge-mixin-0.13.3+mixin.0.8.5.jar!/ "
    "Service=Knot/Fabric Env=CLIENT";
const std::string kUncaught =
    "Exception in thread \"main\" java.lang.RuntimeException: Mixin transformation of net.minecraft.class_310 failed";
const std::string kAt =
    "\tat net.fabricmc.loader.impl.launch.knot.KnotClassDelegate.getPostMixinClassByteArray(KnotClassDelegate.java:427)";
// The config name `iris.mixins.json` here is the only mention of the mod in the trace, and the
// expected slug `iris` has to come from it.
const std::string kCausedBy =
    "Caused by: org.spongepowered.asm.mixin.throwables.MixinApplyError: Mixin [iris.mixins.json:MixinMinecraft] "
    "from phase [DEFAULT] in config [iris.mixins.json] FAILED during APPLY";
// Has the same shape as the betterf3 line in the table, which is logged at ERROR and does count as
// a conflict. The level makes the difference.
const std::string kOptionalMixinWarn =
    "[12:01:01] [main/WARN]: Mixin apply for mod continuity failed continuity.mixins.json:BakedModelMixin from mod "
    "continuity -> net.minecraft.class_1087: org.spongepowered.asm.mixin.injection.throwables."
    "InvalidInjectionException Critical injection failure: @Inject annotation on getQuads could not find any "
    "targets matching 'method_4707'";
const std::string kOptionalMixinTrace =
    "org.spongepowered.asm.mixin.injection.throwables.InvalidInjectionException: Critical injection failure: "
    "@Inject annotation on getQuads could not find any targets matching 'method_4707'";

TEST_F(GameOutputCrashTest, DiagnosisOfWhatTheGameWroteOnEitherStream) {
    const std::string mixin = "Mod conflict (Mixin failure)";
    const std::string iris = R"({"type":"DisableMod","slug_guess":"iris"})";
    struct Case {
        const char* name;
        std::vector<Written> lines;
        std::string title;
        // Left empty when no action is expected, as in the "Unknown cause" cases.
        std::string action_json = "";
    } cases[] = {
        {"mixin trace on stderr after INFO lines on stdout",
         {{Out, kInfo1}, {Out, kInfo2}, {Err, kUncaught}, {Err, kAt}, {Err, kCausedBy}}, mixin, iris},
        {"mixin trace on stdout after INFO lines", {{Out, kInfo1}, {Out, kInfo2}, {Out, kUncaught}, {Out, kAt},
                                                    {Out, kCausedBy}}, mixin, iris},
        {"stderr trace interleaved with INFO lines on stdout",
         {{Out, kInfo1}, {Err, kUncaught}, {Out, kInfo2}, {Err, kAt}, {Out, kInfo1}, {Err, kCausedBy}}, mixin, iris},
        {"stderr trace without the JVM's header after INFO lines",
         {{Out, kInfo1}, {Out, kInfo2}, {Err, kAt}, {Err, kCausedBy}}, mixin, iris},
        {"log lines on stderr: an ERROR failure names its mod",
         {{Err, kInfo1},
          {Err, "[12:01:03] [main/ERROR]: Mixin apply for mod betterf3 failed betterf3.mixins.json:DebugHudMixin from "
                "mod betterf3 -> net.minecraft.class_340: org.spongepowered.asm.mixin.injection.throwables."
                "InvalidInjectionException Critical injection failure"}},
         mixin, R"({"type":"DisableMod","slug_guess":"betterf3"})"},
        // An optional mixin failing at WARN is no conflict, on either stream,
        // and a trace on the other stream does not make it one.
        {"optional mixin at WARN on stderr", {{Err, kInfo1}, {Err, kOptionalMixinWarn}, {Err, kOptionalMixinTrace}},
         "Unknown cause"},
        {"optional mixin at WARN on stdout, stderr quiet tag first",
         {{Err, "[WARN] deprecated option"}, {Out, kOptionalMixinWarn}, {Err, kOptionalMixinTrace}}, "Unknown cause"},
        {"blank stderr line ends a WARN block",
         {{Err, kOptionalMixinWarn}, {Err, ""}, {Err, kCausedBy}}, mixin, iris},
        // The other rules read stderr lines as written.
        {"loader's dependency error on stderr",
         {{Out, kInfo1}, {Err, "Incompatible mods found!"},
          {Err, "hard_dep_no_candidate fancy_mod depends fabric_api@>=0.90"}},
         "Missing mod dependency",
         R"({"type":"AddMissingDependency","mod_id":"fancy_mod","dependency_id":"fabric_api"})"},
        {"wrong game version on stderr",
         {{Err, "Mod resolution failed"},
          {Err, " - Mod 'Sodium' (sodium) 0.5.3 requires any version between 1.20 (inclusive) and 1.20.2 "
                "(exclusive) of 'Minecraft' (minecraft), but only the wrong version is present: 1.21!"}},
         "Wrong Minecraft version for mod", R"({"type":"ClearLaunchCaches"})"},
        {"healthy INFO lines and an unrelated stderr trace",
         {{Out, kInfo1}, {Out, kInfo2}, {Err, "java.net.UnknownHostException: pc.realms.minecraft.net"}},
         "Unknown cause"},
    };
    // The checks in the loop are not fatal, so one wrong diagnosis does not keep the later cases
    // from running.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CrashReport report = crash_of(c.lines);
        EXPECT_EQ(report.analysis.title, c.title);
        // A report without an action compares as an empty string. Otherwise the JSON text must
        // match exactly, including the order of its keys.
        EXPECT_EQ(report.analysis.action ? crash_action_to_json(*report.analysis.action) : "", c.action_json);
    }
}

}  // namespace
}  // namespace qv
