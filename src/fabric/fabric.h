#pragma once
// The Fabric mod loader for a launch with a mods folder: is there a loader
// for the game version, which one, its launch profile, and its libraries in
// the shared library folder. Blocking calls.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "port/shell.h"
#include "records/game_records.h"

namespace qv {

// Every byte but ASCII letters, digits and "-._~" as "%XX".
std::string percent_encode(std::string_view text);

// "<fabric meta>/v2/versions/loader/<game version>" and the profile below it.
std::string fabric_loader_list_url(std::string_view game_version);
std::string fabric_profile_url(std::string_view game_version, std::string_view loader_version);

// True when the loader list of the version reads and is not empty. When the
// service gives no reply at all, true when `stored_profile` (see below)
// still reads, as the launch then starts the loader from it; every other
// failure answers false.
bool check_fabric_available(std::string_view game_version, const std::filesystem::path& stored_profile = {});

// The loader to use: the first stable entry, else the first.
const LoaderInfo* pick_fabric_loader(const std::vector<LoaderListEntry>& loaders);

struct FabricLaunch {
    bool active = false;  // false: Fabric is not available, launch without it
    // (coordinate, local jar) in profile order.
    std::vector<std::pair<std::string, std::filesystem::path>> libraries;
    std::string main_class;
};

// The "[Fabric] Loader" section of a launch: logs through the launch log,
// emits progress, downloads the profile's libraries into `libraries_dir`
// (verified where the profile gives a SHA-1) and creates the mods folder.
// When no loader exists it lists the Fabric mods of the folder as skipped
// (`is_fabric_mod_jar` decides) and answers an inactive result.
//
// `stored_profile` (when not empty) keeps the last profile that was read for
// this game version. When the metadata service cannot be reached at all (no
// reply), that profile is used with the libraries it names, checked as
// always, so a modded game starts offline as it last started online; with
// no stored profile, or when the service answers with an error, it is as
// above.
std::expected<FabricLaunch, std::string> resolve_fabric_for_launch(
    Shell& shell, std::vector<std::string>& lines, std::string_view game_version, const std::filesystem::path& mods_dir,
    const std::filesystem::path& libraries_dir,
    const std::function<bool(const std::filesystem::path&)>& is_fabric_mod_jar,
    const std::filesystem::path& stored_profile = {});

}  // namespace qv
