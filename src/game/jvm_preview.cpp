/*
 * Combines a resolved version with the stored settings into one preview record, and turns such a
 * record into compact JSON. A failed version load is the only error handed on, and the settings
 * are read only after that load succeeds.
 */
#include "game/jvm_preview.h"

#include "game/java_runtime.h"
#include "game/launch_args.h"
#include "game/version_files.h"
#include "platform/paths.h"
#include "platform/utf8.h"
#include "records/json.h"
#include "settings/settings_store.h"

namespace qv {

std::expected<JvmArgsPreview, std::string> get_version_jvm_args_preview(const std::string& version_id) {
    auto version = load_resolved_version(version_id);
    if (!version) return std::unexpected(version.error());
    JvmArgsPreview preview;
    preview.version_id = version_id;
    preview.required_java = required_java_for_details(*version);
    const Settings settings = load_settings();
    const std::string natives = utf8_lossy((paths::app_data_dir() / "natives" / version_id).native());
    // Just these two placeholders are filled; others stay in the preview as written.
    const PlaceholderMap map{{"${natives_directory}", natives}, {"${classpath}", ""}};
    // The folder is passed again beside the map because versions without "arguments" use it
    // directly.
    preview.default_jvm_args = build_jvm_args(*version, map, natives, "");
    if (auto it = settings.version_jvm_args.find(version_id); it != settings.version_jvm_args.end())
        preview.custom_override = it->second;
    return preview;
}

std::string jvm_args_preview_to_json(const JvmArgsPreview& p) { return json::to_compact(p); }

}  // namespace qv
