#pragma once
// The repair undo history: "kevo/crash_fix_undo.json" of a game directory,
// newest entry first, at most ten. Each entry holds the settings, the modpack
// the batch worked on, the active modpack id and the active game directory
// id from before the batch.
//
// An entry is written to the history of the game directory that was active
// when its batch began (a batch may switch directories). Undo looks for the
// id in the active directory's history, then in those of the other listed
// directories; it switches the game directory back first, so the settings
// return to the directory they came from, then restores the modpack store,
// and only when all of that worked removes the entry (a failed undo can be
// tried again). Every change of the file is made under its lock and written
// atomically; a file that cannot be read counts as an empty history.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "port/app_context.h"
#include "records/crash_fix.h"

namespace qv {

inline constexpr size_t kMaxCrashFixUndoEntries = 10;
inline constexpr std::string_view kUndoEntryNotFound = "Undo entry not found.";

// "<game dir>/kevo/crash_fix_undo.json", after moving an older data folder.
std::filesystem::path crash_fix_undo_path(const std::filesystem::path& game_dir);

// The history of the active game directory, or of `game_dir`. Never fails.
std::vector<CrashFixUndoEntry> load_crash_fix_undo_store();
std::vector<CrashFixUndoEntry> load_crash_fix_undo_store(const std::filesystem::path& game_dir);

// Replaces the active game directory's history.
std::expected<void, std::string> save_crash_fix_undo_store(const std::vector<CrashFixUndoEntry>& entries);

// Puts `entry` first in the history of `game_dir`, keeping the ten newest.
std::expected<void, std::string> record_crash_fix_undo_entry(const std::filesystem::path& game_dir,
                                                             CrashFixUndoEntry entry);

// Commands.
CrashFixUndoInfo get_crash_fix_undo_info();
std::expected<void, std::string> undo_crash_fix(AppContext& app, std::string_view undo_id);
std::expected<void, std::string> clear_crash_fix_undo_history();

}  // namespace qv
