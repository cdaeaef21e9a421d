#pragma once
// The update manifest of the two release channels and the replies of the
// update commands. The manifest is only read (its other keys, the ones the
// updater uses, are skipped here); both replies are written compact, with
// their optional text always present as a string or null.
#include <optional>
#include <string>
#include <string_view>

#include "records/json.h"

namespace qv {

struct UpdateManifest {
    std::string version;
    std::optional<std::string> notes;
    bool operator==(const UpdateManifest&) const = default;
};

// A newer version found by the updater: its version and release notes.
struct AppUpdateInfo {
    std::string version;
    std::optional<std::string> body;
    bool operator==(const AppUpdateInfo&) const = default;
};

// Reads a manifest from the text of a reply body; only whitespace may follow.
json::Result<UpdateManifest> parse_update_manifest_json(std::string_view text);

// {"version":…,"notes":… or null}
std::string update_manifest_to_json(const UpdateManifest& manifest);
// {"version":…,"body":… or null}
std::string app_update_info_to_json(const AppUpdateInfo& info);

}  // namespace qv

namespace qv::json {
template <>
struct Record<UpdateManifest> {
    static constexpr std::string_view name = "UpdateManifest";
    static const std::vector<FieldDef<UpdateManifest>>& fields();
};
template <>
struct Record<AppUpdateInfo> {
    static constexpr std::string_view name = "AppUpdateInfo";
    static const std::vector<FieldDef<AppUpdateInfo>>& fields();
};
}  // namespace qv::json
