#pragma once
// "execute_crash_fix_commands": applies a batch of repair steps in order,
// through the settings store, the modpack store, the launch-cache clearing
// and the game-directory switch. A failing step becomes a warning and the
// batch goes on; at most one launch-cache clear runs per batch. The undo
// entry with the state from before the batch goes into the history of the
// active game directory before the first step, marked pending (so a batch
// killed midway can be undone). Before each step the entry records what the
// step will change (worked out on the values as they are, without touching a
// file) and whether it deletes files; after it, what the step did when that
// differs (a failed step is taken out again). A batch killed at any point
// thus leaves an entry that knows every change that may have landed. The
// entry is made complete at the end, or removed when no step applied. When
// it cannot be written, no step runs, nor does a step whose change cannot be
// recorded. A step that switches the game directory moves the entry to the
// history of the directory it switches to: written there before the switch,
// removed here after it, so that the batch is listed where the player is at
// every point. The entry's summary names every step of the batch until one
// is about to run, then the steps applied and the one running.
//
// The whole batch runs under lock_crash_fix_repairs (undo_history.h).
//
// Modpack steps always act on the modpack that was active when the batch
// began, also after a "set_active_modpack" step of the same batch.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "port/app_context.h"
#include "records/crash_fix.h"

namespace qv {

inline constexpr std::string_view kNoFixCommands = "No fix commands to execute.";
inline constexpr std::string_view kNoActiveModpack = "No active modpack.";
inline constexpr std::string_view kNothingApplied = "None of the fix commands could be applied.";
inline constexpr std::string_view kDestructiveWarning =
    "Some steps deleted cached files \u2014 they will be re-downloaded on the next launch. Full undo may not "
    "restore deleted caches.";

// The state a batch may change, taken before its first step.
struct CrashFixSnapshot {
    Settings settings;
    std::string modpack_id;
    Modpack modpack;
    std::string active_modpack_id;
    std::string instances_active_id;
    std::filesystem::path game_dir;  // where the undo entry goes
};
std::expected<CrashFixSnapshot, std::string> capture_crash_fix_snapshot();

// Called at each step boundary with the number of steps behind it: 0 once
// the pending entry is written, then after each step. Tests stop a batch
// there; the command passes none.
using CrashFixStepBoundary = std::function<void(size_t steps_done)>;

std::expected<CrashFixResult, std::string> execute_crash_fix_commands(AppContext& app,
                                                                      const std::vector<CrashFixCommand>& commands,
                                                                      const CrashFixStepBoundary& at_boundary = {});

}  // namespace qv
