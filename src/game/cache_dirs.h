#pragma once
// Cache folders of the launcher's data: deleting them with retries (a folder
// still in use by a game that is closing frees up a moment later), and where
// the interface mod's cache lives.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qv {

// How often a cache folder is tried before its deletion fails.
inline constexpr int kCacheDeleteAttempts = 5;

// Deletes a folder with everything in it; a folder that is gone counts as
// deleted. After the k-th failed attempt it sleeps k x 250 ms; after the last:
// "Could not delete cache folder ({}): {}".
std::expected<void, std::string> remove_dir_with_retries(const std::filesystem::path& dir, int attempts);

// Deletes a file or folder when it exists and records its label.
std::expected<void, std::string> delete_cache_path(const std::filesystem::path& path, const std::string& label,
                                                   std::vector<std::string>& cleared);

// The interface mod's cache folder ("<app data>/kevoui-cache").
std::filesystem::path kevoui_cache_dir();

}  // namespace qv
