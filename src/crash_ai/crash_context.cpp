/*
 * Gathers the settings, memory figures, Java details, game directory, active modpack and installed
 * jars into one CrashContext. build_crash_context sets the plain fields itself, then passes the
 * half-filled context to fill_jvm_args and fill_modpack. Both return early when what they load is
 * missing, so their fields keep their defaults and the rest of the snapshot still stands. The Java
 * details must be gathered before fill_jvm_args, which uses them to choose the Java major that the
 * arguments are checked against.
 */
#include "crash_ai/crash_context.h"

#include <algorithm>
#include <system_error>

#include "game/java_runtime.h"
#include "game/launch_args.h"
#include "game/version_files.h"
#include "mods/modpacks.h"
#include "mods/mods_store.h"
#include "platform/paths.h"
#include "platform/text_format.h"
#include "platform/unicode.h"
#include "platform/utf8.h"
#include "settings/instances.h"
#include "settings/ram_info.h"
#include "settings/settings_store.h"
#include "runtime/app_version.h"

namespace qv {

namespace fs = std::filesystem;

const std::vector<std::string>& crash_fix_ops_hint() {
    // Built on the first call and shared afterwards, so the returned reference stays valid until
    // the program ends.
    static const std::vector<std::string> hints{
        "clear_launch_caches: preferred \u2014 wipes mod install folders, version jar/json, libraries (incl. Fabric), "
        "Java runtime, natives, assets, .fabric (keeps modpack list, settings, saves, local-mod sources)",
        "clear_modpack_cache / clear_natives_cache / clear_java_runtime_cache: aliases for clear_launch_caches",
        "remove_mod / disable_mod: use when a specific mod causes crashes; also run clear_launch_caches if JARs "
        "remain after removal",
    };
    return hints;
}

SanitizedJvmArgs sanitize_jvm_args(const std::vector<std::string>& args, uint32_t java_major) {
    SanitizedJvmArgs out;
    // The conditional yields a reference to one of the two lists, so each argument lands in
    // exactly one of them and input order is kept.
    for (const auto& a : args) (jvm_flag_incompatible(a, java_major) ? out.skipped : out.kept).push_back(a);
    return out;
}

std::vector<std::string> list_jar_names_sorted(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable folder from throwing. A failure midway
    // ends the loop, and the names read so far are still returned.
    fs::directory_iterator it(folder, ec);
    if (ec) return names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = utf8_lossy(it->path().filename().native());
        const size_t dot = name.rfind('.');
        // A name without a dot, or whose only dot comes first, has no extension here: ".jar" is
        // passed over, "a.JAR" is listed, and "a.jar.disabled" is not because its last extension
        // is "disabled".
        if (dot == std::string::npos || dot == 0) continue;
        if (ascii_iequals(std::string_view(name).substr(dot + 1), "jar")) names.push_back(name);
    }
    // Directory iteration has no defined order; sorting makes two snapshots of the same folder
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// The JVM arguments of the selected version, and the Java it needs; left
// empty when the version's record cannot be loaded.
void fill_jvm_args(CrashContext& c, const std::string& version_id, const JavaRuntimeInfo& java) {
    auto version = load_resolved_version(version_id);
    if (!version) return;
    const uint32_t required = required_java_for_details(*version);

    const Settings settings = load_settings();
    // The override is recorded even when it is an empty string; the choice of the source below
    // then treats empty like none.
    if (auto it = settings.version_jvm_args.find(version_id); it != settings.version_jvm_args.end())
        c.jvm_args.custom_override = it->second;

    const std::string natives = utf8_lossy((paths::app_data_dir() / "natives" / version_id).native());
    // The class path is left blank both in the map and in the call, so the preview does not carry
    // the list of libraries.
    const PlaceholderMap map{{"${natives_directory}", natives}, {"${classpath}", ""}};
    c.jvm_args.default_manifest_args = build_jvm_args(*version, map, natives, "");

    // The major set by the player wins over the detected one, and the version's own requirement is
    // the last resort. With an override of 17, a detected 21 and a required 21, the arguments are
    // checked against 17.
    const uint32_t major = java.settings_major_override.value_or(java.detected_version.value_or(required));
    // A non-empty override replaces the manifest's arguments entirely; the two are not merged.
    const std::vector<std::string> source = c.jvm_args.custom_override && !c.jvm_args.custom_override->empty()
                                                ? split_white_space(*c.jvm_args.custom_override)
                                                : c.jvm_args.default_manifest_args;
    SanitizedJvmArgs filtered = sanitize_jvm_args(source, major);
    // The heap size comes first and never drops below 2 GB: a setting of 0 or 1 gives -Xmx2G, 6
    // gives -Xmx6G.
    c.jvm_args.effective_args_preview.push_back(qv::format("-Xmx{}G", std::max<uint32_t>(settings.ram_gb, 2)));
    for (auto& a : filtered.kept) c.jvm_args.effective_args_preview.push_back(std::move(a));
    c.jvm_args.skipped_incompatible_args = std::move(filtered.skipped);
    c.required_java = required;
}

// Looks the value up in the table of JSON names, so the context spells the base as the JSON
// records do; a value not in the table gives an empty string.
std::string base_name(ModpackBase base) {
    for (const auto& [value, name] : json::Enum<ModpackBase>::names())
        if (value == base) return std::string(name);
    return {};
}

// The active modpack; with a selected version also its mods (performance
// bundle included), overrides and install folder.
void fill_modpack(CrashContext& c, const std::optional<std::string>& version_id) {
    auto store = load_mods_store();
    if (!store) return;
    // The pointer leads into the loaded store, which must therefore outlive each use of pack
    // below.
    const Modpack* pack = find_modpack(*store, store->active_modpack_id);
    if (!pack) return;
    // Set before the version check, so the modpack is named even when no version is selected.
    c.modpack = CrashModpackInfo{pack->id, pack->name, base_name(pack->base), pack->performance_enabled};
    if (!version_id) return;

    c.dependency_overrides = pack->dependency_overrides;
    auto own = [&](const std::string& slug) {
        return std::any_of(pack->mods.begin(), pack->mods.end(), [&](const ModEntry& m) { return m.slug == slug; });
    };
    const auto& bundle = performance_bundle();
    for (const ModEntry& m : mods_with_performance_bundle(*pack)) {
        const bool in_bundle =
            std::any_of(bundle.begin(), bundle.end(), [&](const ModEntry& b) { return b.slug == m.slug; });
        // The last flag marks mods that only the bundle brings in. If the bundle holds a and b
        // while the modpack lists b and c, only a is flagged.
        c.mods.push_back(CrashModInfo{m.slug, m.title, m.enabled, m.version_id, m.local_file, in_bundle && !own(m.slug)});
    }
    const fs::path folder = active_game_dir() / kInstallFolderRoot / modpack_folder_name(*pack, *version_id);
    c.modpack_folder = utf8_lossy(folder.native());
    c.installed_jar_files = list_jar_names_sorted(folder);
}

}  // namespace

