#pragma once
// Repair steps and the records around them: the step itself (`CrashFixCommand`,
// one JSON object tagged by "op"), the executor's reply, the rows of the undo
// history as the page lists them, the analysis service's answer and the reply
// of "analyze_crash_logs".
//
// A step is read in two forms: an object whose "op" may stand anywhere among
// its members (other members that are not fields of the step are ignored), or
// an array of the step name followed by the field values in declared order.
// Only the fields marked "default" below may be left off the end of the array.
// Anything else where a step is expected is "invalid type: ..., expected
// internally tagged enum CrashFixCommand". A step is written as an object with
// "op" first, then every field in declared order (absent values as null).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/json.h"
#include "records/mods.h"
#include "records/settings.h"

namespace qv {

namespace fix {
// Settings.
struct SetRamGb {
    uint32_t value = 0;
    bool operator==(const SetRamGb&) const = default;
};
struct IncreaseRamGb {
    uint32_t by = 0;
    bool operator==(const IncreaseRamGb&) const = default;
};
struct SetJavaMajor {
    std::optional<uint32_t> version;  // none: automatic choice
    bool operator==(const SetJavaMajor&) const = default;
};
struct SetJavaExecutable {
    std::optional<std::string> path;  // none: no manual Java path
    bool operator==(const SetJavaExecutable&) const = default;
};
struct SetJvmArgs {
    std::string version_id;
    std::optional<std::string> args;
    bool operator==(const SetJvmArgs&) const = default;
};
struct ClearJvmArgs {
    std::string version_id;
    bool operator==(const ClearJvmArgs&) const = default;
};
struct SetSelectedVersion {
    std::string version_id;
    bool operator==(const SetSelectedVersion&) const = default;
};
// The modpack that was active when the batch began.
struct DisableMod {
    std::string slug;
    bool operator==(const DisableMod&) const = default;
};
struct EnableMod {
    std::string slug;
    bool operator==(const EnableMod&) const = default;
};
struct AddMod {
    std::string slug;
    std::optional<std::string> title;       // default: none
    bool enabled = true;                    // default: true
    std::optional<std::string> version_id;  // default: none
    bool operator==(const AddMod&) const = default;
};
struct RemoveMod {
    std::string slug;
    bool operator==(const RemoveMod&) const = default;
};
struct SetModVersion {
    std::string slug;
    std::optional<std::string> version_id;  // none: not pinned
    bool operator==(const SetModVersion&) const = default;
};
struct SetModpackPerformance {
    bool enabled = false;
    bool operator==(const SetModpackPerformance&) const = default;
};
struct SetActiveModpack {
    std::string id;
    bool operator==(const SetActiveModpack&) const = default;
};
struct ClearDependencyOverride {
    std::string project_key;
    bool operator==(const ClearDependencyOverride&) const = default;
};
struct SetDependencyOverride {
    std::string project_key;
    std::string version_id;
    bool operator==(const SetDependencyOverride&) const = default;
};
// Caches: all four run the one full launch-cache clear.
struct ClearNativesCache {
    std::optional<std::string> version_id;
    bool operator==(const ClearNativesCache&) const = default;
};
struct ClearModpackCache {
    bool operator==(const ClearModpackCache&) const = default;
};
struct ClearJavaRuntimeCache {
    bool operator==(const ClearJavaRuntimeCache&) const = default;
};
struct ClearLaunchCaches {
    std::optional<std::string> version_id;  // default: none
    bool operator==(const ClearLaunchCaches&) const = default;
};
// The game directory.
struct SetActiveGameInstance {
    std::string id;
    bool operator==(const SetActiveGameInstance&) const = default;
};
}  // namespace fix

// The alternatives in declared order (the order of the names in the
// unknown-step error).
using CrashFixCommand =
    std::variant<fix::SetRamGb, fix::IncreaseRamGb, fix::SetJavaMajor, fix::SetJavaExecutable, fix::SetJvmArgs,
                 fix::ClearJvmArgs, fix::SetSelectedVersion, fix::DisableMod, fix::EnableMod, fix::AddMod,
                 fix::RemoveMod, fix::SetModVersion, fix::SetModpackPerformance, fix::SetActiveModpack,
                 fix::ClearDependencyOverride, fix::SetDependencyOverride, fix::ClearNativesCache,
                 fix::ClearModpackCache, fix::ClearJavaRuntimeCache, fix::ClearLaunchCaches,
                 fix::SetActiveGameInstance>;

// The step's "op" name.
std::string_view crash_fix_op(const CrashFixCommand& command);

// The "commands" argument of "execute_crash_fix_commands" (a parsed value).
json::Result<std::vector<CrashFixCommand>> crash_fix_commands_from_value(const json::Value& v);
json::Result<CrashFixCommand> parse_crash_fix_command_arg(const json::Value& v);
// One step from JSON text.
json::Result<CrashFixCommand> parse_crash_fix_command(std::string_view text);
// Compact JSON, "op" first.
std::string serialize_crash_fix_command(const CrashFixCommand& command);

// Reply of "execute_crash_fix_commands".
struct CrashFixResult {
    std::vector<std::string> applied;
    std::vector<std::string> warnings;
    std::optional<std::string> undo_id;  // written as null when none
    bool operator==(const CrashFixResult&) const = default;
};

// One value a repair step changed. `store` names the record it lives in:
// "settings" (of the game directory whose path is `scope`), "modpack" (the
// modpack whose id is `scope`), "modpacks" (the modpack store itself) or
// "game_instances"; `field` is a JSON pointer into that record's JSON form,
// except that a modpack's mods are keyed by slug ("/mods/<slug>"). `before`
// and `after` are the values, null for an absent one. `at` is where a mod
// stood in its modpack's list before the step, for putting it back there.
// `step` is the description of the step that made the change (none in an
// entry of a build that did not record it; left out of the file then).
struct CrashFixChange {
    std::string store;
    std::string scope;
    std::string field;
    json::Value before;
    json::Value after;
    std::optional<uint32_t> at;
    std::optional<std::string> step;
    bool operator==(const CrashFixChange&) const = default;
};

// One applied batch in "crash_fix_undo.json": the state before it. Every key
// is required when read.
struct CrashFixUndoEntry {
    std::string id;          // "fix-" + Unix seconds of the batch
    std::string applied_at;  // Unix seconds as decimal text
    std::string summary;     // applied descriptions joined by "; " (while it runs, the steps it would do)
    Settings settings_before;
    std::string modpack_id_before;
    Modpack modpack_before;
    std::string active_modpack_id_before;
    std::string instances_active_id_before;
    std::vector<std::string> destructive_ops;
    // Set while the batch runs (its own token), so that a batch that never
    // finished can still be undone; left out of the file once it is none, so
    // finished entries keep the nine keys that older readers know.
    std::optional<std::string> pending;
    // What each applied step changed, in the order of the steps. Undo gives
    // back these values only, and only where they still hold what the batch
    // left; an entry of an older build has none, and undo then restores the
    // whole state from before the batch.
    std::optional<std::vector<CrashFixChange>> changes;
    bool operator==(const CrashFixUndoEntry&) const = default;
};
// The whole file, newest entry first.
struct CrashFixUndoStore {
    std::vector<CrashFixUndoEntry> entries;
    bool operator==(const CrashFixUndoStore&) const = default;
};
json::Result<CrashFixUndoStore> parse_crash_fix_undo_store_json(std::string_view text);
// Pretty form (the file).
std::string serialize_crash_fix_undo_store(const CrashFixUndoStore& store);

// One row of "get_crash_fix_undo_info".
struct CrashFixUndoSummary {
    std::string id;
    std::string applied_at;
    std::string summary;
    bool has_destructive_ops = false;
    std::vector<std::string> destructive_ops;
    bool operator==(const CrashFixUndoSummary&) const = default;
};
struct CrashFixUndoInfo {
    std::vector<CrashFixUndoSummary> entries;
    bool operator==(const CrashFixUndoInfo&) const = default;
};

// Reply of "undo_crash_fix": what was given back, in words, and the values
// left as they are because the player changed them after the repair.
struct CrashFixUndoOutcome {
    std::string summary;
    std::vector<std::string> kept;
    bool operator==(const CrashFixUndoOutcome&) const = default;
};

// The analysis service's answer. Every key may be missing; the array form may
// stop early, the missing tail taking the defaults.
struct CrashAnalysisResponse {
    std::optional<std::string> cause;
    std::optional<std::string> fix;
    bool direct_fix = false;
    std::vector<CrashFixCommand> commands;
    bool refused = false;
    std::optional<std::string> reason;
    bool operator==(const CrashAnalysisResponse&) const = default;
};
json::Result<CrashAnalysisResponse> parse_crash_analysis_response_json(std::string_view text);

// Reply of "analyze_crash_logs".
struct CrashAnalysisResult {
    std::string cause;
    std::string fix;
    bool direct_fix = false;
    std::vector<CrashFixCommand> commands;
    bool operator==(const CrashAnalysisResult&) const = default;
};

}  // namespace qv

