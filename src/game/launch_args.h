#pragma once
// The argument list of the game's Java process: memory flags, the version's
// JVM arguments (or the player's own line for the version), the main class
// and the game arguments, with every placeholder filled from the launch.
// Rule objects of the version file are evaluated for 64-bit Linux with no
// optional feature active. Nothing here fails: malformed entries are skipped.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/game_records.h"

namespace qv {

inline constexpr std::string_view kLauncherName = "KEVO";
inline constexpr std::string_view kLauncherVersion = "1.0";

// Placeholder ("${name}") to value, in no particular order.
using PlaceholderMap = std::vector<std::pair<std::string, std::string>>;

struct LaunchArgumentInputs {
    std::filesystem::path game_dir;
    std::filesystem::path assets_dir;
    std::filesystem::path natives_dir;
    std::string classpath;
    std::string player_name;
    std::string player_id;
    std::string access_token;
    uint32_t ram_gb = 2;
    std::optional<std::filesystem::path> mods_dir;  // only when Fabric runs
    uint32_t java_major = 8;
    // The player's JVM line for this version (settings' version_jvm_args).
    std::optional<std::string> jvm_override;
};

// The 19 placeholders of a launch.
PlaceholderMap launch_placeholders(const VersionDetails& version, const LaunchArgumentInputs& in);

// A 32-character id without dashes written as 8-4-4-4-12; any other id as is.
std::string regroup_player_id(std::string_view id);

// The whole list. Each JVM flag dropped for the Java major adds the note
// "  Skipped incompatible JVM arg (Java {}): {}"; a player's line that lacks
// the class path gets it (see below) with a note of its own.
std::vector<std::string> build_launch_arguments(const VersionDetails& version, const LaunchArgumentInputs& in,
                                                std::vector<std::string>& notes);

// The version's own JVM arguments (the five legacy ones for versions without
// "arguments").
std::vector<std::string> build_jvm_args(const VersionDetails& version, const PlaceholderMap& map,
                                        std::string_view natives_dir, std::string_view classpath);

// The player's JVM line: split into lines and at white space, each piece with
// its placeholders filled. The game cannot start without its class path, so
// when the line has no class-path flag one is added at its end, and a flag
// without its value ("-cp" last, or followed by another flag) gets the
// launch's class path as its value. Empty when the line is blank.
std::vector<std::string> override_jvm_args(std::string_view line, const PlaceholderMap& map,
                                           std::string_view classpath, std::vector<std::string>* notes = nullptr);

// True when a version's rule list allows its entry on this system.
bool rules_allow(const json::Value& rules);

std::vector<std::string> expand_argument_value(const json::Value& value, const PlaceholderMap& map);
std::string substitute_placeholders(std::string_view text, const PlaceholderMap& map);

// Whether a JVM flag is refused by a Java of this major.
bool jvm_flag_incompatible(std::string_view arg, uint32_t java_major);

}  // namespace qv
