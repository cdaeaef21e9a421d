/*
 * Lists, for each part of the crash-analysis request, which JSON keys it has and which struct
 * member each key is tied to. CrashAnalysisRequest is the root: its context key leads to
 * CrashContext, whose java, jvm_args, modpack, mods and game_instance keys lead to the smaller
 * records through their own tables. The optional members use WriteNone::AsNull, so an unset value
 * still shows up as a key. Each table is built on the first call and shared afterwards.
 */
#include "records/crash_context.h"

namespace qv::json {

using W = WriteNone;

// The four values are independent: a detected version may be null while the settings override is
// set, and the other way round.
const std::vector<FieldDef<CrashJavaInfo>>& Record<CrashJavaInfo>::fields() {
    using J = CrashJavaInfo;
    static const std::vector<FieldDef<J>> f{
        optional("settings_major_override", &J::settings_major_override, W::AsNull),
        optional("settings_executable", &J::settings_executable, W::AsNull),
        optional("detected_system_version", &J::detected_system_version, W::AsNull),
        optional("detected_system_path", &J::detected_system_path, W::AsNull),
    };
    return f;
}

// Only custom_override can be null; a list with nothing in it is written as an empty array.
const std::vector<FieldDef<CrashJvmArgs>>& Record<CrashJvmArgs>::fields() {
    using J = CrashJvmArgs;
    static const std::vector<FieldDef<J>> f{
        optional("custom_override", &J::custom_override, W::AsNull),
        field("default_manifest_args", &J::default_manifest_args),
        field("effective_args_preview", &J::effective_args_preview),
        field("skipped_incompatible_args", &J::skipped_incompatible_args),
    };
    return f;
}

const std::vector<FieldDef<CrashModpackInfo>>& Record<CrashModpackInfo>::fields() {
    using M = CrashModpackInfo;
    static const std::vector<FieldDef<M>> f{
        field("id", &M::id),
        field("name", &M::name),
        field("base", &M::base),
        field("performance_enabled", &M::performance_enabled),
    };
    return f;
}

// version_id and local_file are separate optionals, and nothing here requires that one of them is
// set.
const std::vector<FieldDef<CrashModInfo>>& Record<CrashModInfo>::fields() {
    using M = CrashModInfo;
    static const std::vector<FieldDef<M>> f{
        field("slug", &M::slug),
        field("title", &M::title),
        field("enabled", &M::enabled),
        optional("version_id", &M::version_id, W::AsNull),
        optional("local_file", &M::local_file, W::AsNull),
        field("is_performance_bundle", &M::is_performance_bundle),
    };
    return f;
}

const std::vector<FieldDef<CrashGameInstanceInfo>>& Record<CrashGameInstanceInfo>::fields() {
    using G = CrashGameInstanceInfo;
    static const std::vector<FieldDef<G>> f{
        field("active_id", &G::active_id),
        field("active_name", &G::active_name),
        field("active_path", &G::active_path),
    };
    return f;
}

// A new member of CrashContext is sent only once it is listed here; the compiler does not notice
// one that is left out.
const std::vector<FieldDef<CrashContext>>& Record<CrashContext>::fields() {
    using C = CrashContext;
    static const std::vector<FieldDef<C>> f{
        optional("minecraft_version", &C::minecraft_version, W::AsNull),
        optional("required_java", &C::required_java, W::AsNull),
        field("ram_gb", &C::ram_gb),
        field("max_ram_gb", &C::max_ram_gb),
        field("total_ram_gb", &C::total_ram_gb),
        field("java", &C::java),
        field("jvm_args", &C::jvm_args),
        optional("modpack", &C::modpack, W::AsNull),
        field("mods", &C::mods),
        field("installed_jar_files", &C::installed_jar_files),
        optional("modpack_folder", &C::modpack_folder, W::AsNull),
        field("game_instance", &C::game_instance),
        field("dependency_overrides", &C::dependency_overrides),
        field("os", &C::os),
        optional("launcher_version", &C::launcher_version, W::AsNull),
        field("fix_ops_hint", &C::fix_ops_hint),
    };
    return f;
}

// Unlike the members of the context, these three have no null form: an empty error or log goes out
// as an empty string.
const std::vector<FieldDef<CrashAnalysisRequest>>& Record<CrashAnalysisRequest>::fields() {
    using R = CrashAnalysisRequest;
    static const std::vector<FieldDef<R>> f{
        field("error", &R::error),
        field("logs", &R::logs),
        field("context", &R::context),
    };
    return f;
}

}  // namespace qv::json
