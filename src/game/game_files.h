#pragma once
// The file steps of a launch, "[1/7]" to "[6/7]": version manifest, version
// file (merged with its parents), client jar, libraries with their natives
// and the classpath, asset index, asset objects. Each step logs through the
// launch log, emits "launch:progress" where a download happens and hands its
// result to the next. All game files live in the application data folder,
// shared by every game version and game directory:
//
//   versions/<id>/<id>.json, versions/<id>/<id>.jar, versions/<id>/fabric-profile.json
//   libraries/<maven path>
//   natives/<id>/...
//   assets/indexes/<index id>.json, assets/objects/<hh>/<hash>
//
// Every name from a downloaded document that becomes part of a path (version
// ids, library paths, the asset index id, asset hashes) is checked before any
// folder is made from it. Blocking calls.
#include <cstdint>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "port/shell.h"
#include "classpath/classpath.h"
#include "game/natives.h"
#include "records/game_records.h"

namespace qv {

struct GameFolders {
    std::filesystem::path app_data;
    std::filesystem::path versions;
    std::filesystem::path libraries;
    std::filesystem::path assets;
    std::filesystem::path asset_indexes;
    std::filesystem::path asset_objects;
    std::filesystem::path natives;  // holds one folder per version

    std::filesystem::path version_dir(std::string_view id) const { return versions / std::string(id); }
    std::filesystem::path natives_dir(std::string_view id) const { return natives / std::string(id); }
    // The last Fabric loader profile read for this game version.
    std::filesystem::path fabric_profile(std::string_view id) const { return version_dir(id) / "fabric-profile.json"; }
};

GameFolders game_folders(const std::filesystem::path& app_data);

// A launch's own log: the page events, standard output and its line list.
struct LaunchLogSink {
    Shell& shell;
    std::vector<std::string>& lines;
    void operator()(std::string line) const;
    void progress(std::string_view message, float value) const;
    // An empty line and the section's header line.
    void section(std::string_view header) const;
};

struct PreparedVersion {
    VersionDetails version;  // merged with its parents
    uint32_t required_java = 8;
    NativesLayout natives_layout;
    std::filesystem::path natives_dir;     // natives/<id>
    std::filesystem::path natives_target;  // where native jars are extracted
};

struct NativeJar {
    std::filesystem::path jar;
    std::string library_name;
};

struct PreparedLibraries {
    std::vector<ClasspathEntry> entries;  // before duplicate resolution
    std::vector<NativeJar> native_jars;
    bool lwjgl_natives_on_classpath = false;
    ResolvedClasspath classpath;
};

struct GameFileOptions {
    // Asset objects fetched at once. 1 keeps strictly one download at a time.
    unsigned asset_parallelism = 1;
};

struct ManifestStep {
    ManifestEntry entry;
    // Set when the manifest could not be reached and the stored version file
    // stands in for its entry (see stored_manifest_entry): the fetch's text.
    std::optional<std::string> unreachable_manifest;
};

// "[1/7]": the manifest and the entry of the version. When the manifest's
// service cannot be reached and the version's file is stored and still as
// it was checked, the launch goes on from the stored files and says so; a
// status or a bad body from the service still ends the launch.
std::expected<ManifestStep, std::string> launch_step_version_manifest(const LaunchLogSink& log,
                                                                      const GameFolders& folders,
                                                                      std::string_view version_id);

// "[2/7]": the version file (cached or downloaded), its parents, the Java
// major it needs and the prepared natives folders.
std::expected<PreparedVersion, std::string> launch_step_version_json(const LaunchLogSink& log,
                                                                     const GameFolders& folders,
                                                                     const ManifestStep& manifest,
                                                                     std::string_view version_id);

// "[3/7]": the client jar; answers its path.
std::expected<std::filesystem::path, std::string> launch_step_client_jar(const LaunchLogSink& log,
                                                                         const GameFolders& folders,
                                                                         const VersionDetails& version,
                                                                         std::string_view version_id);

// "[4/7]": active libraries, their jars, natives extraction and check, then
// the Fabric libraries and the client jar, and the classpath.
std::expected<PreparedLibraries, std::string> launch_step_libraries(
    const LaunchLogSink& log, const GameFolders& folders, const PreparedVersion& prepared, std::string_view version_id,
    const std::vector<std::pair<std::string, std::filesystem::path>>& fabric_libraries,
    const std::filesystem::path& client_jar);

// "[5/7]": the asset index (cached or downloaded), read.
std::expected<AssetIndexData, std::string> launch_step_asset_index(const LaunchLogSink& log, const GameFolders& folders,
                                                                   const AssetIndexRef& ref);

// "[6/7]": every missing asset object (one download per distinct hash).
std::expected<void, std::string> launch_step_assets(const LaunchLogSink& log, const GameFolders& folders,
                                                    const AssetIndexData& index, const GameFileOptions& options = {});

// Which "Downloading asset" progress values go out: the page's bar moves by
// whole percents, so a value goes out when it reaches a new percent, or when
// the last one is 50 ms old (a slow download still names its asset); the
// others are dropped. Thousands of small objects would otherwise cost an
// event and a flushed line each.
inline constexpr std::chrono::milliseconds kAssetProgressInterval{50};
class AssetProgressThrottle {
public:
    bool due(float value, std::chrono::steady_clock::time_point now);

private:
    std::optional<int> last_percent_;
    std::chrono::steady_clock::time_point last_at_{};
};

// Adds the hash to `seen`; true when it is new and its object file is missing
// or not of the size the index gives (torn).
bool asset_object_missing(std::unordered_set<std::string>& seen, const std::filesystem::path& objects_dir,
                          const AssetObject& object);
// The last component of an asset name ("minecraft/sounds/a.ogg" -> "a.ogg").
std::string asset_display_name(std::string_view name);

}  // namespace qv
