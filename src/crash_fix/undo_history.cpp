#include "crash_fix/undo_history.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>

#include "crash_fix/repair_changes.h"
#include "mods/mods_store.h"
#include "platform/paths.h"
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

// The number of an id "fix-<n>".
std::optional<uint64_t> id_number(std::string_view id) {
    constexpr std::string_view kPrefix = "fix-";
    if (!id.starts_with(kPrefix) || id.size() == kPrefix.size()) return std::nullopt;
    const std::string_view digits = id.substr(kPrefix.size());
    uint64_t n = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), n).ptr != digits.data() + digits.size())
        return std::nullopt;
    return n;
}

// "fix-<seconds>" moved on to the first second no other entry of the
// history uses, nor one of another listed directory's (`elsewhere`): the page
// and undo pick a batch by its id, and undo looks in every directory.
void give_free_id(const Entries& entries, CrashFixUndoEntry& entry, const CrashFixUndoEntry* replaced = nullptr,
                  const std::vector<std::string>& elsewhere = {}) {
    auto taken = [&](const std::string& id) {
        return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return &e != replaced && e.id == id; }) ||
               std::find(elsewhere.begin(), elsewhere.end(), id) != elsewhere.end();
    };
    if (!taken(entry.id)) return;
    uint64_t seconds = id_number(entry.id).value_or(0);
    do entry.id = "fix-" + std::to_string(++seconds);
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

