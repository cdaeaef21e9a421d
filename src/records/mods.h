#pragma once
// Modpacks and mods: the modpack store ("modpacks.json", the list_modpacks
// reply), a shared modpack handed in for import, the mod files the installer
// is to keep, its reply, and the backend's mod blacklist.
//
// Every record writes all of its keys in declared order; an absent optional
// value is written as null. Optional values may also be left off the end of a
// record's array form.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"

namespace qv {

enum class ModpackBase { Sodium, Vulcan, Custom };

struct ModEntry {
    std::string slug;  // catalogue slug; "local:{file}" for an imported jar
    std::string title;
    std::optional<std::string> icon_url;
    bool enabled = true;
    std::optional<std::string> local_file;  // name in the modpack's local-mods folder
    std::optional<std::string> version_id;  // catalogue version pin
    bool operator==(const ModEntry&) const = default;
};

struct Modpack {
    std::string id;
    std::string name;
    ModpackBase base = ModpackBase::Custom;
    bool performance_enabled = false;
    std::vector<ModEntry> mods;
    // Catalogue project key -> catalogue version id; never interpreted here.
    std::map<std::string, std::string> dependency_overrides;
    bool operator==(const Modpack&) const = default;
};

struct ModsStore {
    std::vector<Modpack> modpacks;
    std::string active_modpack_id;  // not checked against `modpacks`
    bool operator==(const ModsStore&) const = default;
};

// A friend's modpack without id and name (argument of import_shared_modpack).
// Its dependency_overrides also reads any JSON array as the empty map.
struct SharedModpackPayload {
    ModpackBase base = ModpackBase::Custom;
    bool performance_enabled = false;
    std::vector<ModEntry> mods;
    std::map<std::string, std::string> dependency_overrides;
};

// One file the installer is to have in a mods folder. The hashes are lower-
// case hexadecimal; `sha512` is read from the object form only (the array
// form keeps its three positions).
struct ModFileSpec {
    std::string filename;
    std::string url;
    std::optional<std::string> sha1;
    std::optional<std::string> sha512;
    bool operator==(const ModFileSpec&) const = default;
};

struct ModInstallResult {
    std::vector<std::string> installed;
    std::vector<std::string> cached;
    std::vector<std::string> removed;
    std::vector<std::string> failed;
    // Why each failed file failed, by its name; left out of the reply when
    // nothing failed.
    std::optional<std::map<std::string, std::string>> errors;
    bool operator==(const ModInstallResult&) const = default;
};

struct IncompatiblePair {
    std::string mod_a;
    std::string version_a;
    std::string mod_b;
    std::string version_b;
    std::string action;  // free text; the front end interprets it
    std::optional<std::string> target_version;
    bool operator==(const IncompatiblePair&) const = default;
};

struct ModBlacklist {
    std::string minecraft_version;
    std::vector<IncompatiblePair> incompatible_pairs;
    bool operator==(const ModBlacklist&) const = default;
};

json::Result<ModsStore> parse_mods_store_json(std::string_view text);
// Pretty form ("modpacks.json") and the compact reply forms.
std::string serialize_mods_store_pretty(const ModsStore& store);
std::string serialize_mods_store(const ModsStore& store);
std::string serialize_modpack(const Modpack& modpack);
std::string serialize_mod_entry(const ModEntry& entry);
std::string serialize_mod_install_result(const ModInstallResult& result);

json::Result<ModBlacklist> parse_mod_blacklist_json(std::string_view text);
// The fetch_mod_blacklist reply: "null" when there is none.
std::string mod_blacklist_to_json(const std::optional<ModBlacklist>& blacklist);

}  // namespace qv

namespace qv::json {
template <>
struct Enum<ModpackBase> {
    static const std::vector<std::pair<ModpackBase, std::string_view>>& names();
};
template <>
struct Record<ModEntry> {
    static constexpr std::string_view name = "ModEntry";
    static const std::vector<FieldDef<ModEntry>>& fields();
};
template <>
struct Record<Modpack> {
    static constexpr std::string_view name = "Modpack";
    static const std::vector<FieldDef<Modpack>>& fields();
};
template <>
struct Record<ModsStore> {
    static constexpr std::string_view name = "ModsStore";
    static const std::vector<FieldDef<ModsStore>>& fields();
};
template <>
struct Record<SharedModpackPayload> {
    static constexpr std::string_view name = "SharedModpackPayload";
    static const std::vector<FieldDef<SharedModpackPayload>>& fields();
};
template <>
struct Record<ModInstallResult> {
    static constexpr std::string_view name = "ModInstallResult";
    static const std::vector<FieldDef<ModInstallResult>>& fields();
};
template <>
struct Record<IncompatiblePair> {
    static constexpr std::string_view name = "IncompatiblePair";
    static const std::vector<FieldDef<IncompatiblePair>>& fields();
};
template <>
struct Record<ModBlacklist> {
    static constexpr std::string_view name = "ModBlacklist";
    static const std::vector<FieldDef<ModBlacklist>>& fields();
};

// ModFileSpec reads its object form with one more key than its array form.
template <>
struct Codec<ModFileSpec> {
    static Res<void> read(Source& s, ModFileSpec& out);
    static void write(Writer& w, const ModFileSpec& v);
};
}  // namespace qv::json
