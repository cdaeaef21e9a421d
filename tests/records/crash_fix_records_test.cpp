/*
 * Pins the JSON form of crash-fix steps, analysis replies and the crash context, down to exact
 * error texts and key order. Steps go through two readers, one for parsed values and one for raw
 * text, and a shared table holds both to the same results. Written steps must read back equal, and
 * the larger records are compared as whole compact strings, so a renamed, moved or dropped key
 * fails the test.
 */
#include <gtest/gtest.h>

#include "records/crash_context.h"
#include "records/crash_fix.h"

namespace qv {
namespace {

// Reduces a result of whatever record type to a string, so that failures can be compared by
// message; the value itself is dropped.
template <class R>
std::string outcome(const json::Result<R>& r) {
    return r ? "ok" : r.error();
}

// A step read from a parsed value, written back compactly (or the error).
std::string via_value(std::string_view text) {
    auto v = json::parse(text);
    // This text matches no expected output, so a typo in the table's JSON fails its case instead
    // of passing for a reader's error.
    if (!v) return "bad test JSON";
    auto step = parse_crash_fix_command_arg(*v);
    return step ? serialize_crash_fix_command(*step) : step.error();
}

// The same from JSON text; errors lose their " at line L column C" tail so
// that both readers can share one table.
std::string via_text(std::string_view text) {
    auto step = parse_crash_fix_command(text);
    if (step) return serialize_crash_fix_command(*step);
    std::string e = step.error();
    if (auto at = e.rfind(" at line "); at != std::string::npos) e.resize(at);
    return e;
}

TEST(CrashFixRecords, StepsReadTheSameFromTextAndValues) {
    // The unknown-variant error lists the step names in this order, so a new or renamed step has
    // to be changed here as well.
    const std::string all_ops =
        "`set_ram_gb`, `increase_ram_gb`, `set_java_major`, `set_java_executable`, `set_jvm_args`, "
        "`clear_jvm_args`, `set_selected_version`, `disable_mod`, `enable_mod`, `add_mod`, `remove_mod`, "
        "`set_mod_version`, `set_modpack_performance`, `set_active_modpack`, `clear_dependency_override`, "
        "`set_dependency_override`, `clear_natives_cache`, `clear_modpack_cache`, `clear_java_runtime_cache`, "
        "`clear_launch_caches`, `set_active_game_instance`";
    // A step is an object with an `op` key in any position, or an array with the name first and
    // its fields after it. Absent optional fields are written as null and an absent `enabled` as
    // true, but an explicit null for `enabled` is refused. Short arrays are accepted for some
    // steps only: `clear_launch_caches` may stand alone, while `clear_natives_cache` needs its
    // element even though its object form may leave it out. 4294967295 is the largest value a u32
    // holds.
    struct Case {
        const char* in;
        std::string out;  // the written step, or the error without position
    } cases[] = {
        {R"({"op":"add_mod","slug":"sodium"})", R"({"op":"add_mod","slug":"sodium","title":null,"enabled":true,"version_id":null})"},
        {R"(["add_mod","sodium"])", R"({"op":"add_mod","slug":"sodium","title":null,"enabled":true,"version_id":null})"},
        {R"({"slug":"x","op":"remove_mod"})", R"({"op":"remove_mod","slug":"x"})"},
        {R"({"op":"set_java_major"})", R"({"op":"set_java_major","version":null})"},
        {R"({"op":"set_java_major","version":null})", R"({"op":"set_java_major","version":null})"},
        {R"({"op":"set_ram_gb","value":4294967295})", R"({"op":"set_ram_gb","value":4294967295})"},
        {R"(["set_ram_gb",6])", R"({"op":"set_ram_gb","value":6})"},
        {R"({"op":"clear_modpack_cache","slug":"a","version_id":"1"})", R"({"op":"clear_modpack_cache"})"},
        {R"(["clear_launch_caches"])", R"({"op":"clear_launch_caches","version_id":null})"},
        {R"({"op":"clear_natives_cache"})", R"({"op":"clear_natives_cache","version_id":null})"},
        {R"({"op":"set_mod_version","slug":"s"})", R"({"op":"set_mod_version","slug":"s","version_id":null})"},
        {R"({"op":"set_dependency_override","project_key":"k","version_id":"v"})",
         R"({"op":"set_dependency_override","project_key":"k","version_id":"v"})"},
        {R"({"op":"add_mod","slug":"s","title":"T","enabled":false,"version_id":"v"})",
         R"({"op":"add_mod","slug":"s","title":"T","enabled":false,"version_id":"v"})"},
        // errors
        {R"({"op":"set_ram_gb","value":"8"})", R"(invalid type: string "8", expected u32)"},
        {R"({"op":"set_ram_gb","value":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"op":"set_ram_gb","value":8.5})", "invalid type: floating point `8.5`, expected u32"},
        {R"({"op":"set_ram_gb"})", "missing field `value`"},
        {R"({"op":"SET_RAM_GB","value":1})", "unknown variant `SET_RAM_GB`, expected one of " + all_ops},
        {R"({"value":4})", "missing field `op`"},
        {R"({"op":7})", "invalid type: integer `7`, expected variant identifier"},
        {R"({"op":"add_mod","slug":"s","enabled":null})", "invalid type: null, expected a boolean"},
        {R"({"op":"set_selected_version","version_id":null})", "invalid type: null, expected a string"},
        {R"([])", "missing field `op`"},
        {R"(["clear_natives_cache"])",
         "invalid length 0, expected struct variant CrashFixCommand::ClearNativesCache with 1 element"},
        {R"(["set_mod_version","s"])",
         "invalid length 1, expected struct variant CrashFixCommand::SetModVersion with 2 elements"},
        {"null", "invalid type: null, expected internally tagged enum CrashFixCommand"},
        {R"("set_ram_gb")", R"(invalid type: string "set_ram_gb", expected internally tagged enum CrashFixCommand)"},
    };
    // Both readers face the same expectation, so a change to one that the other lacks shows up as
    // a single failing line for that input.
    for (const auto& c : cases) {
        EXPECT_EQ(via_value(c.in), c.out) << c.in;
        EXPECT_EQ(via_text(c.in), c.out) << c.in;
    }
    // Only text can repeat a key (a parsed value keeps the last one).
    EXPECT_EQ(via_text(R"({"op":"disable_mod","op":"enable_mod","slug":"a"})"), "duplicate field `op`");
    // Repeated fields are refused like a repeated `op`, even though the step name is already known
    // by then.
    EXPECT_EQ(via_text(R"({"op":"disable_mod","slug":"a","slug":"b"})"), "duplicate field `slug`");
    // A step without fields refuses anything after its name.
    EXPECT_EQ(via_text(R"(["clear_modpack_cache",1])"), "trailing characters");
    // The length 2 counts the step name as well, unlike the errors in the table, where
    // `["set_mod_version","s"]` has length 1 because only the fields after the name count.
    EXPECT_EQ(via_value(R"(["clear_modpack_cache",1])"), "invalid length 2, expected fewer elements in array");
    // Text errors carry their position.
    EXPECT_EQ(outcome(parse_crash_fix_command(R"({"op":"set_ram_gb"})")), "missing field `value` at line 1 column 19");
}

TEST(CrashFixRecords, EveryWrittenStepReadsBackEqual) {
    // One sample for each kind of step. AddMod carries `enabled` false, the opposite of the
    // reader's default, so losing that field on the way would show.
    const std::vector<CrashFixCommand> steps{
        fix::SetRamGb{6}, fix::IncreaseRamGb{2}, fix::SetJavaMajor{17}, fix::SetJavaExecutable{"/j"},
        fix::SetJvmArgs{"1.21", "-Xss2m"}, fix::ClearJvmArgs{"1.21"}, fix::SetSelectedVersion{"1.20"},
        fix::DisableMod{"a"}, fix::EnableMod{"b"}, fix::AddMod{"c", std::nullopt, false, "v"},
        fix::RemoveMod{"d"}, fix::SetModVersion{"e", std::nullopt}, fix::SetModpackPerformance{true},
        fix::SetActiveModpack{"p"}, fix::ClearDependencyOverride{"k"}, fix::SetDependencyOverride{"k", "v"},
        fix::ClearNativesCache{"1.21"}, fix::ClearModpackCache{}, fix::ClearJavaRuntimeCache{},
        fix::ClearLaunchCaches{}, fix::SetActiveGameInstance{"g"},
    };
    // A step type added to the variant fails here until a sample of it joins the list.
    ASSERT_EQ(steps.size(), std::variant_size_v<CrashFixCommand>);
    for (const auto& step : steps) {
        // Goes through text, so the writer and the text reader are tested against each other,
        // including empty optionals written as null.
        auto back = parse_crash_fix_command(serialize_crash_fix_command(step));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, step) << serialize_crash_fix_command(step);
    }
    // A list stops at its first bad element.
    auto list = json::parse(R"([{"op":"set_ram_gb","value":4},{"op":"nope"},{"op":"clear_modpack_cache"}])");
    // The valid first step does not survive as a partial list: the whole result is the error. Only
    // the start is compared, since the list of known names follows it.
    EXPECT_TRUE(outcome(crash_fix_commands_from_value(*list)).starts_with("unknown variant `nope`"));
    EXPECT_EQ(outcome(crash_fix_commands_from_value(json::Value::object())),
              "invalid type: map, expected a sequence");
}

TEST(CrashFixRecords, AnalysisResponseAndReplies) {
    // Every field may be missing, and space around the value is allowed; an empty object and an
    // empty array both give a default response.
    auto empty = parse_crash_analysis_response_json(" {} ");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, CrashAnalysisResponse{});
    EXPECT_EQ(*parse_crash_analysis_response_json("[]"), CrashAnalysisResponse{});

