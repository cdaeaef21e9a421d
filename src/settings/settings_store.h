#pragma once
// The user's settings, stored per game directory in "kevo/settings.json", and
// the hand-over file the in-game interface mod reads beside it.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "port/app_context.h"
#include "records/settings.h"

namespace qv {

// Never fails: a missing, unreadable or malformed file gives the fresh record.
// A missing file is first seeded from an older build's "settings.json" in the
// application data folder. Rewrites the hand-over file.
Settings load_settings();
// The stored record as it is, without load_settings' writes (no seeding, no
// hand-over file): for a look that must cost no more than a read.
Settings peek_settings();

// Normalises and stores `incoming`; rewrites the hand-over file and applies the
// start-at-login switch. Errors are the failing step's text.
std::expected<void, std::string> save_settings(const Settings& incoming);

// Loads the stored record, lets `change` edit it and saves it as save_settings
// does, all under the file's lock, so that two changes of different fields
// never undo each other. When `change` fails nothing is written.
using SettingsChange = std::function<std::expected<void, std::string>(Settings&)>;
std::expected<void, std::string> update_settings(const SettingsChange& change);

// Puts a whole earlier record back (the crash-fix undo): normalised like
// save_settings, except that an absent selected version stays absent instead
// of keeping the stored one.
std::expected<void, std::string> restore_settings(const Settings& before);

// Normalisation applied by save_settings, given what was stored before.
Settings normalize_settings(const Settings& incoming, const Settings& current);
std::string normalize_kevoui_quality(std::string_view q);
std::string normalize_kevoui_language(std::string_view lang);

std::expected<void, std::string> apply_autostart(bool enable);

// ---- hand-over file "kevoui-transpher.json"
struct KevoUiHandOver {
    std::optional<std::string> background_video_path;
    std::string ui_quality;
    std::string overlay_quality;
    std::string language;
    bool notify_friend_online = true;
    bool notify_friend_activity = true;
};

std::optional<std::string> hand_over_background_video_path(const Settings& s);
KevoUiHandOver hand_over_from_settings(const Settings& s);
std::expected<void, std::string> write_kevoui_hand_over(const Settings& s);

// ---- commands
// Reply: the settings in compact JSON. Widens the asset scope for the
// background files.
std::string get_settings_command(AppContext& app);

}  // namespace qv

namespace qv::json {
template <>
struct Record<KevoUiHandOver> {
    static constexpr std::string_view name = "KevoUiHandOver";
    static const std::vector<FieldDef<KevoUiHandOver>>& fields();
};
}  // namespace qv::json
