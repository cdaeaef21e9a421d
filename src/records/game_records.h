#pragma once
// The game's own documents as the launch reads them: the version manifest,
// version files with their libraries and rules, asset indexes, and the Fabric
// metadata service's loader list and launch profile. Members carry the keys of
// those formats. Nothing of those is written back; the readers follow the JSON
// core's rules (unknown keys skipped, object or array form, positioned errors).
// Below them, the launcher's own reports to the page, written as field tables:
// launch progress, a cache clear, the Java settings page's two reports.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

namespace qv {

struct ManifestEntry {
    std::string id;
    std::string url;
    std::string sha1;
};

struct VersionManifest {
    std::vector<ManifestEntry> versions;
};

struct FileDownload {
    std::string sha1;
    std::string url;
};

struct VersionDownloads {
    FileDownload client;
};

struct AssetIndexRef {
    std::string id;
    std::string sha1;
    std::string url;
};

// Entries are held as the JSON values they are (strings, rule objects, ...).
struct Arguments {
    std::vector<json::Value> game;
    std::vector<json::Value> jvm;
};

struct JavaVersionRef {
    std::optional<std::string> component;
    uint32_t majorVersion = 0;
};

struct LibraryArtifact {
    std::string path;  // relative to the libraries folder, '/'-separated
    std::string sha1;
    std::string url;
};

struct LibraryDownloads {
    std::optional<LibraryArtifact> artifact;
    std::optional<std::map<std::string, LibraryArtifact>> classifiers;
};

struct OsRule {
    std::optional<std::string> name;
};

struct Rule {
    std::string action;
    std::optional<OsRule> os;
};

struct Library {
    std::string name;  // group:artifact:version[:classifier]
    LibraryDownloads downloads;
    std::optional<std::vector<Rule>> rules;
    std::optional<std::map<std::string, std::string>> natives;
};

struct VersionDetails {
    std::string id;
    std::string type;
    VersionDownloads downloads;
    std::vector<Library> libraries;
    AssetIndexRef assetIndex;
    std::string mainClass;
    std::optional<std::string> minecraftArguments;
    std::optional<Arguments> arguments;
    std::optional<JavaVersionRef> javaVersion;
    std::optional<std::string> inheritsFrom;
};

struct AssetObject {
    std::string hash;
    // The object's size in bytes, where the index gives it: an object on disk
    // of another size is torn and fetched again.
    std::optional<uint64_t> size = {};
};

struct AssetIndexData {
    std::map<std::string, AssetObject> objects;
};

struct LoaderInfo {
    std::string version;
    bool stable = false;
};

struct LoaderListEntry {
    LoaderInfo loader;
};

struct FabricLibrary {
    std::string name;
    std::string url;  // base address of the Maven repository
    // The jar's SHA-1 where the profile gives one; the download is then
    // verified against it.
    std::optional<std::string> sha1;
};

struct FabricProfile {
    std::string mainClass;
    std::vector<FabricLibrary> libraries;
};

// ---------------------------------------------------------------- the launcher's reports

// "launch:progress" (and "mods:progress").
struct LaunchProgress {
    std::string message;
    double progress = 0;
};

// What "clear_launch_caches" deleted.
struct CacheClearResult {
    std::vector<std::string> cleared;  // labels, in deletion order
};

// The JVM arguments of a version as the Java settings page shows them.
struct JvmArgsPreview {
    std::string version_id;
    uint32_t required_java = 0;
    std::vector<std::string> default_jvm_args;
    std::optional<std::string> custom_override;  // written as null when none
};

// The report of the Java settings page ("get_java_runtime_info").
struct JavaRuntimeInfo {
    std::optional<std::string> detected_path;
    std::optional<uint32_t> detected_version;
    std::optional<std::string> settings_executable;
    std::optional<uint32_t> settings_major_override;
    std::optional<std::string> launch_path;
    std::optional<uint32_t> launch_version;
    std::optional<std::string> launch_source;
    uint32_t target_major = 0;
    uint32_t required_java = 0;
};

std::expected<VersionManifest, std::string> parse_version_manifest_json(std::string_view text);
std::expected<VersionDetails, std::string> parse_version_details_json(std::string_view text);
std::expected<AssetIndexData, std::string> parse_asset_index_json(std::string_view text);
std::expected<std::vector<LoaderListEntry>, std::string> parse_loader_list_json(std::string_view text);
std::expected<FabricProfile, std::string> parse_fabric_profile_json(std::string_view text);

}  // namespace qv

namespace qv::json {

#define QV_DECLARE_RECORD(T)                                     \
    template <>                                                  \
    struct Record<qv::T> {                                       \
        static constexpr std::string_view name = #T;             \
        static const std::vector<FieldDef<qv::T>>& fields();     \
    };

QV_DECLARE_RECORD(ManifestEntry)
QV_DECLARE_RECORD(VersionManifest)
QV_DECLARE_RECORD(FileDownload)
QV_DECLARE_RECORD(VersionDownloads)
QV_DECLARE_RECORD(AssetIndexRef)
QV_DECLARE_RECORD(Arguments)
QV_DECLARE_RECORD(JavaVersionRef)
QV_DECLARE_RECORD(LibraryArtifact)
QV_DECLARE_RECORD(LibraryDownloads)
QV_DECLARE_RECORD(OsRule)
QV_DECLARE_RECORD(Rule)
QV_DECLARE_RECORD(Library)
QV_DECLARE_RECORD(VersionDetails)
QV_DECLARE_RECORD(AssetObject)
QV_DECLARE_RECORD(AssetIndexData)
QV_DECLARE_RECORD(LoaderInfo)
QV_DECLARE_RECORD(LoaderListEntry)
QV_DECLARE_RECORD(FabricProfile)
QV_DECLARE_RECORD(LaunchProgress)
QV_DECLARE_RECORD(CacheClearResult)
QV_DECLARE_RECORD(JvmArgsPreview)
QV_DECLARE_RECORD(JavaRuntimeInfo)

#undef QV_DECLARE_RECORD

// A Fabric library in object form may carry "sha1"; the array form keeps the
// two documented positions (name, url).
template <>
struct Codec<qv::FabricLibrary> {
    static Res<void> read(Source& s, qv::FabricLibrary& out);
    static void write(Writer& w, const qv::FabricLibrary& v);
};

}  // namespace qv::json
