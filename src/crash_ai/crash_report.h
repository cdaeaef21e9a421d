#pragma once
// The local diagnosis of a failed launch or a crashed game, and the report
// that carries it to the page: as the rejection of "launch_minecraft" and as
// the payload of "minecraft:crash".
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "auth/text_mask.h"

namespace qv {

// The one repair a diagnosis proposes. Written as one object tagged by "type".
struct IncreaseRam {
    bool operator==(const IncreaseRam&) const = default;
};
struct ClearNativesCache {
    bool operator==(const ClearNativesCache&) const = default;
};
struct ClearLaunchCaches {
    bool operator==(const ClearLaunchCaches&) const = default;
};
struct DisableMod {
    std::optional<std::string> slug_guess;  // the key is left out when none
    bool operator==(const DisableMod&) const = default;
};
struct AddMissingDependency {
    std::string mod_id;         // exactly as the log names it
    std::string dependency_id;  // exactly as the log names it
    bool operator==(const AddMissingDependency&) const = default;
};
using CrashAction = std::variant<IncreaseRam, ClearNativesCache, ClearLaunchCaches, DisableMod, AddMissingDependency>;

struct CrashAnalysis {
    std::string title;
    std::string detail;
    std::vector<std::string> suggestions;
    std::optional<CrashAction> action;  // the key is left out when none
    bool operator==(const CrashAnalysis&) const = default;
};

struct CrashReport {
    std::string message;
    std::vector<std::string> logs;
    CrashAnalysis analysis;
    std::optional<std::string> version_id;  // written as null when none
};

// The report's texts (message, log lines, the diagnosis' title, detail and
// suggestions) through `mask`: what the page shows and copies carries no
// token and no home folder. The action's names stay as the log gave them.
void mask_crash_report(CrashReport& report, const TextMask& mask);

// Compact JSON, keys in declared order, "type" first in an action.
std::string crash_action_to_json(const CrashAction& action);
std::string crash_analysis_to_json(const CrashAnalysis& analysis);
std::string crash_report_to_json(const CrashReport& report);

}  // namespace qv
