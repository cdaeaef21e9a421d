#include "crash_fix/undo_history.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <mutex>
#include <optional>

#include "mods/mods_store.h"
#include "platform/store_file.h"
#include "platform/store_lock.h"
#include "settings/data_folders.h"
#include "settings/instances.h"
#include "settings/settings_store.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

using Entries = std::vector<CrashFixUndoEntry>;
using Result = std::expected<void, std::string>;
using IdResult = std::expected<std::string, std::string>;

// The entries of a history that does not read as a whole, one by one: a
// malformed entry drops itself only. None when the file's frame is not a
// history at all.
std::optional<Entries> salvage_entries(std::string_view text) {
    auto value = json::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    auto list = value->find("entries");
    if (list == value->end() || !list->is_array()) return std::nullopt;
    Entries entries;
    for (const auto& item : *list)
        if (auto entry = json::from_value<CrashFixUndoEntry>(item)) entries.push_back(std::move(*entry));
    return entries;
}

Entries read_entries(const fs::path& file) {
    if (!path_exists(file)) return {};
    std::optional<Entries> salvaged;
    auto store = read_store_file(file, [&](std::string_view text) -> std::expected<CrashFixUndoStore, std::string> {
        auto whole = parse_crash_fix_undo_store_json(text);
        if (!whole) salvaged = salvage_entries(text);
        return whole;
    }, OnUnreadable::UseWhatReads);
    // A file that did not read whole has been kept aside, so the entries
    // that are dropped here are not lost with the next write.
    if (!store) return std::move(salvaged).value_or(Entries{});
    return std::move(store->entries);
}

// "fix-<seconds>" moved on to the first second no other entry of the
// history uses: the page and undo pick a batch by its id.
void give_free_id(const Entries& entries, CrashFixUndoEntry& entry, const CrashFixUndoEntry* replaced = nullptr) {
    auto taken = [&](const std::string& id) {
        return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return &e != replaced && e.id == id; });
    };
    if (!taken(entry.id)) return;
    constexpr std::string_view kPrefix = "fix-";
    std::string_view digits = std::string_view(entry.id).substr(std::min(entry.id.size(), kPrefix.size()));
    unsigned long long seconds = 0;
    const bool numbered = entry.id.starts_with(kPrefix) && !digits.empty() &&
                          std::from_chars(digits.data(), digits.data() + digits.size(), seconds).ptr ==
                              digits.data() + digits.size();
    if (!numbered) seconds = 0;
    do entry.id = std::string(kPrefix) + std::to_string(++seconds);
    while (taken(entry.id));
}

Result write_entries(const fs::path& file, Entries entries) {
    if (auto r = create_dirs(file.parent_path()); !r) return r;
    return write_file_atomic(file, serialize_crash_fix_undo_store(CrashFixUndoStore{std::move(entries)}));
}

// Load, change and save one directory's history under the file's lock.
Result update_history(const fs::path& game_dir, const std::function<void(Entries&)>& change) {
    const fs::path file = crash_fix_undo_path(game_dir);
    auto lock = StoreLock::acquire(file);
    if (!lock) return std::unexpected(lock.error());
    Entries entries = read_entries(file);
    change(entries);
    return write_entries(file, std::move(entries));
}

// Puts `entry` first under a free id and keeps the `keep` newest.
IdResult insert_first(const fs::path& game_dir, CrashFixUndoEntry entry, size_t keep) {
    auto r = update_history(game_dir, [&](Entries& entries) {
        give_free_id(entries, entry);
        entries.insert(entries.begin(), entry);
        if (entries.size() > keep) entries.resize(keep);
    });
    if (!r) return std::unexpected(r.error());
    return entry.id;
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

IdResult record_crash_fix_undo_entry(const fs::path& game_dir, CrashFixUndoEntry entry) {
    return insert_first(game_dir, std::move(entry), kMaxCrashFixUndoEntries);
}

IdResult begin_crash_fix_undo_entry(const fs::path& game_dir, CrashFixUndoEntry entry) {
    return insert_first(game_dir, std::move(entry), kMaxCrashFixUndoEntries + 1);
}

IdResult settle_crash_fix_undo_entry(const fs::path& game_dir, std::string_view token,
                                     std::optional<CrashFixUndoEntry> entry) {
    auto r = update_history(game_dir, [&](Entries& entries) {
        auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.pending == token; });
        if (!entry) {
            if (it != entries.end()) entries.erase(it);
            return;
        }
        give_free_id(entries, *entry, it != entries.end() ? &*it : nullptr);
        if (it != entries.end()) *it = *entry;
        else entries.insert(entries.begin(), *entry);
        // A finished batch counts like any other; a running one keeps its room.
        const bool running = std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.pending; });
        const size_t keep = kMaxCrashFixUndoEntries + (running ? 1 : 0);
        if (entries.size() > keep) entries.resize(keep);
    });
    if (!r) return std::unexpected(r.error());
    return entry ? entry->id : std::string();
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

    // The settings belong to the directory whose history holds the entry.
    // Decide how to get there before changing anything: back to the entry's
    // directory id only when it names that directory (an id that now names
    // another one, or none, must not move the player elsewhere); otherwise
    // the entry's directory has to be the active one already.
    const InstancesConfig listed = load_instances();
    const std::string previous_id = listed.active_id;
    bool switch_back = false;
    if (listed.active_id != entry.instances_active_id_before) {
        auto it = std::find_if(listed.instances.begin(), listed.instances.end(),
                               [&](const GameInstance& i) { return i.id == entry.instances_active_id_before; });
        switch_back = it != listed.instances.end() && same_dir(it->path, found->game_dir);
    }
    if (!switch_back && !same_dir(active_game_dir(), found->game_dir))
        return std::unexpected(std::string("Game directory not found."));
    if (switch_back) {
        if (auto switched = set_active_game_instance(app, entry.instances_active_id_before); !switched)
            return std::unexpected(switched.error());
    }

    auto restored = restore_settings(entry.settings_before);
    if (restored) restored = update_mods_store([&](ModsStore& store) -> Result {
        if (Modpack* pack = find_modpack(store, entry.modpack_id_before)) *pack = entry.modpack_before;
        store.active_modpack_id = entry.active_modpack_id_before;
        return {};
    });
    if (!restored) {
        // Half an undo must not leave the player in another directory.
        if (switch_back) (void)set_active_game_instance(app, previous_id);
        return restored;
    }

    // Everything is back: only now does the entry leave the history.
    return update_history(found->game_dir, [&](Entries& entries) {
        auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == undo_id; });
        if (it != entries.end()) entries.erase(it);
    });
}

Result clear_crash_fix_undo_history() { return save_crash_fix_undo_store({}); }

}  // namespace qv
