#pragma once
// The game-file road of a launch: the steps of game/game_files.h in their
// order, with Fabric between the version JSON and the client jar.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "game/game_files.h"

namespace qv {

// Everything of "[1/7]" to "[6/7]" with the section headers and progress of
// a launch, with the Fabric section between "[2/7]" and "[3/7]" when a mods
// folder is given. What a launch needs next is in the result.
struct LaidOutGame {
    PreparedVersion version;
    std::filesystem::path client_jar;
    PreparedLibraries libraries;
    bool fabric_active = false;
    std::optional<std::filesystem::path> mods_dir;  // only when Fabric is active
};
std::expected<LaidOutGame, std::string> lay_out_game_files(
    const LaunchLogSink& log, const GameFolders& folders, std::string_view version_id,
    const std::optional<std::filesystem::path>& mods_dir = std::nullopt,
    const std::function<bool(const std::filesystem::path&)>& is_fabric_mod_jar = {},
    const GameFileOptions& options = {});

}  // namespace qv