bool same_dir(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// The active game directory, then the other listed ones (each once).
std::vector<fs::path> listed_dirs() {
    std::vector<fs::path> dirs{active_game_dir()};
    for (const auto& inst : load_instances().instances)
        if (std::none_of(dirs.begin(), dirs.end(), [&](const fs::path& d) { return same_dir(d, inst.path); }))
            dirs.push_back(inst.path);
    return dirs;
}

bool same_batch(const CrashFixUndoEntry& a, const CrashFixUndoEntry& b) { return a.pending && a.pending == b.pending; }

// Gives `entry` an id free in every listed history and stores it through
// `place` (which is handed the ids of the other histories). Ids are handed
// out one at a time, also across processes, so two batches ending in two
// directories never share one; the copies of a running batch's own entry
// (one token) do not count.
IdResult with_free_id(const fs::path& game_dir, CrashFixUndoEntry& entry,
                      const std::function<Result(const std::vector<std::string>&)>& place) {
    auto lock = StoreLock::acquire(paths::app_data_dir() / "crash_fix_undo_ids");
    if (!lock) return std::unexpected(lock.error());
    std::vector<std::string> elsewhere;
    for (const auto& dir : listed_dirs())
        if (!same_dir(dir, game_dir))
            for (const auto& e : load_crash_fix_undo_store(dir))
                if (!same_batch(e, entry)) elsewhere.push_back(e.id);
    if (auto r = place(elsewhere); !r) return std::unexpected(r.error());
    return entry.id;
}

// Puts `entry` first under a free id and keeps the `keep` newest.
IdResult insert_first(const fs::path& game_dir, CrashFixUndoEntry entry, size_t keep) {
    return with_free_id(game_dir, entry, [&](const std::vector<std::string>& elsewhere) {
        return update_history(game_dir, [&](Entries& entries) {
            give_free_id(entries, entry, nullptr, elsewhere);
            entries.insert(entries.begin(), entry);
            if (entries.size() > keep) entries.resize(keep);
        });
    });
}

// One entry of some directory's history, and where it stands in that list.
struct Found {
    fs::path game_dir;
    CrashFixUndoEntry entry;
    size_t position = 0;
};

// Every entry of the active directory's history, then of the other listed
// directories'.
std::vector<Found> all_entries() {
    std::vector<Found> out;
    for (const auto& dir : listed_dirs()) {
        auto entries = load_crash_fix_undo_store(dir);
        for (size_t i = 0; i < entries.size(); ++i) out.push_back(Found{dir, std::move(entries[i]), i});
    }
    return out;
}

uint64_t applied_seconds(const CrashFixUndoEntry& e) {
    uint64_t seconds = 0;
    std::from_chars(e.applied_at.data(), e.applied_at.data() + e.applied_at.size(), seconds);
    return seconds;
}

// Whether `x` was applied after `e`: later, or in the same second and ahead
// of it in the same history, or in another history under a higher id (ids
// are handed out one at a time across histories, so within one second the
// later batch has the higher one).
bool applied_after(const Found& x, const Found& e) {
    const uint64_t ax = applied_seconds(x.entry), ae = applied_seconds(e.entry);
    if (ax != ae) return ax > ae;
    if (same_dir(x.game_dir, e.game_dir)) return x.position < e.position;
    const auto nx = id_number(x.entry.id), ne = id_number(e.entry.id);
    return nx && ne && *nx > *ne;
}

bool same_place(const CrashFixChange& a, const CrashFixChange& b) {
    return a.store == b.store && a.scope == b.scope && a.field == b.field;
}

// A change of a later repair that took the value on from what `change` left.
struct HandOver {
    fs::path game_dir;
    std::string id;
    size_t index = 0;
    CrashFixChange from;
};

// Decides, value by value, what undoing one entry does.
class UndoPlan {
public:
    UndoPlan(const Found& undone, std::vector<Found> others) : undone_(undone), others_(std::move(others)) {}

    // Whether to give `change` back, `now` being its value at this moment.
    // A value that still holds what the repair left goes back, unless a
    // later listed repair set it to that again (it stays that repair's). One
    // a later repair changed on from there is left to that repair, whose
    // entry now goes back to the value from before this one. One already
    // back needs nothing; one a later repair holds the value from before
    // this one for (handed to it by an undo that did not finish) is left to
    // it; any other the player changed since, and it stays.
    bool give_back(const CrashFixChange& change, const json::Value& now) {
        const CrashFixChange* latest = latest_later_change(change);
        if (now == change.after) {
            if (!latest || latest->after != now) {
                given_back_.push_back(&change);
                return true;
            }
            note(left_to_later_, change);
        } else if (auto later = later_repair(change)) {
            handed_over_.push_back(std::move(*later));
            note(left_to_later_, change);
        } else if (now != change.before) {
            note(latest && latest->before == change.before ? left_to_later_ : kept_, change);
        }
        return false;
    }

    const std::vector<HandOver>& handed_over() const { return handed_over_; }

    CrashFixUndoOutcome outcome() const {
        CrashFixUndoOutcome out;
        out.summary = "Undid: " + undid() + ".";
        if (!kept_.empty()) out.summary += " Kept as you changed them since: " + join(kept_) + ".";
        if (!left_to_later_.empty())
            out.summary += " Left as a later repair set them (undo it to go back further): " + join(left_to_later_) + ".";
        out.kept = kept_;
        return out;
    }

private:
    // The steps, in their order, a change of which went back: a step that
    // never landed (its batch killed before it) or whose values the player
    // or a later repair holds now is not named. An entry of an older build
    // names its whole batch: it records no values (its whole state goes
    // back), or no step beside them.
    std::string undid() const {
        std::vector<std::string> steps;
        bool unnamed = !undone_.entry.changes;
        if (undone_.entry.changes)
            for (const auto& c : *undone_.entry.changes) {
                if (std::find(given_back_.begin(), given_back_.end(), &c) == given_back_.end()) continue;
                if (!c.step) unnamed = true;
                else if (std::find(steps.begin(), steps.end(), *c.step) == steps.end()) steps.push_back(*c.step);
            }
        std::string out = unnamed ? undone_.entry.summary : join(steps, "; ");
        return out.empty() ? "nothing" : out;
    }

    // The last change at the place of `change` of the latest listed repair
    // applied after the undone one that made one there.
    const CrashFixChange* latest_later_change(const CrashFixChange& change) const {
        const Found* best = nullptr;
        const CrashFixChange* found = nullptr;
        for (const auto& x : others_) {
            if (!x.entry.changes || !applied_after(x, undone_)) continue;
            if (best && !applied_after(x, *best)) continue;
            for (const auto& c : *x.entry.changes)
                if (same_place(c, change)) best = &x, found = &c;
        }
        return found;
    }

    std::optional<HandOver> later_repair(const CrashFixChange& change) const {
        const Found* best = nullptr;
        size_t best_index = 0;
        for (const auto& x : others_) {
            if (!x.entry.changes || !applied_after(x, undone_)) continue;
            if (best && !applied_after(*best, x)) continue;
            const auto& list = *x.entry.changes;
            for (size_t i = 0; i < list.size(); ++i) {
                if (!same_place(list[i], change) || list[i].before != change.after) continue;
                best = &x, best_index = i;
                break;
            }
        }
        if (!best) return std::nullopt;
        return HandOver{best->game_dir, best->entry.id, best_index, change};
    }

    static void note(std::vector<std::string>& list, const CrashFixChange& change) {
        std::string what = describe_repair_change(change);
        if (std::find(list.begin(), list.end(), what) == list.end()) list.push_back(std::move(what));
    }

    static std::string join(const std::vector<std::string>& list, std::string_view between = ", ") {
        std::string out;
        for (const auto& item : list) out += (out.empty() ? "" : std::string(between)) + item;
        return out;
    }

    const Found& undone_;
    std::vector<Found> others_;
    std::vector<HandOver> handed_over_;
    std::vector<const CrashFixChange*> given_back_;
    std::vector<std::string> kept_, left_to_later_;
};

// Once its values are back, the undone entry leaves the history, and the
// later repairs' entries take on the values from before it: those first,
// the removal last, and both in one write where they share a history. An
// undo stopped midway then leaves its entry listed, to be undone again,
// never a later repair that would go back only as far as this one left.
// The undone entry goes from every history holding a copy of it.
Result finish_undo(const Found& undone, const std::vector<HandOver>& list) {
    std::vector<fs::path> dirs;
    auto add = [&](const fs::path& dir) {
        if (std::none_of(dirs.begin(), dirs.end(), [&](const fs::path& d) { return same_dir(d, dir); })) dirs.push_back(dir);
    };
    for (const auto& h : list) add(h.game_dir);
    auto holds_undone = [&](const fs::path& dir) {
        if (same_dir(dir, undone.game_dir)) return true;
        if (!undone.entry.pending) return false;
        const auto entries = load_crash_fix_undo_store(dir);
        return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return same_batch(e, undone.entry); });
    };
    std::vector<fs::path> removals;
    for (const auto& dir : listed_dirs())
        if (holds_undone(dir)) removals.push_back(dir);
    if (std::none_of(removals.begin(), removals.end(), [&](const fs::path& d) { return same_dir(d, undone.game_dir); }))
        removals.push_back(undone.game_dir);
    // The histories that only take values over come first.
    std::stable_partition(dirs.begin(), dirs.end(), [&](const fs::path& d) {
        return std::none_of(removals.begin(), removals.end(), [&](const fs::path& r) { return same_dir(r, d); });
    });
    for (const auto& dir : removals) add(dir);

    for (const auto& dir : dirs) {
        const bool remove = std::any_of(removals.begin(), removals.end(), [&](const fs::path& r) { return same_dir(r, dir); });
        auto r = update_history(dir, [&](Entries& entries) {
            for (const auto& h : list) {
                if (!same_dir(h.game_dir, dir)) continue;
                for (auto& e : entries) {
                    if (e.id != h.id || !e.changes || h.index >= e.changes->size()) continue;
                    (*e.changes)[h.index].before = h.from.before;
                    (*e.changes)[h.index].at = h.from.at;
                }
            }
            if (!remove) return;
            const bool own = same_dir(dir, undone.game_dir);
            std::erase_if(entries, [&](const CrashFixUndoEntry& e) {
                return same_batch(e, undone.entry) || (own && e.id == undone.entry.id);
            });
        });
        if (!r) return r;
    }
    return {};
}

