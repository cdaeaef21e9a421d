/*
 * Reads and writes modpacks, the mod blacklist and the installer's records as JSON. Most types
 * only supply a field table, and the json templates do the work, going from a ModsStore to its
 * modpacks and on to their mods. Two cases need more than a table: a shared modpack's pins replace
 * the read step of one field, and ModFileSpec has its own Codec, since its object and array forms
 * differ in length. The tables are local statics, built on first use.
 */
#include "records/mods.h"

namespace qv {

json::Result<ModsStore> parse_mods_store_json(std::string_view text) { return json::from_text<ModsStore>(text); }
// The stored file and the reply share one field table and differ only in layout, so a change to
// the table reaches both.
std::string serialize_mods_store_pretty(const ModsStore& store) { return json::to_pretty(store); }
std::string serialize_mods_store(const ModsStore& store) { return json::to_compact(store); }
std::string serialize_modpack(const Modpack& modpack) { return json::to_compact(modpack); }
std::string serialize_mod_entry(const ModEntry& entry) { return json::to_compact(entry); }
std::string serialize_mod_install_result(const ModInstallResult& result) { return json::to_compact(result); }

json::Result<ModBlacklist> parse_mod_blacklist_json(std::string_view text) {
    return json::from_text<ModBlacklist>(text);
}

// The result is JSON text in either case: none gives the four letters null, not an empty string.
std::string mod_blacklist_to_json(const std::optional<ModBlacklist>& blacklist) {
    return blacklist ? json::to_compact(*blacklist) : std::string("null");
}

}  // namespace qv

