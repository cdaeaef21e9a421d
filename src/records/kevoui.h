#pragma once
// The in-game interface mod's records: the build the front end asks for
// (`KevoUiExternalSpec`), what is installed in a mods folder
// (".quorvane-kevoui.json") and per game version ("kevoui-external-state.json"),
// the reply of ensure_kevoui_external and the "kevoui:progress" payload.
//
// Writers put every key, in declared order; an absent optional value is null.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "records/json.h"

namespace qv {

// One build of the interface mod for one game version.
struct KevoUiExternalSpec {
    std::string version;
    std::optional<std::string> last_updated;  // RFC 3339
    std::string filename;
    std::string url;
    std::optional<uint64_t> size;  // 0 or none: not compared
    std::optional<std::string> sha256;
    std::string minecraft;
    bool operator==(const KevoUiExternalSpec&) const = default;
};

struct KevoUiInstallState {
    std::string version;
    std::optional<std::string> last_updated;
    std::optional<std::string> uploaded_at;  // stands in for last_updated when that is none
    std::optional<std::string> downloaded_at;
    std::string filename;
    std::string minecraft;  // "" when missing
    std::string source;
    std::optional<std::string> sha256;
    bool operator==(const KevoUiInstallState&) const = default;
};

struct KevoUiExternalAppStore {
    std::map<std::string, KevoUiInstallState> by_minecraft;
    bool operator==(const KevoUiExternalAppStore&) const = default;
};

enum class KevoUiEnsureStatus { UpToDate, Installed, Failed };

struct KevoUiEnsureResult {
    KevoUiEnsureStatus status = KevoUiEnsureStatus::Failed;
    std::optional<std::string> filename;
    std::optional<std::string> version;
    std::optional<std::string> error;
    std::optional<std::string> last_updated;
    std::optional<std::string> downloaded_at;
    bool operator==(const KevoUiEnsureResult&) const = default;
};

struct KevoUiProgress {
    std::string phase;  // "download", "verify", "done"
    std::string filename;
    std::optional<std::string> version;
    uint64_t downloaded = 0;
    std::optional<uint64_t> total;
    float progress = 0;
};

// The hand-over file "kevoui-transpher.json" the interface mod reads.
struct KevoUiHandOver {
    std::optional<std::string> background_video_path;
    std::string ui_quality;
    std::string overlay_quality;
    std::string language;
    bool notify_friend_online = true;
    bool notify_friend_activity = true;
};

json::Result<KevoUiInstallState> parse_kevoui_install_state_json(std::string_view text);
json::Result<KevoUiExternalAppStore> parse_kevoui_external_app_store_json(std::string_view text);
// Pretty, two-space indentation, no final line feed.
std::string serialize_kevoui_install_state(const KevoUiInstallState& state);
std::string serialize_kevoui_external_app_store(const KevoUiExternalAppStore& store);
// Compact.
std::string serialize_kevoui_ensure_result(const KevoUiEnsureResult& result);
// Compact; a progress that is not finite is written as null, any other as the
// shortest text that reads back as the same float.
std::string serialize_kevoui_progress(const KevoUiProgress& progress);

}  // namespace qv

namespace qv::json {
template <>
struct Record<KevoUiExternalSpec> {
    static constexpr std::string_view name = "KevoUiExternalSpec";
    static const std::vector<FieldDef<KevoUiExternalSpec>>& fields();
};
template <>
struct Record<KevoUiInstallState> {
    static constexpr std::string_view name = "KevoUiInstallState";
    static const std::vector<FieldDef<KevoUiInstallState>>& fields();
};
template <>
struct Record<KevoUiExternalAppStore> {
    static constexpr std::string_view name = "KevoUiExternalAppStore";
    static const std::vector<FieldDef<KevoUiExternalAppStore>>& fields();
};
template <>
struct Enum<KevoUiEnsureStatus> {
    static const std::vector<std::pair<KevoUiEnsureStatus, std::string_view>>& names();
};
template <>
struct Record<KevoUiEnsureResult> {
    static constexpr std::string_view name = "KevoUiEnsureResult";
    static const std::vector<FieldDef<KevoUiEnsureResult>>& fields();
};
template <>
struct Record<KevoUiHandOver> {
    static constexpr std::string_view name = "KevoUiHandOver";
    static const std::vector<FieldDef<KevoUiHandOver>>& fields();
};
}  // namespace qv::json