CrashContext build_crash_context() {
    CrashContext c;
    const Settings settings = load_settings();
    const RamInfo& ram = ram_info();
    c.ram_gb = settings.ram_gb;
    c.max_ram_gb = ram.max_ram_gb;
    c.total_ram_gb = ram.total_ram_gb;
    c.minecraft_version = settings.selected_version;

    const JavaRuntimeInfo java = java_runtime_info(settings.selected_version, settings);
    c.java = CrashJavaInfo{java.settings_major_override, java.settings_executable, java.detected_version,
                           java.detected_path};

    const InstancesConfig instances = load_instances();
    // Stands when the active id matches no listed instance: the id is kept, with a placeholder
    // name and no path.
    c.game_instance = CrashGameInstanceInfo{instances.active_id, "unknown", ""};
    for (const auto& inst : instances.instances)
        if (inst.id == instances.active_id) {
            c.game_instance = CrashGameInstanceInfo{inst.id, inst.name, inst.path};
            break;
        }

    if (settings.selected_version) fill_jvm_args(c, *settings.selected_version, java);
    fill_modpack(c, settings.selected_version);

    c.os = "linux";
    c.launcher_version = std::string(kAppVersion);
    c.fix_ops_hint = crash_fix_ops_hint();
    return c;
}

}  // namespace qv
