#include "crash_fix/crash_fix_executor.h"

#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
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

// A modpack step on the modpack `pack` (the one active when the batch began).
Result apply_modpack_step(const std::string& pack, const CrashFixCommand& step) {
    return std::visit(
        Overload{
            [&](const fix::DisableMod& s) { return set_mod_enabled(pack, s.slug, false); },
            [&](const fix::EnableMod& s) { return set_mod_enabled(pack, s.slug, true); },
            [&](const fix::AddMod& s) {
                ModEntry entry = new_mod_entry(s.slug, s.title.value_or(s.slug));
                entry.icon_url.reset();
                entry.local_file.reset();
                entry.enabled = s.enabled;
                entry.version_id = s.version_id;
                return add_mod_to_modpack(pack, entry);
            },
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

Result apply_step(AppContext& app, const std::string& pack, const CrashFixCommand& step,
                  std::vector<std::string>& notes) {
    if (is_modpack_crash_fix(step)) return apply_modpack_step(pack, step);
    if (is_cache_crash_fix(step)) return apply_cache_step(app, step);
    if (const auto* s = std::get_if<fix::SetActiveGameInstance>(&step)) {
        auto r = set_active_game_instance(app, s->id);
        if (!r) return std::unexpected(r.error());
        return {};
    }
    return apply_settings_step(step, &notes);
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
    const std::string token = batch_token();
    entry.pending = token;
    std::filesystem::path history = snapshot->game_dir;
    if (auto r = begin_crash_fix_undo_entry(history, entry); r) entry.id = std::move(*r);
    else return std::unexpected(r.error());
    if (at_boundary) at_boundary(0);

    CrashFixResult result;
    bool caches_cleared = false;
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
        // Cache steps change no value an undo could give back.
        std::optional<RepairState> before;
        if (!is_cache_crash_fix(step)) before = capture_repair_state();
        if (auto r = apply_step(app, snapshot->modpack_id, step, notes); r) {
            result.applied.push_back(description);
            entry.summary = join_applied(result.applied);
            std::vector<CrashFixChange> changed;
            if (before) changed = diff_repair_state(*before, capture_repair_state());
            // Only what did happen: a failed or skipped step deleted nothing,
            // nor did the removal of a mod the modpack did not hold.
            if (is_destructive_crash_fix(step) && (is_cache_crash_fix(step) || !changed.empty()))
                entry.destructive_ops.push_back(description);
            std::ranges::move(changed, std::back_inserter(*entry.changes));
            // Only the entry lags when these fail: the state from before is
            // on disk already. A batch that switched the game directory is
            // listed in the history of the one it switched to, where the
            // player is when it ends and whose history the page shows.
            const std::filesystem::path now = active_game_dir();
            if (now.lexically_normal() != history.lexically_normal()) {
                if (auto moved = begin_crash_fix_undo_entry(now, entry)) {
                    entry.id = std::move(*moved);
                    (void)settle_crash_fix_undo_entry(history, token, std::nullopt);
                    history = now;
                }
            } else {
                (void)settle_crash_fix_undo_entry(history, token, entry);
            }
        } else {
            result.warnings.push_back(description + ": " + r.error());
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
