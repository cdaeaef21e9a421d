#include "crash_fix/crash_fix_executor.h"

#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>

#include "crash_fix/crash_fix_steps.h"
#include "crash_fix/repair_changes.h"
#include "crash_fix/undo_history.h"
#include "mods/modpacks.h"
#include "mods/mods_store.h"
#include "platform/overload.h"
#include "settings/instances.h"
#include "settings/settings_store.h"

namespace qv {

namespace {

using Result = std::expected<void, std::string>;

// Whole seconds since the Unix epoch; 0 for a clock set before it.
int64_t unix_seconds() {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : s;
}

std::string join_applied(const std::vector<std::string>& applied) {
    std::string out;
    for (size_t i = 0; i < applied.size(); ++i) out += (i ? "; " : "") + applied[i];
    return out;
}

// Tells this batch's pending entry from any other, also from one of another
// process started in the same second.
std::string batch_token() {
    static std::atomic<unsigned> counter{0};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return std::to_string(::getpid()) + "-" + std::to_string(ns) + "-" + std::to_string(counter++);
}

// The entry an "add_mod" step adds.
ModEntry added_mod(const fix::AddMod& s) {
    ModEntry entry = new_mod_entry(s.slug, s.title.value_or(s.slug));
    entry.icon_url.reset();
    entry.local_file.reset();
    entry.enabled = s.enabled;
    entry.version_id = s.version_id;
    return entry;
}

// A modpack step on the modpack `pack` (the one active when the batch began).
Result apply_modpack_step(const std::string& pack, const CrashFixCommand& step) {
    return std::visit(
        Overload{
            [&](const fix::DisableMod& s) { return set_mod_enabled(pack, s.slug, false); },
            [&](const fix::EnableMod& s) { return set_mod_enabled(pack, s.slug, true); },
            [&](const fix::AddMod& s) { return add_mod_to_modpack(pack, added_mod(s)); },
            [&](const fix::RemoveMod& s) { return remove_mod_from_modpack(pack, s.slug); },
            [&](const fix::SetModVersion& s) { return set_mod_version(pack, s.slug, s.version_id); },
            [&](const fix::SetModpackPerformance& s) { return set_modpack_performance(pack, s.enabled); },
            [&](const fix::SetActiveModpack& s) { return set_active_modpack(s.id); },
            [&](const fix::ClearDependencyOverride& s) { return clear_dependency_override(pack, s.project_key); },
            [&](const fix::SetDependencyOverride& s) {
                return set_dependency_override(pack, s.project_key, s.version_id);
            },
            [&](const auto&) -> Result {
                return std::unexpected(describe_crash_fix_command(step) + " is not a modpack step.");
            },
        },
        step);
}

// What a modpack step does to the store, worked out on a copy of it: the
// same changes the modpack store's calls make.
Result change_modpacks(ModsStore& store, const std::string& pack, const CrashFixCommand& step) {
    auto change_mod = [&](std::string_view slug, const std::function<void(ModEntry&)>& change) -> Result {
        Modpack* m = find_modpack(store, pack);
        if (!m) return std::unexpected(std::string(kModpackNotFound));
        auto it = std::ranges::find(m->mods, slug, &ModEntry::slug);
        if (it == m->mods.end()) return std::unexpected(std::string(kModNotFound));
        change(*it);
        return {};
    };
    auto change_pack = [&](const std::function<void(Modpack&)>& change) -> Result {
        Modpack* m = find_modpack(store, pack);
        if (!m) return std::unexpected(std::string(kModpackNotFound));
        change(*m);
        return {};
    };
    return std::visit(
        Overload{
            [&](const fix::DisableMod& s) { return change_mod(s.slug, [](ModEntry& e) { e.enabled = false; }); },
            [&](const fix::EnableMod& s) { return change_mod(s.slug, [](ModEntry& e) { e.enabled = true; }); },
            [&](const fix::SetModVersion& s) {
                return change_mod(s.slug, [&](ModEntry& e) { e.version_id = s.version_id; });
            },
            [&](const fix::AddMod& s) {
                return change_pack([&](Modpack& m) {
                    if (std::ranges::find(m.mods, s.slug, &ModEntry::slug) == m.mods.end())
                        m.mods.push_back(added_mod(s));
                });
            },
            [&](const fix::RemoveMod& s) {
                return change_pack([&](Modpack& m) { std::erase_if(m.mods, [&](const ModEntry& e) { return e.slug == s.slug; }); });
            },
            [&](const fix::SetModpackPerformance& s) {
                return change_pack([&](Modpack& m) { m.performance_enabled = s.enabled; });
            },
            [&](const fix::ClearDependencyOverride& s) {
                return change_pack([&](Modpack& m) { m.dependency_overrides.erase(s.project_key); });
            },
            [&](const fix::SetDependencyOverride& s) {
                return change_pack([&](Modpack& m) { m.dependency_overrides.insert_or_assign(s.project_key, s.version_id); });
            },
            [&](const fix::SetActiveModpack& s) -> Result {
                if (!find_modpack(store, s.id)) return std::unexpected(std::string(kModpackNotFound));
                store.active_modpack_id = s.id;
                return {};
            },
            [&](const auto&) -> Result {
                return std::unexpected(describe_crash_fix_command(step) + " is not a modpack step.");
            },
        },
        step);
}

// The state `step` will leave, worked out from `state` (taken just before
// it) without changing a file; fails where the step is bound to fail.
Result foresee_step(RepairState& state, const std::string& pack, const CrashFixCommand& step,
                    const std::optional<SettingsStep>& prepared) {
    if (is_cache_crash_fix(step)) return {};
    if (is_modpack_crash_fix(step)) {
        if (!state.mods) return std::unexpected(std::string("The modpack store does not read."));
        return change_modpacks(*state.mods, pack, step);
    }
    if (const auto* s = std::get_if<fix::SetActiveGameInstance>(&step)) {
        const InstancesConfig listed = load_instances();
        auto it = std::ranges::find(listed.instances, s->id, &GameInstance::id);
        if (it == listed.instances.end()) return std::unexpected(std::string("Game directory not found."));
        state.active_instance = it->id;
        state.game_dir = it->path;
        return {};
    }
    if (!prepared) return std::unexpected(describe_crash_fix_command(step) + " is not ready.");
    Settings changed = state.settings;
    if (auto r = change_settings(changed, *prepared); !r) return r;
    state.settings = normalize_settings(changed, state.settings);
    return {};
}

Result apply_step(AppContext& app, const std::string& pack, const CrashFixCommand& step,
                  const std::optional<SettingsStep>& prepared) {
    if (is_modpack_crash_fix(step)) return apply_modpack_step(pack, step);
    if (is_cache_crash_fix(step)) return apply_cache_step(app, step);
    if (const auto* s = std::get_if<fix::SetActiveGameInstance>(&step)) {
        auto r = set_active_game_instance(app, s->id);
        if (!r) return std::unexpected(r.error());
        return {};
    }
    if (!prepared) return std::unexpected(describe_crash_fix_command(step) + " is not ready.");
    return update_settings([&](Settings& settings) { return change_settings(settings, *prepared); });
}

bool same_dir(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

bool is_settings_crash_fix(const CrashFixCommand& step) {
    return !is_modpack_crash_fix(step) && !is_cache_crash_fix(step) &&
           !std::holds_alternative<fix::SetActiveGameInstance>(step);
}

}  // namespace

std::expected<CrashFixSnapshot, std::string> capture_crash_fix_snapshot() {
    CrashFixSnapshot snap;
    snap.settings = load_settings();
    snap.instances_active_id = load_instances().active_id;
    snap.game_dir = active_game_dir();
    auto store = load_mods_store();
    if (!store) return std::unexpected(store.error());
    Modpack* active = find_modpack(*store, store->active_modpack_id);
    if (!active) return std::unexpected(std::string(kNoActiveModpack));
    snap.modpack_id = active->id;
    snap.modpack = *active;
    snap.active_modpack_id = store->active_modpack_id;
    return snap;
}

std::expected<CrashFixResult, std::string> execute_crash_fix_commands(AppContext& app,
                                                                      const std::vector<CrashFixCommand>& commands,
                                                                      const CrashFixStepBoundary& at_boundary) {
    if (commands.empty()) return std::unexpected(std::string(kNoFixCommands));
    auto held = lock_crash_fix_repairs();
    if (!held) return std::unexpected(held.error());
    auto snapshot = capture_crash_fix_snapshot();
    if (!snapshot) return std::unexpected(snapshot.error());

    // The state from before goes to disk before anything changes; until the
    // batch is done the entry carries a token of this batch as its marker.
    CrashFixUndoEntry entry;
    entry.id = "fix-" + std::to_string(unix_seconds());
    entry.applied_at = std::to_string(unix_seconds());
    entry.settings_before = std::move(snapshot->settings);
    entry.modpack_id_before = snapshot->modpack_id;
    entry.modpack_before = std::move(snapshot->modpack);
    entry.active_modpack_id_before = std::move(snapshot->active_modpack_id);
    entry.instances_active_id_before = std::move(snapshot->instances_active_id);
    entry.changes.emplace();
    // Listed before any step ran, the entry names what the batch would do.
    std::vector<std::string> described;
    for (const auto& step : commands) described.push_back(describe_crash_fix_command(step));
    entry.summary = join_applied(described);
    const std::string token = batch_token();
    entry.pending = token;
    std::filesystem::path history = snapshot->game_dir;
    if (auto r = begin_crash_fix_undo_entry(history, entry); r) entry.id = std::move(*r);
    else return std::unexpected(r.error());
    if (at_boundary) at_boundary(0);

    CrashFixResult result;
    bool caches_cleared = false;
    auto store_entry = [&](const CrashFixUndoEntry& e) { return settle_crash_fix_undo_entry(history, token, e); };
    for (size_t i = 0; i < commands.size(); ++i) {
        const CrashFixCommand& step = commands[i];
        const std::string description = describe_crash_fix_command(step);
        if (is_cache_crash_fix(step)) {
            if (caches_cleared) {
                result.warnings.push_back(description +
                                          ": skipped (launch caches were already cleared in this batch)");
                if (at_boundary) at_boundary(i + 1);
                continue;
            }
            caches_cleared = true;
        }
        std::vector<std::string> notes;
        std::optional<SettingsStep> prepared;
        Result ready;
        if (is_settings_crash_fix(step)) {
            if (auto p = prepare_settings_step(step)) {
                prepared = std::move(*p);
                notes = prepared->notes;
            } else {
                ready = std::unexpected(p.error());
            }
        }

        // What the step will change goes into the entry before the step
        // runs: a batch killed while the step writes leaves an entry that
        // knows the change, whether it landed or not (undo gives back only a
        // value that holds what the step left). Cache steps change no value
        // an undo could give back.
        const RepairState before = capture_repair_state();
        auto entry_with = [&](std::vector<CrashFixChange> changed, std::vector<std::string> applied) {
            CrashFixUndoEntry e = entry;
            e.summary = join_applied(applied);
            // Only what does happen: a failed or skipped step deletes
            // nothing, nor does the removal of a mod the modpack lacks.
            if (is_destructive_crash_fix(step) && (is_cache_crash_fix(step) || !changed.empty()))
                e.destructive_ops.push_back(description);
            // Each change names its step, so that an undo names the steps
            // whose changes it gave back, not those that never landed.
            for (auto& c : changed) c.step = description;
            std::ranges::move(changed, std::back_inserter(*e.changes));
            return e;
        };
        // A step whose change cannot be recorded does not run.
        std::optional<CrashFixUndoEntry> planned;
        // A step that switches the game directory: the history of the
        // directory it switches to, which lists the entry before the switch
        // lands (a kill at any point leaves the batch listed where the player
        // is; one batch in both histories, by its marker, until it leaves
        // this one).
        std::optional<std::filesystem::path> copied_to;
        if (ready) {
            RepairState after = before;
            if (foresee_step(after, snapshot->modpack_id, step, prepared)) {
                auto applied = result.applied;
                applied.push_back(description);
                planned = entry_with(diff_repair_state(before, after), std::move(applied));
                if (auto stored = store_entry(*planned); !stored) {
                    ready = std::unexpected(stored.error());
                    planned.reset();
                } else if (!same_dir(after.game_dir, history)) {
                    if (auto copied = begin_crash_fix_undo_entry(after.game_dir, *planned)) {
                        copied_to = after.game_dir;
                    } else {
                        ready = std::unexpected(copied.error());
                        planned.reset();
                        (void)store_entry(entry);  // the step does not run after all
                    }
                }
            }
        }

        Result done = ready ? apply_step(app, snapshot->modpack_id, step, prepared) : ready;
        if (done) {
            result.applied.push_back(description);
            std::vector<CrashFixChange> changed;
            if (!is_cache_crash_fix(step)) changed = diff_repair_state(before, capture_repair_state());
            entry = entry_with(std::move(changed), result.applied);
        } else {
            result.warnings.push_back(description + ": " + done.error());
        }
        // What the step did, where it differs from what was foreseen (a
        // failed step; something else changed the same files meanwhile).
        // Only the entry lags when this write fails: the state from before
        // is on disk already.
        //
        // A batch that switched the game directory is listed in the history
        // of the one it switched to, where the player is when it ends and
        // whose history the page shows: there first (the copy made before
        // the step brought up to date), then gone from here (a kill in
        // between leaves one batch in both, which undo takes as one).
        if (const std::filesystem::path now = active_game_dir(); done && !same_dir(now, history)) {
            const bool copied_here = copied_to && same_dir(*copied_to, now);
            auto moved = copied_here ? settle_crash_fix_undo_entry(now, token, entry) : begin_crash_fix_undo_entry(now, entry);
            if (moved) {
                entry.id = std::move(*moved);
                (void)settle_crash_fix_undo_entry(history, token, std::nullopt);
                history = now;
            } else if (planned != entry) {
                (void)store_entry(entry);
            }
            if (copied_to && !copied_here) (void)settle_crash_fix_undo_entry(*copied_to, token, std::nullopt);
        } else {
            if (planned != entry && (done || planned)) (void)store_entry(entry);
            // The switch did not land: the player stays here.
            if (copied_to) (void)settle_crash_fix_undo_entry(*copied_to, token, std::nullopt);
        }
        for (const auto& note : notes) result.warnings.push_back(description + ": " + note);
        if (at_boundary) at_boundary(i + 1);
    }
    if (result.applied.empty()) {
        (void)settle_crash_fix_undo_entry(history, token, std::nullopt);
        return std::unexpected(std::string(kNothingApplied));
    }

    // Complete: named by the time the batch has been applied.
    entry.id = "fix-" + std::to_string(unix_seconds());
    entry.applied_at = std::to_string(unix_seconds());
    entry.summary = join_applied(result.applied);
    entry.pending.reset();
    const bool deleted_files = !entry.destructive_ops.empty();
    auto settled = settle_crash_fix_undo_entry(history, token, std::move(entry));
    if (!settled) return std::unexpected(settled.error());

    if (deleted_files) result.warnings.push_back(std::string(kDestructiveWarning));
    result.undo_id = std::move(*settled);
    return result;
}

}  // namespace qv
