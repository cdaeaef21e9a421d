/*
 * Turns the library entries of a version into the jars to use on one system.
 * filter_libraries_by_rules picks the active entries, and library_jars lists what one of them
 * brings, with a classpath coordinate where it has one. The functions keep no state and work on
 * the colon-separated name.
 */
#include "game/libraries.h"

namespace qv {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

// The result points into `libraries`, so that vector must outlive it and must not be changed
// meanwhile.
std::vector<const Library*> filter_libraries_by_rules(const std::vector<Library>& libraries,
                                                      std::string_view os_name) {
    std::vector<const Library*> out;
    for (const auto& lib : libraries) {
        if (!lib.rules || lib.rules->empty()) {
            out.push_back(&lib);
            continue;
        }
        // Starts as false, so a library whose rules all name other systems stays out. With "allow"
        // for all systems followed by "disallow" for "osx", linux meets only the first rule and
        // ends true, while osx meets both and ends false.
        bool allowed = false;
        for (const auto& rule : *lib.rules) {
            bool applies = !rule.os || !rule.os->name || *rule.os->name == os_name;
            if (applies) allowed = rule.action == "allow";
        }
        if (allowed) out.push_back(&lib);
    }
    return out;
}

std::string parse_library_name(std::string_view name) {
    size_t first = name.find(':');
    if (first == std::string_view::npos) return std::string(name);
    size_t second = name.find(':', first + 1);
    return std::string(name.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                                : second - first - 1));
}

std::optional<std::string> maven_path(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t p = name.find(':', start);
        parts.push_back(name.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    // Parts after the fourth are ignored. "org.lwjgl:lwjgl:3.3.1:natives-linux" gives
    // org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar; only the group's dots become slashes,
    // so the version keeps its own.
    if (parts.size() < 3) return std::nullopt;
    std::string group(parts[0]);
    for (char& c : group)
        if (c == '.') c = '/';
    std::string artifact(parts[1]), version(parts[2]);
    std::string file = parts.size() == 3 ? artifact + "-" + version + ".jar"
                                         : artifact + "-" + version + "-" + std::string(parts[3]) + ".jar";
    return group + "/" + artifact + "/" + version + "/" + file;
}

bool is_native_library(const Library& lib) { return lib.name.find(":natives-") != std::string::npos; }

std::vector<LibraryJar> library_jars(const Library& lib, std::string_view os_name) {
    std::vector<LibraryJar> jars;
    const bool native = is_native_library(lib);
    const bool lwjgl = starts_with(lib.name, "org.lwjgl:");
    if (lib.downloads.artifact && !lib.downloads.artifact->url.empty()) {
        LibraryJar j;
        j.kind = LibraryJar::Kind::Main;
        j.artifact = *lib.downloads.artifact;
        j.extract = native;
        // LWJGL's own native jars also go on the classpath: its loader can
        // unpack them itself.
        if (!native || lwjgl) j.classpath_name = lib.name;
        jars.push_back(std::move(j));
    }
    if (lib.natives && lib.downloads.classifiers && !lib.downloads.classifiers->empty()) {
        std::string classifier;
        if (auto it = lib.natives->find(std::string(os_name)); it != lib.natives->end())
            classifier = it->second;
        else
            classifier = "natives-" + std::string(os_name);
        auto it = lib.downloads.classifiers->find(classifier);
        if (it != lib.downloads.classifiers->end() && !it->second.url.empty()) {
            LibraryJar j;
            j.kind = LibraryJar::Kind::LegacyNative;
            j.artifact = it->second;
            j.extract = true;
            if (lwjgl) {
                size_t colons = 0;
                for (char c : lib.name) colons += c == ':';
                // Three colons mean that the name already carries a classifier.
                // "org.lwjgl:lwjgl:3.2.2" has two, so with "natives-linux" it becomes
                // "org.lwjgl:lwjgl:3.2.2:natives-linux", which keeps its coordinate apart from the
                // main jar's plain name.
                j.classpath_name = colons >= 3 ? lib.name : lib.name + ":" + classifier;
            }
            jars.push_back(std::move(j));
        }
    }
    return jars;
}

}  // namespace qv
