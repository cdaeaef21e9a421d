#pragma once
// The user's settings, stored per game directory in "kevo/settings.json".
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/settings.h"

namespace qv {

// A fresh record: the defaults, and the recommended memory figure in ram_gb
// (waits for the memory figures when they are still being computed).
Settings default_settings();

// Never fails: a missing, unreadable or malformed file gives the fresh record.
// A missing file is first seeded from an older build's "settings.json" in the
// application data folder. Runs the loaded-settings hooks.
Settings load_settings();
// The stored record as it is, without load_settings' writes (no seeding, no
// hand-over file): for a look that must cost no more than a read.
Settings peek_settings();

// Normalises and stores `incoming`; runs the store hooks and applies the
// start-at-login switch. Errors are the failing step's text.
std::expected<void, std::string> save_settings(const Settings& incoming);

// Stores only `fields` (keys of the record's JSON form) of `incoming` over
// the stored record, in one step under the file's lock. A page that read the
// record, changed a few settings and sends its copy back then never writes
// the others back as it read them: over a change made since (a repair,
// another window) or into a game directory switched to meanwhile. A field
// `incoming` lacks goes back to its default.
std::expected<void, std::string> save_settings_fields(const Settings& incoming, const std::vector<std::string>& fields);

// Loads the stored record, lets `change` edit it and saves it as save_settings
// does, all under the file's lock, so that two changes of different fields
// never undo each other. When `change` fails nothing is written.
using SettingsChange = std::function<std::expected<void, std::string>(Settings&)>;
std::expected<void, std::string> update_settings(const SettingsChange& change);

// Puts a whole earlier record back (the crash-fix undo): normalised like
// save_settings, except that an absent selected version stays absent instead
// of keeping the stored one.
std::expected<void, std::string> restore_settings(const Settings& before);

// Gives single settings back to earlier values (the crash-fix undo) in the
// settings of `game_dir`, active or not: `change` edits the stored record
// under that file's lock. Normalised like restore_settings. The store hooks
// serve the active directory, so they run only when `game_dir` is active.
std::expected<void, std::string> revert_settings_of(const std::filesystem::path& game_dir,
                                                    const SettingsChange& change);

// Normalisation applied by save_settings, given what was stored before.
Settings normalize_settings(const Settings& incoming, const Settings& current);
std::string normalize_kevoui_quality(std::string_view q);
std::string normalize_kevoui_language(std::string_view lang);

std::expected<void, std::string> apply_autostart(bool enable);

// What other modules do with the user's settings (the interface mod's
// hand-over file, the presence switch). Registered once at start
// (app/setup.cpp); each list runs in registration order.
using SettingsHook = std::function<std::expected<void, std::string>(const Settings&)>;
// After every load_settings(); failures are ignored.
void on_settings_loaded(SettingsHook hook);
// At the start of every save, before settings.json is written; failures are
// ignored.
void on_settings_storing(SettingsHook hook);
// After a save has written settings.json and before the start-at-login
// switch; the first failure fails the save.
void on_settings_stored(SettingsHook hook);

}  // namespace qv
