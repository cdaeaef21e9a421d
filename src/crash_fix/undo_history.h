#pragma once
// The repair undo history: "kevo/crash_fix_undo.json" of a game directory,
// newest entry first, at most ten. Each entry holds the settings, the modpack
// the batch worked on, the active modpack id and the active game directory
// id from before the batch.
//
// An entry is written to the history of the game directory that was active
// when its batch began (a batch may switch directories), before the batch's
// first step, marked pending; it is brought up to date as steps land and
// made complete at the end. A batch killed midway thus leaves a pending entry
// with the state from before it, which undo restores like any other.
//
// Undo looks for the id in the active directory's history, then in those of
// the other listed directories. The settings go back to the directory whose
// history holds the entry: it switches back to the entry's directory id when
// that id names this directory, or else needs this directory to be active
// already; anything else fails with "Game directory not found." before
// anything changed. Then it restores the settings and the modpack store;
// when one of them fails it switches the directory back as it was and keeps
// the entry (a failed undo can be tried again). Only when everything is back
// does the entry go. Every change of the file is made under its lock (also
// against other processes) and written atomically; a file that cannot be
// read counts as an empty history, and a malformed entry is left out on its
// own (the file as it was is kept aside before it is written over).
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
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

// Every entry of a history has its own id: an entry whose id another one
// already has takes the next free second ("fix-<seconds + n>"). The calls
// that store an entry reply with the id it got.

// Puts `entry` first in the history of `game_dir`, keeping the ten newest.
std::expected<std::string, std::string> record_crash_fix_undo_entry(const std::filesystem::path& game_dir,
                                                             CrashFixUndoEntry entry);

// A running batch's entry: puts `entry` (its `pending` marker set) first in
// the history of `game_dir`. An entry of a running batch pushes no older one
// out: up to ten others stay beside it.
std::expected<std::string, std::string> begin_crash_fix_undo_entry(const std::filesystem::path& game_dir,
                                                            CrashFixUndoEntry entry);
// Replaces the entry whose pending marker is `token` by `entry`, in place
// (put first when it is gone, e.g. undone while its batch still ran), and
// keeps the ten newest; with no `entry` it removes the pending one (the
// reply is then empty).
std::expected<std::string, std::string> settle_crash_fix_undo_entry(const std::filesystem::path& game_dir,
                                                             std::string_view token,
                                                             std::optional<CrashFixUndoEntry> entry);

// Commands.
CrashFixUndoInfo get_crash_fix_undo_info();
std::expected<void, std::string> undo_crash_fix(AppContext& app, std::string_view undo_id);
std::expected<void, std::string> clear_crash_fix_undo_history();

}  // namespace qv
