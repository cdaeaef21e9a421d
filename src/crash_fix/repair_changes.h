#pragma once
// What a repair step changed, value by value, and how those values are given
// back. A step is bracketed by two captures of everything a step may change;
// their difference is the list of `CrashFixChange` its undo entry keeps.
//
// Undo gives a value back only where it still holds what the repair left;
// any other value stays, as the player (or a later repair) set it since.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/crash_fix.h"

namespace qv {

// The values repair steps change: the settings a step may set (of the active
// game directory), the modpack store and the active game directory's id.
struct RepairState {
    std::filesystem::path game_dir;
    Settings settings;
    std::optional<ModsStore> mods;  // none when the store does not read
    std::string active_instance;
};
RepairState capture_repair_state();

// The values that differ between two captures, in a fixed order. Settings
// count only when both captures are of one game directory.
std::vector<CrashFixChange> diff_repair_state(const RepairState& before, const RepairState& after);

// The player's words for the value a change names ("RAM", "JVM args for
// 1.21", "mod sodium of default-vulcan").
std::string describe_repair_change(const CrashFixChange& change);

// Looks at the value a change names as it is now in `record` (a settings
// record, a modpack, the modpack store: whichever the change's store names)
// and, when `give_back`, sets it to the change's `before`. The values are
// JSON; a missing one reads as null.
json::Value current_value(const Settings& record, const CrashFixChange& change);
json::Value current_value(const Modpack& record, const CrashFixChange& change);
json::Value current_value(const ModsStore& record, const CrashFixChange& change);
std::expected<void, std::string> give_back(Settings& record, const CrashFixChange& change);
std::expected<void, std::string> give_back(Modpack& record, const CrashFixChange& change);
std::expected<void, std::string> give_back(ModsStore& record, const CrashFixChange& change);

}  // namespace qv
