/*
 * Declares two plain value types and specialises Record for both, which is how the json templates
 * find their field tables. The member initialisers serve objects built in code, while reading
 * takes its fallbacks from the tables in the .cpp, so a default is kept in two places. Code that
 * reads or writes these records needs the specialisations in view before it instantiates the
 * templates.
 */
#pragma once
// The user's settings record and its JSON form ("settings.json", the
// get_settings reply, the save_settings argument, crash-fix undo entries).
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "records/json.h"

namespace qv {

struct Settings {
    // The 2 holds for a Settings made in code; the field table gives this member no fallback.
    uint32_t ram_gb = 2;
    std::optional<std::string> selected_version;
    bool minimize_on_launch = false;
    bool open_after_close = false;
    bool windows_autostart = false;
    bool background_video_enabled = true;
    std::string background_mode = "default";
    std::optional<std::string> background_custom_path;
    std::optional<std::string> background_custom_type;
    std::optional<std::string> background_color;
    std::optional<std::string> background_custom_accent;
    int32_t background_accent_shift = 0;
    std::optional<std::string> background_accent_override;
    std::optional<std::string> background_default_video;
    std::optional<std::string> background_default_accent;
    bool background_slideshow_enabled = true;
    bool unfocus_video_when_window_unfocused = false;
    bool receive_beta_updates = false;
    bool hide_presence = false;
    bool notify_friend_online = true;
    bool notify_friend_activity = true;
    std::optional<std::string> last_seen_app_version;
    bool use_kevoui_when_compatible = false;
    bool kevoui_use_modrinth = false;
    std::optional<std::string> java_executable;
    std::optional<uint32_t> java_major_version;
    // An empty map is not written, and a missing key reads as an empty map, so the round trip
    // loses nothing.
    std::map<std::string, std::string> version_jvm_args;
    std::string kevoui_ui_quality = "normal";
    std::string kevoui_overlay_quality = "normal";
    std::string kevoui_language = "de";

    // Compares every member, so a new one takes part without a change here. An optional holding an
    // empty string differs from none.
    bool operator==(const Settings&) const = default;
};

// The machine's memory figures in whole gigabytes (the get_system_info reply).
struct RamInfo {
    // Unsigned and wider than the other three figures; subtracting a larger one from it wraps
    // round instead of going below zero.
    uint64_t total_ram_gb = 8;
    uint32_t max_ram_gb = 4;
    uint32_t recommended_ram_gb = 2;
    uint32_t min_ram_gb = 2;

    bool operator==(const RamInfo&) const = default;
};

std::string default_background_mode();
std::string default_kevoui_quality();
std::string default_kevoui_language();

json::Result<Settings> parse_settings_json(std::string_view text);
json::Result<Settings> settings_from_value(const json::Value& v);
// Compact form (the get_settings reply).
std::string settings_to_json(const Settings& s);
// Pretty form ("settings.json").
std::string settings_to_pretty_json(const Settings& s);

}  // namespace qv

namespace qv::json {
template <>
struct Record<RamInfo> {
    static constexpr std::string_view name = "RamInfo";
    static const std::vector<FieldDef<RamInfo>>& fields();
};
template <>
struct Record<Settings> {
    static constexpr std::string_view name = "Settings";
    static const std::vector<FieldDef<Settings>>& fields();
};
}  // namespace qv::json
