/*
 * Overlays a child version on its resolved parent by moving the parent into the result and
 * replacing fields one by one, then rebuilds the library list with an index from key to position.
 */
#include "game/version_merge.h"

#include <unordered_map>

#include "classpath/classpath.h"

namespace qv {

namespace {

// A name that does not parse counts as an empty version.
std::string key_version(const std::string& name) {
    auto k = parse_library_key(name);
    return k ? k->version : std::string();
}

}  // namespace

VersionDetails merge_inherited_version(VersionDetails parent, VersionDetails child) {
    VersionDetails out = std::move(parent);
    out.id = std::move(child.id);
    out.type = std::move(child.type);
    out.downloads = std::move(child.downloads);
    out.assetIndex = std::move(child.assetIndex);
    if (!child.mainClass.empty()) out.mainClass = std::move(child.mainClass);
    if (child.minecraftArguments) out.minecraftArguments = std::move(child.minecraftArguments);
    if (child.arguments) out.arguments = std::move(child.arguments);
    if (child.javaVersion) out.javaVersion = std::move(child.javaVersion);
    out.inheritsFrom.reset();

    std::vector<Library> merged;
    std::unordered_map<std::string, size_t> by_key;
    auto file = [&](Library lib) {
        std::string key = library_dedup_key(lib.name);
        auto [it, inserted] = by_key.try_emplace(key, merged.size());
        if (inserted) {
            merged.push_back(std::move(lib));
            return;
        }
        Library& held = merged[it->second];
        // On a tie the library filed first stays. A replacement takes over the old position:
        // parent a:1, b:1 and child a:2 give a:2, b:1.
        if (compare_versions(key_version(lib.name), key_version(held.name)) > 0) held = std::move(lib);
    };
    for (auto& lib : out.libraries) file(std::move(lib));
    for (auto& lib : child.libraries) file(std::move(lib));
    out.libraries = std::move(merged);
    return out;
}

}  // namespace qv