    // An empty `cause` stays an empty string while a null `fix` reads as absent. The array form of
    // a step works inside `commands` too, and the unknown key `x` is ignored.
    auto full = parse_crash_analysis_response_json(
        R"({"cause":"","fix":null,"direct_fix":true,"commands":[["set_ram_gb",6]],"refused":false,"reason":"r","x":[1]})");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->cause, "");
    EXPECT_FALSE(full->fix);
    EXPECT_EQ(full->commands, std::vector<CrashFixCommand>{fix::SetRamGb{6}});

    // Leaving `commands` out is fine, but null for it is not. The array form takes six elements,
    // so the seventh in `[null,null,false,[],false,null,1]` counts as trailing characters.
    struct Bad {
        const char* text;
        const char* error_start;
    } bad[] = {
        {R"({"commands":null})", "invalid type: null, expected a sequence"},
        {R"({"refused":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
        {R"({"commands":[{"op":"set_ram_gb","value":1},{"op":"fly"}]})", "unknown variant `fly`"},
        {R"({"cause":"a"} x)", "trailing characters"},
        {R"([null,null,false,[],false,null,1])", "trailing characters"},
        {"", "EOF while parsing a value"},
        {"5", "invalid type: integer `5`, expected struct CrashAnalysisResponse"},
    };
    // Compares only the beginning, because errors from text end with a line and column, and the
    // unknown-variant one with the list of names.
    for (const auto& b : bad)
        EXPECT_TRUE(outcome(parse_crash_analysis_response_json(b.text)).starts_with(b.error_start))
            << b.text << " -> " << outcome(parse_crash_analysis_response_json(b.text));

    // Written records keep their empty parts: no warnings gives `[]` and no undo id gives null, so
    // a consumer finds the same keys each time.
    EXPECT_EQ(json::to_compact(CrashFixResult{{"a"}, {}, std::nullopt}), R"({"applied":["a"],"warnings":[],"undo_id":null})");
    EXPECT_EQ(json::to_compact(CrashAnalysisResult{"c", "f", false, {fix::ClearModpackCache{}}}),
              R"({"cause":"c","fix":"f","direct_fix":false,"commands":[{"op":"clear_modpack_cache"}]})");
    // `applied_at` is written as a string, "1" and not 1.
    EXPECT_EQ(json::to_compact(CrashFixUndoInfo{{{"fix-1", "1", "s", true, {"Remove mod: a"}}}}),
              R"({"entries":[{"id":"fix-1","applied_at":"1","summary":"s","has_destructive_ops":true,"destructive_ops":["Remove mod: a"]}]})");
}