// Gives back the values of an entry that records them (see UndoPlan), in the
// reverse order of the steps: settings per game directory, the modpack store,
// then the active game directory.
Result undo_changes(AppContext& app, const Found& found, UndoPlan& plan) {
    const auto& changes = *found.entry.changes;
    auto reversed = [&](const std::function<bool(const CrashFixChange&)>& pick) {
        std::vector<const CrashFixChange*> out;
        for (auto it = changes.rbegin(); it != changes.rend(); ++it)
            if (pick(*it)) out.push_back(&*it);
        return out;
    };

    std::vector<std::string> dirs;
    for (const auto* c : reversed([](const auto& c) { return c.store == "settings"; }))
        if (std::find(dirs.begin(), dirs.end(), c->scope) == dirs.end()) dirs.push_back(c->scope);
    for (const auto& dir : dirs) {
        // A directory deleted since has no settings left to give back to.
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) continue;
        auto r = revert_settings_of(dir, [&](Settings& s) -> Result {
            for (const auto* c : reversed([&](const auto& c) { return c.store == "settings" && c.scope == dir; }))
                if (plan.give_back(*c, current_value(s, *c)))
                    if (auto g = give_back(s, *c); !g) return g;
            return {};
        });
        if (!r) return r;
    }

    const auto store_changes =
        reversed([](const auto& c) { return c.store == "modpack" || c.store == "modpacks"; });
    if (!store_changes.empty()) {
        auto r = update_mods_store([&](ModsStore& store) -> Result {
            for (const auto* c : store_changes) {
                if (c->store == "modpacks") {
                    if (plan.give_back(*c, current_value(store, *c)))
                        if (auto g = give_back(store, *c); !g) return g;
                    continue;
                }
                Modpack* pack = find_modpack(store, c->scope);
                if (!pack) continue;  // deleted since: nothing left to give back
                if (plan.give_back(*c, current_value(*pack, *c)))
                    if (auto g = give_back(*pack, *c); !g) return g;
            }
            return {};
        });
        if (!r) return r;
    }

    for (const auto* c : reversed([](const auto& c) { return c.store == "game_instances"; })) {
        const std::string active = load_instances().active_id;
        // A directory removed since leaves the active one as it is.
        if (plan.give_back(*c, active) && c->before.is_string())
            (void)set_active_game_instance(app, c->before.get<std::string>());
    }
    return {};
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
    auto settle = [&](const std::vector<std::string>& elsewhere) {
        return update_history(game_dir, [&](Entries& entries) {
            auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.pending == token; });
            if (!entry) {
                if (it != entries.end()) entries.erase(it);
                return;
            }
            give_free_id(entries, *entry, it != entries.end() ? &*it : nullptr, elsewhere);
            if (it != entries.end()) *it = *entry;
            else entries.insert(entries.begin(), *entry);
            // A finished batch counts like any other; a running one keeps its room.
            const bool running = std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.pending; });
            const size_t keep = kMaxCrashFixUndoEntries + (running ? 1 : 0);
            if (entries.size() > keep) entries.resize(keep);
        });
    };
    if (!entry) {
        if (auto r = settle({}); !r) return std::unexpected(r.error());
        return std::string();
    }
    return with_free_id(game_dir, *entry, settle);
}

