#pragma once
// Which libraries of a version take part in a launch on this system, and
// which jars each of them brings (classpath jars, native jars).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/game_records.h"

namespace qv {

// The operating-system name that version files use for this system.
inline constexpr std::string_view kOsName = "linux";

// The libraries whose rules allow them on `os_name`, in file order. A rule
// applies when it names no system or names exactly this one; the last
// applying rule decides ("allow" exactly: in; anything else: out); no rules
// at all: in.
std::vector<const Library*> filter_libraries_by_rules(const std::vector<Library>& libraries,
                                                      std::string_view os_name);

// The artifact id (second ':'-separated field), or the whole name without ':'.
std::string parse_library_name(std::string_view name);

// The Maven-layout path "g/r/p/artifact/version/artifact-version[-classifier].jar",
// or none with fewer than three parts.
std::optional<std::string> maven_path(std::string_view name);

// True for a native-code library ("...:natives-...").
bool is_native_library(const Library& lib);

// One jar that an active library contributes.
struct LibraryJar {
    enum class Kind { Main, LegacyNative };
    Kind kind = Kind::Main;
    LibraryArtifact artifact;
    bool extract = false;  // a native jar: its native files are extracted
    // The coordinate under which the jar joins the classpath; none: it does
    // not join it.
    std::optional<std::string> classpath_name;
};

// The jars of one active library in launch order: the main jar (when the
// artifact has a URL), then the native jar of the older "natives" form.
std::vector<LibraryJar> library_jars(const Library& lib, std::string_view os_name);

}  // namespace qv
