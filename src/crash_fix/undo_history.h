#pragma once
// The repair undo history: "kevo/crash_fix_undo.json" of a game directory,
// newest entry first, at most ten. Each entry holds the settings, the modpack
// the batch worked on, the active modpack id and the active game directory
// id from before the batch, and the values each of its steps changed (with
// the game directory of a settings change).
//
// An entry is written to the history of the active game directory before
// the batch's first step, marked pending; each step's changes are recorded
// before the step runs, and the entry is made complete at the end. A batch
// that switches the game directory takes its entry along to the history of
// the directory it switched to: that is where the player is when it ends,
// and the history the page lists. A batch killed midway leaves a pending
// entry (in both histories when killed while it moved: one batch, by its
// marker), which undo handles like any other.
//
// Ids are unique across the histories of every listed directory, so the id
// a batch replies names that batch. Undo looks for the id in the active
// directory's history, then in those of the other listed directories. It
// gives back the values the batch changed, newest step first, in whichever
// directory each one belongs to, then the active game directory: a value
// only while it still holds what the batch left, and no later listed repair
// set it to that again. A value a later repair (still listed) changed on
// from there is left to that repair, whose entry then takes it back to the
// value from before this batch, so undoing in any order ends before both;
// any other value the player changed since stays, and the reply names it.
// The later repairs' entries take their values over before the undone entry
// leaves its history (in one write where they share it). An entry of an older
// build records no values: its whole state from before the batch goes back
// to the directory whose history holds it, which it switches back to when
// the entry's directory id names that directory, or else needs active
// already ("Game directory not found." otherwise, before anything changed);
// when its restore fails it switches the directory back as it was. A failed
// undo keeps its entry and can be tried again; only when everything is back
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

#include "platform/store_lock.h"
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

// A repair batch and an undo each run whole under this lock, from reading
// the state they work from to their last record, also against other
// processes ("crash_fix_repairs.lock" in the app data folder): two at once
// would each work from values the other is changing, and record or give
// back the other's changes as their own. It is taken before any other lock
// (a store's, the ids'), never while one of those is held.
std::expected<StoreLock, std::string> lock_crash_fix_repairs();

// Commands. Undo replies with what it gave back and what it kept: "Undid: "
// names the steps a change of which it gave back ("nothing" when none did).
CrashFixUndoInfo get_crash_fix_undo_info();
std::expected<CrashFixUndoOutcome, std::string> undo_crash_fix(AppContext& app, std::string_view undo_id);
std::expected<void, std::string> clear_crash_fix_undo_history();

}  // namespace qv
