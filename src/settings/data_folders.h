#pragma once
// Data folders of older builds moved to their current names.
#include <filesystem>
#include <utility>
#include <vector>

namespace qv {

namespace fs = std::filesystem;

using RenameList = std::vector<std::pair<fs::path, fs::path>>;

// Moves `from` to `to` only when `from` exists and `to` does not. A failed
// rename is reported on standard error and otherwise ignored.
void rename_if_target_missing(const fs::path& from, const fs::path& to);

// Appends (base/"Quorvane" -> base/"KEVO") when `include_product`, then
// always (base/"com.dornik.quorvane" -> base/"KEVO").
void push_legacy_app_data_renames(RenameList& list, const fs::path& base, bool include_product);

// Start-up migration of the application data folders (data and cache homes).
void migrate_legacy_app_data_dirs();

// Moves a game directory's "quorvane" folder to "kevo" when only the old one
// exists. Called before every use of a game directory's data folder.
void migrate_legacy_data_folder(const fs::path& game_dir);

}  // namespace qv
