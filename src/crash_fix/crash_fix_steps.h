#pragma once
// What one repair step says and does, apart from the modpack steps (which the
// executor hands to the modpack store).
//
// Steps reach the executor from the crash-analysis service through the page,
// so they are not trusted to start programs: a Java path must be an existing
// regular file that answers the Java version probe, and JVM arguments keep
// only the forms of the service allow list (launcher/service_jvm_args.h).
// What the player types in the settings is never filtered.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port/app_context.h"
#include "records/crash_fix.h"

namespace qv {

// The one-line description of a step, used for the applied list, the
// warnings, the destructive-step list and the undo summary.
std::string describe_crash_fix_command(const CrashFixCommand& step);

// "clear_natives_cache", "clear_modpack_cache", "clear_java_runtime_cache",
// "clear_launch_caches": each runs the one full launch-cache clear.
bool is_cache_crash_fix(const CrashFixCommand& step);
// The cache steps and "remove_mod": what an undo cannot bring back.
bool is_destructive_crash_fix(const CrashFixCommand& step);
// Steps that change the modpack active when the batch began, or the active
// modpack ("disable_mod" ... "set_dependency_override").
bool is_modpack_crash_fix(const CrashFixCommand& step);

// The outcome texts of a "set_jvm_args" step that carried arguments outside
// the allow list, followed by those arguments joined by " ": a note beside the
// applied step when some were kept, the step's error when none was.
inline constexpr std::string_view kLeftOutJvmArgs = "left out JVM arguments a repair may not set: ";
inline constexpr std::string_view kNoAcceptedJvmArgs = "no JVM argument a repair may set; left out: ";

// A Java path from the service: an absolute path naming an existing regular
// file (links followed) that answers "-version" with a Java banner.
std::expected<void, std::string> check_service_java_executable(const std::string& path);

// Steps 1 to 7 ("set_ram_gb" ... "set_selected_version") on the settings of
// the game directory that is active now, loaded and saved under the settings
// lock. Fails with the step's own text or the save error. What an applied
// step left out of its request is added to `notes`.
std::expected<void, std::string> apply_settings_step(const CrashFixCommand& step,
                                                     std::vector<std::string>* notes = nullptr);

// The two halves of apply_settings_step, for working out what a step will
// change before it runs: the checks, which start programs and so stay
// outside the settings lock, then the change of a loaded record.
struct SettingsStep {
    const CrashFixCommand* step = nullptr;
    std::optional<std::string> jvm_text;  // "set_jvm_args": the arguments kept
    std::vector<std::string> notes;       // what the step left out
};
std::expected<SettingsStep, std::string> prepare_settings_step(const CrashFixCommand& step);
std::expected<void, std::string> change_settings(Settings& settings, const SettingsStep& prepared);

// A cache step: one full launch-cache clear for the step's version, else the
// selected one. "No launch caches found to clear." when nothing was removed.
std::expected<void, std::string> apply_cache_step(AppContext& app, const CrashFixCommand& step);

}  // namespace qv