std::expected<StoreLock, std::string> lock_crash_fix_repairs() {
    return StoreLock::acquire(paths::app_data_dir() / "crash_fix_repairs");
}

CrashFixUndoInfo get_crash_fix_undo_info() {
    CrashFixUndoInfo info;
    for (auto& e : load_crash_fix_undo_store())
        info.entries.push_back(CrashFixUndoSummary{std::move(e.id), std::move(e.applied_at), std::move(e.summary),
                                                   !e.destructive_ops.empty(), std::move(e.destructive_ops)});
    return info;
}

namespace {

// An entry of an older build, which holds only the state from before its
// batch: that whole state goes back.
Result undo_whole_state(AppContext& app, const Found& found) {
    const CrashFixUndoEntry& entry = found.entry;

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
        switch_back = it != listed.instances.end() && same_dir(it->path, found.game_dir);
    }
    if (!switch_back && !same_dir(active_game_dir(), found.game_dir))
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

    return {};
}

}  // namespace

std::expected<CrashFixUndoOutcome, std::string> undo_crash_fix(AppContext& app, std::string_view undo_id) {
    auto held = lock_crash_fix_repairs();
    if (!held) return std::unexpected(held.error());
    auto entries = all_entries();
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Found& f) { return f.entry.id == undo_id; });
    if (it == entries.end()) return std::unexpected(std::string(kUndoEntryNotFound));
    const Found found = std::move(*it);
    // A running batch killed while its entry moved to another directory's
    // history is in both: one batch, undone once.
    entries.erase(it);
    std::erase_if(entries, [&](const Found& f) { return same_batch(f.entry, found.entry); });

    UndoPlan plan(found, std::move(entries));
    auto restored = found.entry.changes ? undo_changes(app, found, plan) : undo_whole_state(app, found);
    if (!restored) return std::unexpected(restored.error());
    // Everything is back: only now does the entry leave the history.
    if (auto r = finish_undo(found, plan.handed_over()); !r) return std::unexpected(r.error());
    return plan.outcome();
}

Result clear_crash_fix_undo_history() { return save_crash_fix_undo_store({}); }

}  // namespace qv
