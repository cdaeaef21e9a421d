/*
 * Defines plain value structs that nest into one request body, and declares for each a Record
 * specialization that ties it to its key table. The structs own their data and hold no pointers,
 * so a copy is independent of its source. The specializations come after the structs because they
 * name them, and code that turns one of these types into JSON needs to see them first.
 */
#pragma once
// The player's set-up as the crash-analysis service receives it (the
// "context" of the request), and the request body itself. Written only, as
// compact JSON with every key present (absent values as null).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"

namespace qv {

// An unset optional means there is no value, which is distinct from a set 0 or a set empty string.
struct CrashJavaInfo {
    std::optional<uint32_t> settings_major_override;
    std::optional<std::string> settings_executable;
    std::optional<uint32_t> detected_system_version;
    std::optional<std::string> detected_system_path;
    bool operator==(const CrashJavaInfo&) const = default;
};

struct CrashJvmArgs {
    std::optional<std::string> custom_override;
    std::vector<std::string> default_manifest_args;
    std::vector<std::string> effective_args_preview;
    std::vector<std::string> skipped_incompatible_args;
    bool operator==(const CrashJvmArgs&) const = default;
};

struct CrashModpackInfo {
    std::string id;
    std::string name;
    std::string base;  // "sodium", "vulcan" or "custom"
    bool performance_enabled = false;
    bool operator==(const CrashModpackInfo&) const = default;
};

struct CrashModInfo {
    std::string slug;
    std::string title;
    // A mod counts as enabled unless the code that fills the record says otherwise.
    bool enabled = true;
    std::optional<std::string> version_id;
    std::optional<std::string> local_file;
    bool is_performance_bundle = false;
    bool operator==(const CrashModInfo&) const = default;
};

struct CrashGameInstanceInfo {
    std::string active_id;
    std::string active_name;
    std::string active_path;
    bool operator==(const CrashGameInstanceInfo&) const = default;
};

// Equality compares every member, nested records and lists included, so the order of mods or jar
// files matters.
struct CrashContext {
    std::optional<std::string> minecraft_version;
    std::optional<uint32_t> required_java;
    uint32_t ram_gb = 0;
    uint32_t max_ram_gb = 0;
    uint64_t total_ram_gb = 0;
    CrashJavaInfo java;
    CrashJvmArgs jvm_args;
    // Empty when there is no modpack to describe, which is distinct from a CrashModpackInfo with
    // empty strings.
    std::optional<CrashModpackInfo> modpack;
    std::vector<CrashModInfo> mods;
    std::vector<std::string> installed_jar_files;
    std::optional<std::string> modpack_folder;
    CrashGameInstanceInfo game_instance;
    // A std::map keeps its keys sorted, so equal overrides come out in the same order whatever
    // order they were added in.
    std::map<std::string, std::string> dependency_overrides;
    std::string os;
    std::optional<std::string> launcher_version;
    std::vector<std::string> fix_ops_hint;
    bool operator==(const CrashContext&) const = default;
};

// The body of the analysis request.
struct CrashAnalysisRequest {
    std::string error;
    std::string logs;
    CrashContext context;
};

}  // namespace qv

namespace qv::json {

// Declares the specialization for one type; #Type makes the struct's own name the record name. The
// fields() it declares needs a definition in a source file, or its use fails at link time. The
// macro is undefined after the list so that it does not leak into files that include this header.
#define QV_CRASH_CONTEXT_RECORD(Type)                       \
    template <>                                             \
    struct Record<Type> {                                   \
        static constexpr std::string_view name = #Type;     \
        static const std::vector<FieldDef<Type>>& fields(); \
    };
QV_CRASH_CONTEXT_RECORD(CrashJavaInfo)
QV_CRASH_CONTEXT_RECORD(CrashJvmArgs)
QV_CRASH_CONTEXT_RECORD(CrashModpackInfo)
QV_CRASH_CONTEXT_RECORD(CrashModInfo)
QV_CRASH_CONTEXT_RECORD(CrashGameInstanceInfo)
QV_CRASH_CONTEXT_RECORD(CrashContext)
QV_CRASH_CONTEXT_RECORD(CrashAnalysisRequest)
#undef QV_CRASH_CONTEXT_RECORD

}  // namespace qv::json
