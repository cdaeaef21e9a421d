/*
 * Runs the game-file steps one after another, each fed with the results of those before it: the
 * manifest leads to the version data, and that to the client jar, libraries and assets. Fabric
 * comes in after the version data, because it replaces the main class and adds libraries that the
 * library step must already know. The first failure returns its error and drops the partly filled
 * result.
 */
#include "launcher/lay_out_game.h"

#include <utility>
#include <vector>

#include "fabric/fabric.h"

namespace qv {

namespace fs = std::filesystem;

std::expected<LaidOutGame, std::string> lay_out_game_files(
    const LaunchLogSink& log, const GameFolders& folders, std::string_view version_id,
    const std::optional<fs::path>& mods_dir, const std::function<bool(const fs::path&)>& is_fabric_mod_jar,
    const GameFileOptions& options) {
    const std::string id(version_id);
    LaidOutGame out;

    log.section("─── [1/7] Version Manifest ───────────────");
    log.progress("Loading version manifest...", 0.01f);
    auto manifest = launch_step_version_manifest(log, folders, id);
    if (!manifest) return std::unexpected(manifest.error());

    log.section("─── [2/7] Version JSON ───────────────────");
    log.progress("Loading version " + id + "...", 0.03f);
    auto prepared = launch_step_version_json(log, folders, *manifest, id);
    if (!prepared) return std::unexpected(prepared.error());
    out.version = std::move(*prepared);

    // Stays empty without active Fabric, and the library step then gets no extra entries.
    std::vector<std::pair<std::string, fs::path>> fabric_libraries;
    if (mods_dir) {
        auto fabric = resolve_fabric_for_launch(log.shell, log.lines, id, *mods_dir, folders.libraries,
                                                is_fabric_mod_jar, folders.fabric_profile(id));
        if (!fabric) return std::unexpected(fabric.error());
        // A mods folder alone is not enough: if Fabric reports itself inactive, main class and
        // libraries stay those of the plain version.
        if (fabric->active) {
            out.fabric_active = true;
            out.mods_dir = *mods_dir;
            // Changes only the prepared version in memory, which later supplies the launch
            // arguments.
            out.version.version.mainClass = fabric->main_class;
            fabric_libraries = std::move(fabric->libraries);
        }
    }

    log.section("─── [3/7] Client JAR ─────────────────────");
    auto jar = launch_step_client_jar(log, folders, out.version.version, id);
    if (!jar) return std::unexpected(jar.error());
    out.client_jar = *jar;

    log.section("─── [4/7] Libraries ──────────────────────");
    // Needs the client jar's path, so it cannot come before "[3/7]".
    auto libs = launch_step_libraries(log, folders, out.version, id, fabric_libraries, out.client_jar);
    if (!libs) return std::unexpected(libs.error());
    out.libraries = std::move(*libs);

    log.section("─── [5/7] Asset Index ─────────────────────");
    log.progress("Loading asset index...", 0.52f);
    auto index = launch_step_asset_index(log, folders, out.version.version.assetIndex);
    if (!index) return std::unexpected(index.error());

    log.section("─── [6/7] Assets ─────────────────────────");
    if (auto r = launch_step_assets(log, folders, *index, options); !r) return std::unexpected(r.error());
    return out;
}

}  // namespace qv
