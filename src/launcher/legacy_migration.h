#pragma once
// Earlier builds ran the game in "<app data>/minecraft". The first launch
// after the change carries that folder's settings files and worlds into the
// active game directory, without touching newer data there, and writes the
// marker ".migrated-isolated-minecraft" so it happens once. Each world is
// copied beside its target and renamed into place whole; a world that could
// not be copied leaves nothing behind and keeps the marker unwritten, so the
// next launch tries it again. Never fails.
#include <expected>
#include <filesystem>
#include <string>

namespace qv {

void migrate_legacy_isolated_instance(const std::filesystem::path& game_dir);

// Copies a folder tree (regular files and folders; links are not followed
// and not copied). The first error ends the copy.
std::expected<void, std::string> copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qv
