#pragma once
// The offline crash classifier: a fixed, ordered list of substring rules over
// a log, the first that holds giving the diagnosis. Never fails; the last
// rule catches everything. Keeps no state and may run on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crash_ai/crash_report.h"

namespace qv {

// What the game wrote to its standard error is stored behind this marker;
// the rules read those lines without it.
inline constexpr std::string_view kErrorStreamMarker = "[STDERR] ";

// `log_text`: the log lines joined with "\n". `message`: the failure text the
// player sees (only the "signal" rule reads it, case-sensitively).
// `required_java`: the Java major the game version needs, when known.
CrashAnalysis classify_crash_log(std::string_view log_text, std::string_view message,
                                 std::optional<uint32_t> required_java);


// The mod id in front of the first "<id>.mixins.json" of a line (1 to 39
// id characters), scanning the lines in order.
std::optional<std::string> classify_mixin_failure(std::string_view text);

struct WrongVersionFinding {
    std::string mod_name;
    std::string mod_id;
    std::string required_version;
    std::string found_version;
    bool operator==(const WrongVersionFinding&) const = default;
};
// The loader's "wrong version is present" line about the game (text as logged).
std::optional<WrongVersionFinding> parse_wrong_version_error(std::string_view text);

struct DependencyFinding {
    std::string mod_id;
    std::string dependency_id;
    bool operator==(const DependencyFinding&) const = default;
};
// The mod and the missing dependency of the loader's dependency errors
// (the classifier passes the lowered text).
std::optional<DependencyFinding> parse_fabric_dependency_errors(std::string_view text);

bool is_valid_mod_id(std::string_view token);
// Strips every leading and trailing "[", "]", "{", "}" and ",".
std::string trim_dependency_token(std::string_view text);

}  // namespace qv
