/*
 * Converts the update manifest from and to JSON, and the update reply to JSON, by handing both to
 * the generic code in qv::json. The conversions name just the record type; the field tables below
 * tie keys to members.
 */
#include "records/updates.h"

namespace qv {

json::Result<UpdateManifest> parse_update_manifest_json(std::string_view text) {
    return json::from_text<UpdateManifest>(text);
}

std::string update_manifest_to_json(const UpdateManifest& manifest) { return json::to_compact(manifest); }

std::string app_update_info_to_json(const AppUpdateInfo& info) { return json::to_compact(info); }

}  // namespace qv

namespace qv::json {

const std::vector<FieldDef<UpdateManifest>>& Record<UpdateManifest>::fields() {
    // Built once, on the first call, which the language guards against concurrent callers; later
    // calls return the same table.
    static const std::vector<FieldDef<UpdateManifest>> f{
        field("version", &UpdateManifest::version),
        // The array form may end after the version.
        defaulted("notes", &UpdateManifest::notes, std::optional<std::string>{}),
    };
    return f;
}

const std::vector<FieldDef<AppUpdateInfo>>& Record<AppUpdateInfo>::fields() {
    static const std::vector<FieldDef<AppUpdateInfo>> f{
        field("version", &AppUpdateInfo::version),
        optional("body", &AppUpdateInfo::body, WriteNone::AsNull),
    };
    return f;
}

}  // namespace qv::json
