/*
 * Turns the settings record and the memory figures into JSON and back by way of field tables. The
 * short functions in qv pick a direction and a layout and hand over to the json templates, which
 * find a type's keys, members and fallbacks through Record<T>::fields(). Reading and writing share
 * one table per type, so a new member takes part in neither until it is listed there.
 */
#include "records/settings.h"

namespace qv {

// These three return the same texts as the member initialisers in the header: "default", "normal"
// and "de". Change both together, or a record built in code differs from one read from JSON that
// lacks the key.
std::string default_background_mode() { return "default"; }
std::string default_kevoui_quality() { return "normal"; }
std::string default_kevoui_language() { return "de"; }

json::Result<Settings> parse_settings_json(std::string_view text) { return json::from_text<Settings>(text); }
json::Result<Settings> settings_from_value(const json::Value& v) { return json::from_value<Settings>(v); }
std::string settings_to_json(const Settings& s) { return json::to_compact(s); }
std::string settings_to_pretty_json(const Settings& s) { return json::to_pretty(s); }

}  // namespace qv

namespace qv::json {

// Only ram_gb is listed without a fallback. Order counts for the array form, where position stands
// for the key: an entry put in the middle shifts those after it.
const std::vector<FieldDef<Settings>>& Record<Settings>::fields() {
    using S = Settings;
    // Optional fields of the settings also take none when an array form ends
    // before them, and are left out when none.
    auto opt = []<class T>(std::string_view key, std::optional<T> S::*m) {
        // The inner lambda captures the member pointer by value because it is kept in the table,
        // long after this call to opt has returned.
        return omit_when(defaulted(key, m, std::optional<T>{}),
                         std::function<bool(const S&)>([m](const S& s) { return !(s.*m).has_value(); }));
    };
    // Built on the first call and then shared; C++ guards the initialisation of a local static, so
    // threads may arrive here at once.
    static const std::vector<FieldDef<S>> f{
        field("ram_gb", &S::ram_gb),
        opt("selected_version", &S::selected_version),
        defaulted("minimize_on_launch", &S::minimize_on_launch, false),
        defaulted("open_after_close", &S::open_after_close, false),
        defaulted("windows_autostart", &S::windows_autostart, false),
        defaulted("background_video_enabled", &S::background_video_enabled, true),
        defaulted("background_mode", &S::background_mode, default_background_mode()),
        opt("background_custom_path", &S::background_custom_path),
        opt("background_custom_type", &S::background_custom_type),
        opt("background_color", &S::background_color),
        opt("background_custom_accent", &S::background_custom_accent),
        defaulted("background_accent_shift", &S::background_accent_shift, 0),
        opt("background_accent_override", &S::background_accent_override),
        opt("background_default_video", &S::background_default_video),
        opt("background_default_accent", &S::background_default_accent),
        defaulted("background_slideshow_enabled", &S::background_slideshow_enabled, true),
        defaulted("unfocus_video_when_window_unfocused", &S::unfocus_video_when_window_unfocused, false),
        defaulted("receive_beta_updates", &S::receive_beta_updates, false),
        defaulted("hide_presence", &S::hide_presence, false),
        defaulted("notify_friend_online", &S::notify_friend_online, true),
        defaulted("notify_friend_activity", &S::notify_friend_activity, true),
        opt("last_seen_app_version", &S::last_seen_app_version),
        defaulted("use_kevoui_when_compatible", &S::use_kevoui_when_compatible, false),
        defaulted("kevoui_use_modrinth", &S::kevoui_use_modrinth, false),
        opt("java_executable", &S::java_executable),
        opt("java_major_version", &S::java_major_version),
        omit_when(defaulted("version_jvm_args", &S::version_jvm_args, {}),
                  std::function<bool(const S&)>([](const S& s) { return s.version_jvm_args.empty(); })),
        defaulted("kevoui_ui_quality", &S::kevoui_ui_quality, default_kevoui_quality()),
        defaulted("kevoui_overlay_quality", &S::kevoui_overlay_quality, default_kevoui_quality()),
        defaulted("kevoui_language", &S::kevoui_language, default_kevoui_language()),
    };
    return f;
}

// All four figures are plain fields, so the initialisers in RamInfo are no fallback for a key
// missing in the JSON.
const std::vector<FieldDef<RamInfo>>& Record<RamInfo>::fields() {
    using R = RamInfo;
    static const std::vector<FieldDef<R>> f{
        field("total_ram_gb", &R::total_ram_gb),
        field("max_ram_gb", &R::max_ram_gb),
        field("recommended_ram_gb", &R::recommended_ram_gb),
        field("min_ram_gb", &R::min_ram_gb),
    };
    return f;
}

}  // namespace qv::json
