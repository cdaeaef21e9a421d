/*
 * Turns the settings into a small JSON file: picks the background video, normalizes the quality
 * and language choices, and writes the result into the data folder only when its text has changed.
 */
#include "kevoui_install/hand_over.h"

#include "media/default_videos.h"
#include "platform/store_file.h"
#include "settings/instances.h"
#include "settings/settings_store.h"

namespace qv {

std::optional<std::string> hand_over_background_video_path(const Settings& s) {
    // A custom path is passed on without a look at the disk, while a default name must resolve to
    // a path. Custom mode with another type, or a name that does not resolve, gives no video.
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
    // Written on every settings load: unchanged, it is left alone.
    return write_file_if_changed(kevo_data_dir() / "kevoui-transpher.json", text);
}

}  // namespace qv