// Only part of the context is filled in. Unset optionals must appear as null and empty collections
// as `[]` or `{}`, none of them left out.
TEST(CrashFixRecords, ContextWritesEveryKeyInOrder) {
    CrashContext c;
    c.ram_gb = 1;
    c.max_ram_gb = 8;
    c.total_ram_gb = 16;
    // The three values are written as `active_id`, `active_name` and `active_path`, in that order.
    c.game_instance = {"default", ".minecraft", "/h/.minecraft"};
    c.os = "linux";
    c.launcher_version = "0.1.14";
    c.fix_ops_hint = {"h"};
    EXPECT_EQ(json::to_compact(CrashAnalysisRequest{"e", "l", c}),
              R"({"error":"e","logs":"l","context":{"minecraft_version":null,"required_java":null,"ram_gb":1,)"
              R"("max_ram_gb":8,"total_ram_gb":16,"java":{"settings_major_override":null,"settings_executable":null,)"
              R"("detected_system_version":null,"detected_system_path":null},"jvm_args":{"custom_override":null,)"
              R"("default_manifest_args":[],"effective_args_preview":[],"skipped_incompatible_args":[]},)"
              R"("modpack":null,"mods":[],"installed_jar_files":[],"modpack_folder":null,"game_instance":)"
              R"({"active_id":"default","active_name":".minecraft","active_path":"/h/.minecraft"},)"
              R"("dependency_overrides":{},"os":"linux","launcher_version":"0.1.14","fix_ops_hint":["h"]}})");
}

}  // namespace
}  // namespace qv