namespace qv::json {

namespace {

using OptText = std::optional<std::string>;

// A shared modpack's pins: an object as usual, and any array (whatever it
// holds) as the empty map.
FieldDef<SharedModpackPayload> shared_overrides_field() {
    using M = std::map<std::string, std::string>;
    // Starting from a defaulted field keeps the key's name, its empty default and the way it is
    // written; only the read step is replaced below. So a missing key gives the empty map, [] and
    // ["a", 1] do too, {"x": "1"} gives one pin, and null or a number is an error.
    FieldDef<SharedModpackPayload> f = defaulted("dependency_overrides", &SharedModpackPayload::dependency_overrides, M{});
    f.read = [](Source& s, SharedModpackPayload& r) -> Res<void> {
        // The kind is looked at before anything is consumed, because skip() and the map's reader
        // each need to start at the value.
        auto k = s.peek();
        if (!k) return std::unexpected(std::move(k.error()));
        if (*k == Source::Kind::Array) {
            // Clearing makes the outcome independent of what the record held before. skip() then
            // moves past the whole array, so reading can go on at the next key, and its own error
            // is passed on.
            r.dependency_overrides.clear();
            return s.skip();
        }
        if (*k != Source::Kind::Object) return std::unexpected(s.invalid_type_here("a map or empty array"));
        return Codec<M>::read(s, r.dependency_overrides);
    };
    return f;
}

// `sha512` is appended last, so the first three rows are the same in both lists and the array
// positions do not shift.
std::vector<FieldDef<ModFileSpec>> mod_file_spec_fields(bool with_sha512) {
    std::vector<FieldDef<ModFileSpec>> f{
        field("filename", &ModFileSpec::filename),
        field("url", &ModFileSpec::url),
        defaulted("sha1", &ModFileSpec::sha1, OptText{}),
    };
    if (with_sha512) f.push_back(defaulted("sha512", &ModFileSpec::sha512, OptText{}));
    return f;
}

}  // namespace

// These names are stored with each modpack, so changing one would affect saved files too.
const std::vector<std::pair<ModpackBase, std::string_view>>& Enum<ModpackBase>::names() {
    static const std::vector<std::pair<ModpackBase, std::string_view>> n{
        {ModpackBase::Sodium, "sodium"},
        {ModpackBase::Vulcan, "vulcan"},
        {ModpackBase::Custom, "custom"},
    };
    return n;
}

const std::vector<FieldDef<ModEntry>>& Record<ModEntry>::fields() {
    using S = ModEntry;
    // An entry without `enabled` counts as switched on, and the array ["slug", "Title"] is enough
    // for a full entry.
    static const std::vector<FieldDef<S>> f{
        field("slug", &S::slug),
        field("title", &S::title),
        defaulted("icon_url", &S::icon_url, OptText{}),
        defaulted("enabled", &S::enabled, true),
        defaulted("local_file", &S::local_file, OptText{}),
        defaulted("version_id", &S::version_id, OptText{}),
    };
    return f;
}

const std::vector<FieldDef<Modpack>>& Record<Modpack>::fields() {
    using S = Modpack;
    // Only id, name and base are required; a modpack with just these has the performance option
    // off, no mods and no pins.
    static const std::vector<FieldDef<S>> f{
        field("id", &S::id),
        field("name", &S::name),
        field("base", &S::base),
        defaulted("performance_enabled", &S::performance_enabled, false),
        defaulted("mods", &S::mods, std::vector<ModEntry>{}),
        defaulted("dependency_overrides", &S::dependency_overrides, std::map<std::string, std::string>{}),
    };
    return f;
}

const std::vector<FieldDef<ModsStore>>& Record<ModsStore>::fields() {
    using S = ModsStore;
    // Both keys are required, so "{}" fails to parse instead of passing for an empty store.
    static const std::vector<FieldDef<S>> f{
        field("modpacks", &S::modpacks),
        field("active_modpack_id", &S::active_modpack_id),
    };
    return f;
}

const std::vector<FieldDef<SharedModpackPayload>>& Record<SharedModpackPayload>::fields() {
    using S = SharedModpackPayload;
    // Stricter than Modpack: `performance_enabled` and `mods` must be given here. Only the pins
    // may be missing, and they come last, so an array may stop after three values.
    static const std::vector<FieldDef<S>> f{
        field("base", &S::base),
        field("performance_enabled", &S::performance_enabled),
        field("mods", &S::mods),
        shared_overrides_field(),
    };
    return f;
}

const std::vector<FieldDef<ModInstallResult>>& Record<ModInstallResult>::fields() {
    using S = ModInstallResult;
    // The four lists are written even when empty; only `errors` drops its key.
    static const std::vector<FieldDef<S>> f{
        field("installed", &S::installed),
        field("cached", &S::cached),
        field("removed", &S::removed),
        field("failed", &S::failed),
        optional("errors", &S::errors, WriteNone::Omit),
    };
    return f;
}

const std::vector<FieldDef<IncompatiblePair>>& Record<IncompatiblePair>::fields() {
    using S = IncompatiblePair;
    // `target_version` is the one value a pair may lack, and as the last row it may also be left
    // off an array.
    static const std::vector<FieldDef<S>> f{
        field("mod_a", &S::mod_a),
        field("version_a", &S::version_a),
        field("mod_b", &S::mod_b),
        field("version_b", &S::version_b),
        field("action", &S::action),
        defaulted("target_version", &S::target_version, OptText{}),
    };
    return f;
}

const std::vector<FieldDef<ModBlacklist>>& Record<ModBlacklist>::fields() {
    using S = ModBlacklist;
    // A blacklist that names only its game version is valid and lists no pairs.
    static const std::vector<FieldDef<S>> f{
        field("minecraft_version", &S::minecraft_version),
        defaulted("incompatible_pairs", &S::incompatible_pairs, std::vector<IncompatiblePair>{}),
    };
    return f;
}

// Picks the field list by the form of the text, then leaves the reading to the shared record
// reader. An object can set `sha512`, while an array is matched against three fields, so its
// result has no value from the text for that hash. The type's name is passed by hand, as this type
// has a Codec in place of a Record with a `name`.
Res<void> Codec<ModFileSpec>::read(Source& s, ModFileSpec& out) {
    static const auto object_fields = mod_file_spec_fields(true);
    static const auto array_fields = mod_file_spec_fields(false);
    auto k = s.peek();
    if (!k) return std::unexpected(std::move(k.error()));
    return detail::read_record(s, out, "ModFileSpec", *k == Source::Kind::Object ? object_fields : array_fields);
}

// Writing uses the longer list whatever form the value was read from, so `sha512` is written as
// well.
void Codec<ModFileSpec>::write(Writer& w, const ModFileSpec& v) {
    static const auto fields = mod_file_spec_fields(true);
    detail::write_record(w, v, fields);
}

}  // namespace qv::json
