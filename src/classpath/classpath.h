#pragma once
// The game's classpath: one jar per library, the newest version winning when
// several sources (the version's libraries, LWJGL native jars, the Fabric
// loader's libraries) bring the same library. The version comparison and the
// library keys here are also what the version inheritance merge uses.
#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct ClasspathEntry {
    std::filesystem::path path;
    // group:artifact:version[:classifier]; none for the client jar.
    std::optional<std::string> name;
};

struct LibraryKey {
    std::string group;
    std::string artifact;
    std::string version;
    std::optional<std::string> classifier;

    // "group:artifact" or "group:artifact:classifier"; the version is not part
    // of it.
    std::string dedup_text() const;
};

struct ResolvedClasspath {
    std::vector<std::filesystem::path> jars;  // classpath order
    std::vector<std::string> log_lines;       // one per dropped or replaced jar
};

inline constexpr char kClasspathSeparator = ':';

// Compares version texts: numbers as numbers, other parts as lower-cased
// text; "1.10" > "1.9", "1.0" == "1.0.0", "1.0-beta" < "1.0", "2.x" < "2.1".
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// The key of a library coordinate; none with fewer than three parts or a
// blank group, artifact or version.
std::optional<LibraryKey> parse_library_key(std::string_view name);

// The key of a jar in Maven layout below a folder named "libraries"
// (in any letter case), e.g. .../libraries/org/x/lib/1.2/lib-1.2-natives.jar.
std::optional<LibraryKey> library_key_from_jar_path(const std::filesystem::path& jar);

// The duplicate key text of a name, or the name itself when it gives no key.
std::string library_dedup_key(std::string_view name);

// Keeps one jar per library key (newest version wins, at the position where
// the key first appeared), drops repeated keyless paths, and reports every
// decision that dropped a different jar.
ResolvedClasspath build_classpath(const std::vector<ClasspathEntry>& entries);

// The class-path text: the paths joined with ':', leaving out any that ends
// with '*' (folder wildcards).
std::string join_classpath(const std::vector<std::filesystem::path>& jars);

}  // namespace qv
