#include "settings/settings_store.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "media/backgrounds.h"
#include "media/default_videos.h"
#include "platform/autostart.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "platform/store_lock.h"
#include "port/shell.h"
#include "platform/unicode.h"
#include "settings/instances.h"
#include "social/presence.h"

namespace qv {

namespace {

fs::path settings_path() { return kevo_data_dir() / "settings.json"; }

Settings read_settings(const fs::path& file) {
    if (!path_exists(file)) return default_settings();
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
    s.background_video_enabled = s.background_mode == "default";
}

std::optional<std::string> normalize_accent_override(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    std::string t = lower_for_compare(trim(*v));
    if (t == "black" || t == "#000000") return "#000000";
    if (t == "white" || t == "#ffffff") return "#ffffff";
    return std::nullopt;
}

}  // namespace

std::string normalize_kevoui_quality(std::string_view q) {
    std::string t = lower_for_compare(trim(q));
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
            fs::copy_file(older, target, fs::copy_options::skip_existing, ec);
        }
        target = settings_path();
    }
    Settings s = read_settings(target);
    convert_background(s);
    (void)write_kevoui_hand_over(s);
    return s;
}

Settings peek_settings() { return read_settings(settings_path()); }

Settings normalize_settings(const Settings& in, const Settings& current) {
    Settings out = in;
    out.ram_gb = std::max<uint32_t>(in.ram_gb, 2);
    out.selected_version = in.selected_version ? in.selected_version : current.selected_version;
    out.background_accent_shift = std::clamp(in.background_accent_shift, -100, 100);
    out.background_accent_override = normalize_accent_override(in.background_accent_override);
    out.background_video_enabled = in.background_mode == "default";
    out.kevoui_ui_quality = normalize_kevoui_quality(in.kevoui_ui_quality);
    out.kevoui_overlay_quality = normalize_kevoui_quality(in.kevoui_overlay_quality);
    out.kevoui_language = normalize_kevoui_language(in.kevoui_language);
    return out;
}

namespace {

// Writes an already normalised record; the caller holds the file's lock.
std::expected<void, std::string> store_settings_locked(const Settings& stored) {
    send_presence_command(PresenceSetHidden{stored.hide_presence});
    if (stored.hide_presence) send_presence_command(PresenceClear{});

    fs::path folder = kevo_data_dir();
    if (auto r = create_dirs(folder); !r) return r;
    if (auto r = write_file_atomic(settings_path(), settings_to_pretty_json(stored)); !r) return r;
    if (auto r = write_kevoui_hand_over(stored); !r) return r;
    return apply_autostart(stored.windows_autostart);
}

}  // namespace

std::expected<void, std::string> save_settings(const Settings& incoming) {
    // Serialise whole saves of one game directory's file, also against other
    // processes; a load in between only ever sees the old file or the new
    // one (atomic replace).
    auto lock = StoreLock::acquire(settings_path());
    if (!lock) return std::unexpected(lock.error());
    return store_settings_locked(normalize_settings(incoming, load_settings()));
}

std::expected<void, std::string> update_settings(const SettingsChange& change) {
    auto lock = StoreLock::acquire(settings_path());
    if (!lock) return std::unexpected(lock.error());
    const Settings current = load_settings();
    Settings changed = current;
    if (auto r = change(changed); !r) return r;
    return store_settings_locked(normalize_settings(changed, current));
}

std::expected<void, std::string> restore_settings(const Settings& before) {
    auto lock = StoreLock::acquire(settings_path());
    if (!lock) return std::unexpected(lock.error());
    return store_settings_locked(normalize_settings(before, before));
}

std::expected<void, std::string> apply_autostart(bool enable) { return set_autostart(enable); }

// ---------------------------------------------------------------- hand-over

std::optional<std::string> hand_over_background_video_path(const Settings& s) {
    if (s.background_mode == "custom" && s.background_custom_type == "video" && s.background_custom_path &&
        !s.background_custom_path->empty())
        return *s.background_custom_path;
    if (s.background_mode == "default") {
        std::string name = s.background_default_video && !s.background_default_video->empty()
                               ? *s.background_default_video
                               : std::string("Default.mp4");
        if (auto p = resolve_default_video_path(name)) return p->string();
    }
    return std::nullopt;
}

KevoUiHandOver hand_over_from_settings(const Settings& s) {
    return KevoUiHandOver{
        hand_over_background_video_path(s),
        normalize_kevoui_quality(s.kevoui_ui_quality),
        normalize_kevoui_quality(s.kevoui_overlay_quality),
        normalize_kevoui_language(s.kevoui_language),
        s.notify_friend_online,
        s.notify_friend_activity,
    };
}

std::expected<void, std::string> write_kevoui_hand_over(const Settings& s) {
    fs::path folder = kevo_data_dir();
    if (auto r = create_dirs(folder); !r) return r;
    std::string text = json::to_pretty(hand_over_from_settings(s));
    return write_file_atomic(kevo_data_dir() / "kevoui-transpher.json", text);
}

// ---------------------------------------------------------------- commands

std::string get_settings_command(AppContext& app) {
    Settings s = load_settings();
    // The page shows the user's own background files through the asset
    // scheme: the library's images and videos, nothing else of its folder.
    std::error_code ec;
    if (auto listed = list_backgrounds(app.shell)) {
        for (const auto& entry : *listed)
            if (fs::is_regular_file(entry.path, ec)) (void)app.shell.allow_asset_file(entry.path);
    } else if (s.background_custom_path && fs::is_regular_file(*s.background_custom_path, ec)) {
        (void)app.shell.allow_asset_file(*s.background_custom_path);
    }
    return settings_to_json(s);
}

}  // namespace qv

namespace qv::json {

const std::vector<FieldDef<KevoUiHandOver>>& Record<KevoUiHandOver>::fields() {
    using H = KevoUiHandOver;
    static const std::vector<FieldDef<H>> f{
        optional("background_video_path", &H::background_video_path, WriteNone::AsNull),
        field("ui_quality", &H::ui_quality),
        field("overlay_quality", &H::overlay_quality),
        field("language", &H::language),
        field("notify_friend_online", &H::notify_friend_online),
        field("notify_friend_activity", &H::notify_friend_activity),
    };
    return f;
}

}  // namespace qv::json
