#pragma once
// The snapshot of the player's set-up that travels with a crash analysis:
// selected version and the Java it needs, memory, the Javas found, the JVM
// arguments a launch would use (and those the chosen Java cannot run), the
// active modpack with its mods and the jars really installed, the game
// directory, the system and a catalogue of the repair steps the launcher
// can carry out. Gathered afresh from disk for every analysis; never fails:
// whatever cannot be read stays null or empty.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "records/crash_context.h"

namespace qv {

// The three hints on which repair steps the service should prefer.
const std::vector<std::string>& crash_fix_ops_hint();

CrashContext build_crash_context();

// JVM arguments split by what a Java of major `java_major` accepts (the
// launch's own rule), both lists in input order.
struct SanitizedJvmArgs {
    std::vector<std::string> kept;
    std::vector<std::string> skipped;
};
SanitizedJvmArgs sanitize_jvm_args(const std::vector<std::string>& args, uint32_t java_major);

// The names in `folder` whose extension is "jar" in any case, sorted by
// bytes; empty when the folder cannot be listed.
std::vector<std::string> list_jar_names_sorted(const std::filesystem::path& folder);

}  // namespace qv