namespace qv::json {

template <>
struct Codec<CrashFixCommand> {
    static Res<void> read(Source& s, CrashFixCommand& out);
    static void write(Writer& w, const CrashFixCommand& v);
};

#define QV_CRASH_FIX_STEP(Type)                                  \
    template <>                                                  \
    struct Record<fix::Type> {                                   \
        static constexpr std::string_view name = #Type;          \
        static const std::vector<FieldDef<fix::Type>>& fields(); \
    };
QV_CRASH_FIX_STEP(SetRamGb)
QV_CRASH_FIX_STEP(IncreaseRamGb)
QV_CRASH_FIX_STEP(SetJavaMajor)
QV_CRASH_FIX_STEP(SetJavaExecutable)
QV_CRASH_FIX_STEP(SetJvmArgs)
QV_CRASH_FIX_STEP(ClearJvmArgs)
QV_CRASH_FIX_STEP(SetSelectedVersion)
QV_CRASH_FIX_STEP(DisableMod)
QV_CRASH_FIX_STEP(EnableMod)
QV_CRASH_FIX_STEP(AddMod)
QV_CRASH_FIX_STEP(RemoveMod)
QV_CRASH_FIX_STEP(SetModVersion)
QV_CRASH_FIX_STEP(SetModpackPerformance)
QV_CRASH_FIX_STEP(SetActiveModpack)
QV_CRASH_FIX_STEP(ClearDependencyOverride)
QV_CRASH_FIX_STEP(SetDependencyOverride)
QV_CRASH_FIX_STEP(ClearNativesCache)
QV_CRASH_FIX_STEP(ClearModpackCache)
QV_CRASH_FIX_STEP(ClearJavaRuntimeCache)
QV_CRASH_FIX_STEP(ClearLaunchCaches)
QV_CRASH_FIX_STEP(SetActiveGameInstance)
#undef QV_CRASH_FIX_STEP

template <>
struct Record<CrashFixChange> {
    static constexpr std::string_view name = "CrashFixChange";
    static const std::vector<FieldDef<CrashFixChange>>& fields();
};
template <>
struct Record<CrashFixUndoOutcome> {
    static constexpr std::string_view name = "CrashFixUndoOutcome";
    static const std::vector<FieldDef<CrashFixUndoOutcome>>& fields();
};
template <>
struct Record<CrashFixUndoEntry> {
    static constexpr std::string_view name = "CrashFixUndoEntry";
    static const std::vector<FieldDef<CrashFixUndoEntry>>& fields();
};
template <>
struct Record<CrashFixUndoStore> {
    static constexpr std::string_view name = "CrashFixUndoStore";
    static const std::vector<FieldDef<CrashFixUndoStore>>& fields();
};
template <>
struct Record<CrashFixResult> {
    static constexpr std::string_view name = "CrashFixResult";
    static const std::vector<FieldDef<CrashFixResult>>& fields();
};
template <>
struct Record<CrashFixUndoSummary> {
    static constexpr std::string_view name = "CrashFixUndoSummary";
    static const std::vector<FieldDef<CrashFixUndoSummary>>& fields();
};
template <>
struct Record<CrashFixUndoInfo> {
    static constexpr std::string_view name = "CrashFixUndoInfo";
    static const std::vector<FieldDef<CrashFixUndoInfo>>& fields();
};
template <>
struct Record<CrashAnalysisResponse> {
    static constexpr std::string_view name = "CrashAnalysisResponse";
    static const std::vector<FieldDef<CrashAnalysisResponse>>& fields();
};
template <>
struct Record<CrashAnalysisResult> {
    static constexpr std::string_view name = "CrashAnalysisResult";
    static const std::vector<FieldDef<CrashAnalysisResult>>& fields();
};

}  // namespace qv::json
