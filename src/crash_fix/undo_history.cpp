#include "crash_fix/undo_history.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>

#include "mods/mods_store.h"
#include "platform/store_file.h"
#include "settings/data_folders.h"
#include "settings/instances.h"
#include "settings/settings_store.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

using Entries = std::vector<CrashFixUndoEntry>;
using Result = std::expected<void, std::string>;

Entries read_entries(const fs::path& file) {
    auto text = read_file(file);
    if (!text) return {};
    auto store = parse_crash_fix_undo_store_json(*text);
    if (!store) return {};
    return std::move(store->entries);
}

Result write_entries(const fs::path& file, Entries entries) {
    if (auto r = create_dirs(file.parent_path()); !r) return r;
    return write_file_atomic(file, serialize_crash_fix_undo_store(CrashFixUndoStore{std::move(entries)}));
}

// Load, change and save one directory's history under the file's lock.
Result update_history(const fs::path& game_dir, const std::function<void(Entries&)>& change) {
    const fs::path file = crash_fix_undo_path(game_dir);
    std::lock_guard lock(store_mutex(file));
    Entries entries = read_entries(file);
    change(entries);
    return write_entries(file, std::move(entries));
}

bool same_dir(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

struct Found {
    fs::path game_dir;
    CrashFixUndoEntry entry;
};

std::optional<CrashFixUndoEntry> find_entry(const fs::path& game_dir, std::string_view id) {
    for (auto& e : load_crash_fix_undo_store(game_dir))
        if (e.id == id) return std::move(e);
    return std::nullopt;
}

// The active directory's history first, then the other listed directories'.
std::optional<Found> find_anywhere(std::string_view id) {
    const fs::path active = active_game_dir();
    if (auto e = find_entry(active, id)) return Found{active, std::move(*e)};
    for (const auto& inst : load_instances().instances) {
        if (same_dir(inst.path, active)) continue;
        if (auto e = find_entry(inst.path, id)) return Found{inst.path, std::move(*e)};
    }
    return std::nullopt;
}

}  // namespace

fs::path crash_fix_undo_path(const fs::path& game_dir) {
    migrate_legacy_data_folder(game_dir);
    return game_dir / "kevo" / "crash_fix_undo.json";
}

std::vector<CrashFixUndoEntry> load_crash_fix_undo_store() { return load_crash_fix_undo_store(active_game_dir()); }

std::vector<CrashFixUndoEntry> load_crash_fix_undo_store(const fs::path& game_dir) {
    return read_entries(crash_fix_undo_path(game_dir));
}

Result save_crash_fix_undo_store(const std::vector<CrashFixUndoEntry>& entries) {
    return update_history(active_game_dir(), [&](Entries& stored) { stored = entries; });
}

Result record_crash_fix_undo_entry(const fs::path& game_dir, CrashFixUndoEntry entry) {
    return update_history(game_dir, [&](Entries& entries) {
        entries.insert(entries.begin(), std::move(entry));
        if (entries.size() > kMaxCrashFixUndoEntries) entries.resize(kMaxCrashFixUndoEntries);
    });
}

CrashFixUndoInfo get_crash_fix_undo_info() {
    CrashFixUndoInfo info;
    for (auto& e : load_crash_fix_undo_store())
        info.entries.push_back(CrashFixUndoSummary{std::move(e.id), std::move(e.applied_at), std::move(e.summary),
                                                   !e.destructive_ops.empty(), std::move(e.destructive_ops)});
    return info;
}

Result undo_crash_fix(AppContext& app, std::string_view undo_id) {
    auto found = find_anywhere(undo_id);
    if (!found) return std::unexpected(std::string(kUndoEntryNotFound));
    const CrashFixUndoEntry& entry = found->entry;

    // Back to the directory the batch began in, so that its settings go
    // there. A directory that is no longer listed leaves the active one as
    // it is; the settings are then restored only when the entry lives there.
    if (load_instances().active_id != entry.instances_active_id_before) {
        auto switched = set_active_game_instance(app, entry.instances_active_id_before);
        if (!same_dir(active_game_dir(), found->game_dir))
            return std::unexpected(switched ? std::string("Game directory not found.") : switched.error());
    }

    if (auto r = restore_settings(entry.settings_before); !r) return r;
    auto restored = update_mods_store([&](ModsStore& store) -> Result {
        if (Modpack* pack = find_modpack(store, entry.modpack_id_before)) *pack = entry.modpack_before;
        store.active_modpack_id = entry.active_modpack_id_before;
        return {};
    });
    if (!restored) return restored;

    // Everything is back: only now does the entry leave the history.
    return update_history(found->game_dir, [&](Entries& entries) {
        auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == undo_id; });
        if (it != entries.end()) entries.erase(it);
    });
}

Result clear_crash_fix_undo_history() { return save_crash_fix_undo_store({}); }

}  // namespace qv
