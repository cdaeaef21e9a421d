#pragma once
// Clearing what the launcher downloaded or unpacked for launching, so that
// damaged files come back fresh at the next launch. The commands stop a
// running game first; folders still in use are retried with growing pauses.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/cache_dirs.h"
#include "port/shell.h"
#include "records/game_records.h"
#include "records/mods.h"

namespace qv {

std::string cache_clear_result_to_json(const CacheClearResult& result);

// "clear_launch_caches": the version is the given one when not blank, else the
// selected one; emits "launch-caches:cleared" after a complete run.
std::expected<CacheClearResult, std::string> clear_launch_caches(Shell& shell,
                                                                 const std::optional<std::string>& version_id);

// "clear_natives_cache": the natives folder of one version.
std::expected<void, std::string> clear_natives_cache(Shell& shell, const std::string& version_id);

// clear_launch_caches for that version; its list is dropped.
std::expected<void, std::string> clear_modpack_cache(Shell& shell, const Modpack& modpack,
                                                     std::string_view mc_version);

}  // namespace qv
