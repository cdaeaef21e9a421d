#pragma once
// Clearing what the launcher downloaded or unpacked for launching, so that
// damaged files come back fresh at the next launch. Both commands stop a
// running game first; folders still in use are retried with growing pauses.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "port/shell.h"

namespace qv {

struct CacheClearResult {
    std::vector<std::string> cleared;  // labels, in deletion order
};
std::string cache_clear_result_to_json(const CacheClearResult& result);

// Deletes a folder with everything in it; a folder that is gone counts as
// deleted. After the k-th failed attempt it sleeps k x 250 ms; after the last:
// "Could not delete cache folder ({}): {}".
std::expected<void, std::string> remove_dir_with_retries(const std::filesystem::path& dir, int attempts);

// Deletes a file or folder when it exists and records its label.
std::expected<void, std::string> delete_cache_path(const std::filesystem::path& path, const std::string& label,
                                                   std::vector<std::string>& cleared);

// "clear_launch_caches": the version is the given one when not blank, else the
// selected one; emits "launch-caches:cleared" after a complete run.
std::expected<CacheClearResult, std::string> clear_launch_caches(Shell& shell,
                                                                 const std::optional<std::string>& version_id);

// "clear_natives_cache": the natives folder of one version.
std::expected<void, std::string> clear_natives_cache(Shell& shell, const std::string& version_id);

// The interface mod's cache folder ("<app data>/kevoui-cache").
std::filesystem::path kevoui_cache_dir();

}  // namespace qv
