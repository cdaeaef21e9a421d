/*
 * Reads, normalises and writes the settings record of a game directory. A save takes the file's
 * lock, reads what is stored, normalises the new record and hands both to store_settings_locked,
 * which runs the storing hooks, writes the file, runs the stored hooks and last moves the
 * start-at-login entry. save_settings_fields goes through update_settings, while restore_settings
 * and revert_settings_of put earlier values back under rules of their own. The hook lists are
 * shared between calls and guarded by one mutex; loading and peeking take no file lock.
 */
#include "settings/settings_store.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/autostart.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "platform/store_lock.h"
#include "port/shell.h"
#include "platform/unicode.h"
#include "settings/data_folders.h"
#include "settings/instances.h"
#include "settings/ram_info.h"

namespace qv {

namespace {

fs::path settings_path() { return kevo_data_dir() / "settings.json"; }

// One mutex covers all three lists. add_hook and hooks_of pick the list through a pointer to
// member, so the locking is written only once.
struct SettingsHooks {
    std::mutex mutex;
    std::vector<SettingsHook> loaded;
    std::vector<SettingsHook> storing;
    std::vector<SettingsHook> stored;
};

SettingsHooks& hooks() {
    static SettingsHooks h;
    return h;
}

// Returns a copy, so the hooks run after the mutex is released. A hook may then register another
// or load the settings without blocking on this mutex; a hook added during a run is first seen by
// the next one.
std::vector<SettingsHook> hooks_of(std::vector<SettingsHook> SettingsHooks::* list) {
    auto& h = hooks();
    std::lock_guard lock(h.mutex);
    return h.*list;
}

void add_hook(std::vector<SettingsHook> SettingsHooks::* list, SettingsHook hook) {
    auto& h = hooks();
    std::lock_guard lock(h.mutex);
    (h.*list).push_back(std::move(hook));
}

Settings read_settings(const fs::path& file) {
    if (!path_exists(file)) return default_settings();
    auto parsed = read_store_file(file, parse_settings_json, OnUnreadable::UseDefaults);
    return parsed ? std::move(*parsed) : default_settings();
}

// A look only: a damaged file is kept aside by the next load, before any save.
Settings read_settings_as_is(const fs::path& file) {
    auto text = read_file(file);
    if (!text) return default_settings();
    auto parsed = parse_settings_json(*text);
    return parsed ? std::move(*parsed) : default_settings();
}

// Keeps the video switch in step with the background mode, and turns the old
// way of saying "no background video" into the classic background.
void convert_background(Settings& s) {
    if (!s.background_custom_path && !s.background_color && !s.background_video_enabled &&
        s.background_mode == "default")
        s.background_mode = "classic";
    // The mode decides and the switch follows: a record with a colour set and the mode "default"
    // keeps that mode and has its video switched on, whatever the file said.
    s.background_video_enabled = s.background_mode == "default";
}

// Only black and white survive, by word or by hex form, and both end as hex: "white" becomes
// "#ffffff". Other values, such as "red" or "#fff", count as no override.
std::optional<std::string> normalize_accent_override(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    std::string t = lower_for_compare(trim(*v));
    if (t == "black" || t == "#000000") return "#000000";
    if (t == "white" || t == "#ffffff") return "#ffffff";
    return std::nullopt;
}

}  // namespace

Settings default_settings() {
    Settings s;
    s.ram_gb = ram_info().recommended_ram_gb;
    return s;
}

void on_settings_loaded(SettingsHook hook) { add_hook(&SettingsHooks::loaded, std::move(hook)); }
void on_settings_storing(SettingsHook hook) { add_hook(&SettingsHooks::storing, std::move(hook)); }
void on_settings_stored(SettingsHook hook) { add_hook(&SettingsHooks::stored, std::move(hook)); }

std::string normalize_kevoui_quality(std::string_view q) {
    std::string t = lower_for_compare(trim(q));
    // Whatever is not one of these two names, the empty string included, becomes "normal".
    if (t == "epic" || t == "performance") return t;
    return "normal";
}

std::string normalize_kevoui_language(std::string_view lang) {
    return lower_for_compare(trim(lang)) == "en" ? "en" : "de";
}

Settings load_settings() {
    fs::path target = settings_path();
    if (!path_exists(target)) {
        fs::path older = paths::app_data_dir() / "settings.json";
        if (path_exists(older)) {
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            // skip_existing keeps a target that has appeared since the check above. Errors from
            // both calls land in ec and are not looked at: when the copy fails, read_settings
            // finds no file and gives the defaults.
            fs::copy_file(older, target, fs::copy_options::skip_existing, ec);
        }
        target = settings_path();
    }
    Settings s = read_settings(target);
    convert_background(s);
    for (const auto& hook : hooks_of(&SettingsHooks::loaded)) (void)hook(s);
    return s;
}

Settings peek_settings() { return read_settings_as_is(settings_path()); }

Settings normalize_settings(const Settings& in, const Settings& current) {
    Settings out = in;
    out.ram_gb = std::max<uint32_t>(in.ram_gb, 2);
    // A record without a selected version takes over the stored one, so a plain save cannot clear
    // it. Callers that mean to clear it pass the same record for both parameters.
    out.selected_version = in.selected_version ? in.selected_version : current.selected_version;
    // Out-of-range shifts are pulled to the nearest end: 250 is stored as 100 and -300 as -100.
    out.background_accent_shift = std::clamp(in.background_accent_shift, -100, 100);
    out.background_accent_override = normalize_accent_override(in.background_accent_override);
    // The incoming switch is ignored and derived from the mode, the same rule convert_background
    // applies on loading.
    out.background_video_enabled = in.background_mode == "default";
    out.kevoui_ui_quality = normalize_kevoui_quality(in.kevoui_ui_quality);
    out.kevoui_overlay_quality = normalize_kevoui_quality(in.kevoui_overlay_quality);
    out.kevoui_language = normalize_kevoui_language(in.kevoui_language);
    return out;
}

namespace {

// Writes an already normalised record; the caller holds the file's lock.
// The start-at-login entry follows the switch only when the switch moves, so
// saving other settings never recreates an entry the user removed.
std::expected<void, std::string> store_settings_locked(const Settings& stored, const Settings& before) {
    // These hooks, like the stored ones below, run while the caller holds the file's lock, so a
    // hook that saves settings would ask for that same lock again.
    for (const auto& hook : hooks_of(&SettingsHooks::storing)) (void)hook(stored);

    fs::path folder = kevo_data_dir();
    if (auto r = create_dirs(folder); !r) return r;
    if (auto r = write_file_atomic(settings_path(), settings_to_pretty_json(stored)); !r) return r;
    // settings.json is already replaced at this point. A failing hook ends the save with its error
    // and leaves the new file in place, and the start-at-login step is not reached.
    for (const auto& hook : hooks_of(&SettingsHooks::stored))
        if (auto r = hook(stored); !r) return r;
    if (stored.windows_autostart == before.windows_autostart) return {};
    if (auto r = apply_autostart(stored.windows_autostart); !r) {
        // The stored switch stays where the entry is, so saving it again
        // moves it again and retries the entry.
        Settings kept = stored;
        kept.windows_autostart = before.windows_autostart;
        (void)write_file_atomic(settings_path(), settings_to_pretty_json(kept));
        // The caller gets the error although the other fields of the record have been written.
        return r;
    }
    return {};
}

}  // namespace

std::expected<void, std::string> save_settings(const Settings& incoming) {
    // Serialise whole saves of one game directory's file, also against other
    // processes; a load in between only ever sees the old file or the new
    // one (atomic replace).
    auto lock = StoreLock::acquire(settings_path());
    if (!lock) return std::unexpected(lock.error());
    // Read only once the lock is held, so that the selected version and the start-at-login state
    // compared against are not those of a save still under way. The loaded hooks run here too.
    const Settings current = load_settings();
    return store_settings_locked(normalize_settings(incoming, current), current);
}

std::expected<void, std::string> update_settings(const SettingsChange& change) {
    auto lock = StoreLock::acquire(settings_path());
    if (!lock) return std::unexpected(lock.error());
    const Settings current = load_settings();
    // The edit works on a copy, because the untouched record is still needed to normalise against
    // and to see whether the start-at-login switch moved.
    Settings changed = current;
    if (auto r = change(changed); !r) return r;
    return store_settings_locked(normalize_settings(changed, current), current);
}

std::expected<void, std::string> save_settings_fields(const Settings& incoming, const std::vector<std::string>& fields) {
    const json::Value from = json::parse(settings_to_json(incoming)).value_or(json::Value::object());
    return update_settings([&](Settings& stored) -> std::expected<void, std::string> {
        json::Value merged = json::parse(settings_to_json(stored)).value_or(json::Value::object());
        for (const auto& key : fields) {
            // The key is copied in its JSON form. One that `incoming` omits is erased from the
            // merged object, and settings_from_value then reads it as an absent field.
            if (auto it = from.find(key); it != from.end()) merged[key] = *it;
            else merged.erase(key);
        }
        auto read = settings_from_value(merged);
        if (!read) return std::unexpected(read.error());
        stored = std::move(*read);
        return {};
    });
}

std::expected<void, std::string> restore_settings(const Settings& before) {
    auto lock = StoreLock::acquire(settings_path());
    if (!lock) return std::unexpected(lock.error());
    // Written over unread: a damaged file is kept aside first.
    const Settings current = read_settings(settings_path());
    // Passing `before` twice makes the fallback for the selected version point at itself, so an
    // absent one stays absent. `current` only serves the start-at-login comparison.
    return store_settings_locked(normalize_settings(before, before), current);
}

std::expected<void, std::string> revert_settings_of(const fs::path& game_dir, const SettingsChange& change) {
    migrate_legacy_data_folder(game_dir);
    const fs::path file = game_dir / "kevo" / "settings.json";
    // Compared as normalised text without asking the file system, so "a/./b" equals "a/b" but a
    // symbolic link and its target count as different folders.
    const bool active = file.lexically_normal() == settings_path().lexically_normal();
    auto lock = StoreLock::acquire(file);
    if (!lock) return std::unexpected(lock.error());
    const Settings current = active ? load_settings() : read_settings(file);
    Settings changed = current;
    if (auto r = change(changed); !r) return r;
    const Settings stored = normalize_settings(changed, changed);
    // The active file takes the full path with hooks and start-at-login entry; for another
    // directory only its file is written.
    if (active) return store_settings_locked(stored, current);
    if (auto r = create_dirs(file.parent_path()); !r) return r;
    return write_file_atomic(file, settings_to_pretty_json(stored));
}

std::expected<void, std::string> apply_autostart(bool enable) { return set_autostart(enable); }

}  // namespace qv
