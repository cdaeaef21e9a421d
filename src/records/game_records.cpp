/*
 * Binds the JSON keys of the game's documents and the launcher's reports to struct members, and
 * turns document text into those structs. Each parse function at the end names the outermost type
 * to json::from_text; nested records are reached through the types of the members listed in the
 * tables. The order of the rows matters as well as their names, because the array form of a record
 * is read by position. FabricLibrary has a hand-written codec instead of a table, since its object
 * and array forms carry different fields.
 */
#include "records/game_records.h"

namespace qv::json {

using W = WriteNone;

// The table is a function-local static: built on the first call, with initialization the language
// makes thread-safe, then shared through the returned reference for the rest of the run. The other
// tables work the same way.
const std::vector<FieldDef<ManifestEntry>>& Record<ManifestEntry>::fields() {
    static const std::vector<FieldDef<ManifestEntry>> f{
        field("id", &ManifestEntry::id), field("url", &ManifestEntry::url),
        field("sha1", &ManifestEntry::sha1)};
    return f;
}

// A key without a row here is skipped when read, so a new struct member stays at its initial value
// until it gets a row.
const std::vector<FieldDef<VersionManifest>>& Record<VersionManifest>::fields() {
    static const std::vector<FieldDef<VersionManifest>> f{field("versions", &VersionManifest::versions)};
    return f;
}

// Here sha1 comes before url, while ManifestEntry has url first. Both members are strings, so
// swapping the rows would still compile and would only show up as exchanged values in the array
// form.
const std::vector<FieldDef<FileDownload>>& Record<FileDownload>::fields() {
    static const std::vector<FieldDef<FileDownload>> f{field("sha1", &FileDownload::sha1),
                                                       field("url", &FileDownload::url)};
    return f;
}

const std::vector<FieldDef<VersionDownloads>>& Record<VersionDownloads>::fields() {
    static const std::vector<FieldDef<VersionDownloads>> f{field("client", &VersionDownloads::client)};
    return f;
}

const std::vector<FieldDef<AssetIndexRef>>& Record<AssetIndexRef>::fields() {
    static const std::vector<FieldDef<AssetIndexRef>> f{
        field("id", &AssetIndexRef::id), field("sha1", &AssetIndexRef::sha1),
        field("url", &AssetIndexRef::url)};
    return f;
}

const std::vector<FieldDef<Arguments>>& Record<Arguments>::fields() {
    static const std::vector<FieldDef<Arguments>> f{field("game", &Arguments::game),
                                                    field("jvm", &Arguments::jvm)};
    return f;
}

// W::AsNull concerns writing only: an empty component is written as null, not left out.
const std::vector<FieldDef<JavaVersionRef>>& Record<JavaVersionRef>::fields() {
    static const std::vector<FieldDef<JavaVersionRef>> f{
        optional("component", &JavaVersionRef::component, W::AsNull),
        field("majorVersion", &JavaVersionRef::majorVersion)};
    return f;
}

const std::vector<FieldDef<LibraryArtifact>>& Record<LibraryArtifact>::fields() {
    static const std::vector<FieldDef<LibraryArtifact>> f{
        field("path", &LibraryArtifact::path), field("sha1", &LibraryArtifact::sha1),
        field("url", &LibraryArtifact::url)};
    return f;
}

// Either part may be absent on its own. A missing "classifiers" gives an empty optional, which
// stays distinct from a present but empty map.
const std::vector<FieldDef<LibraryDownloads>>& Record<LibraryDownloads>::fields() {
    static const std::vector<FieldDef<LibraryDownloads>> f{
        optional("artifact", &LibraryDownloads::artifact, W::AsNull),
        optional("classifiers", &LibraryDownloads::classifiers, W::AsNull)};
    return f;
}

// An "os" object without a name gives an OsRule whose name is none, which differs from a Rule that
// has no os at all.
const std::vector<FieldDef<OsRule>>& Record<OsRule>::fields() {
    static const std::vector<FieldDef<OsRule>> f{optional("name", &OsRule::name, W::AsNull)};
    return f;
}

const std::vector<FieldDef<Rule>>& Record<Rule>::fields() {
    static const std::vector<FieldDef<Rule>> f{field("action", &Rule::action),
                                               optional("os", &Rule::os, W::AsNull)};
    return f;
}

// For {"name":"g:a:1","downloads":null} the result has a LibraryDownloads with neither artifact
// nor classifiers, so code using a Library needs no separate test for missing downloads. Rules and
// natives do keep the difference between absent and empty.
const std::vector<FieldDef<Library>>& Record<Library>::fields() {
    static const std::vector<FieldDef<Library>> f{
        field("name", &Library::name),
        // Some version files write a library without downloads as null.
        defaulted_or_null("downloads", &Library::downloads, LibraryDownloads{}),
        optional("rules", &Library::rules, W::AsNull),
        optional("natives", &Library::natives, W::AsNull)};
    return f;
}

// Ten positions in all, and the shortest array form has eight values: minecraftArguments and
// arguments must hold their places, as null when absent. A new row put before these would shift
// every later position.
const std::vector<FieldDef<VersionDetails>>& Record<VersionDetails>::fields() {
    // The array form may end after "arguments": the last two positions are
    // defaulted to none (and still take null like any optional field).
    static const std::vector<FieldDef<VersionDetails>> f{
        field("id", &VersionDetails::id),
        field("type", &VersionDetails::type),
        field("downloads", &VersionDetails::downloads),
        field("libraries", &VersionDetails::libraries),
        field("assetIndex", &VersionDetails::assetIndex),
        field("mainClass", &VersionDetails::mainClass),
        optional("minecraftArguments", &VersionDetails::minecraftArguments, W::AsNull),
        optional("arguments", &VersionDetails::arguments, W::AsNull),
        defaulted("javaVersion", &VersionDetails::javaVersion, std::optional<JavaVersionRef>{}),
        defaulted("inheritsFrom", &VersionDetails::inheritsFrom, std::optional<std::string>{})};
    return f;
}

// An array holding just the hash is accepted. The size is then none rather than 0, so an unknown
// size cannot be mistaken for an empty object.
const std::vector<FieldDef<AssetObject>>& Record<AssetObject>::fields() {
    static const std::vector<FieldDef<AssetObject>> f{
        field("hash", &AssetObject::hash), defaulted("size", &AssetObject::size, std::optional<uint64_t>{})};
    return f;
}

const std::vector<FieldDef<AssetIndexData>>& Record<AssetIndexData>::fields() {
    static const std::vector<FieldDef<AssetIndexData>> f{field("objects", &AssetIndexData::objects)};
    return f;
}

const std::vector<FieldDef<LoaderInfo>>& Record<LoaderInfo>::fields() {
    static const std::vector<FieldDef<LoaderInfo>> f{field("version", &LoaderInfo::version),
                                                     field("stable", &LoaderInfo::stable)};
    return f;
}

const std::vector<FieldDef<LoaderListEntry>>& Record<LoaderListEntry>::fields() {
    static const std::vector<FieldDef<LoaderListEntry>> f{field("loader", &LoaderListEntry::loader)};
    return f;
}

// Without "libraries" the profile gets an empty list. The elements are read by
// Codec<FabricLibrary> below.
const std::vector<FieldDef<FabricProfile>>& Record<FabricProfile>::fields() {
    static const std::vector<FieldDef<FabricProfile>> f{
        field("mainClass", &FabricProfile::mainClass),
        defaulted("libraries", &FabricProfile::libraries, std::vector<FabricLibrary>{})};
    return f;
}

const std::vector<FieldDef<LaunchProgress>>& Record<LaunchProgress>::fields() {
    static const std::vector<FieldDef<LaunchProgress>> f{field("message", &LaunchProgress::message),
                                                         field("progress", &LaunchProgress::progress)};
    return f;
}

const std::vector<FieldDef<CacheClearResult>>& Record<CacheClearResult>::fields() {
    static const std::vector<FieldDef<CacheClearResult>> f{field("cleared", &CacheClearResult::cleared)};
    return f;
}

const std::vector<FieldDef<JvmArgsPreview>>& Record<JvmArgsPreview>::fields() {
    static const std::vector<FieldDef<JvmArgsPreview>> f{
        field("version_id", &JvmArgsPreview::version_id), field("required_java", &JvmArgsPreview::required_java),
        field("default_jvm_args", &JvmArgsPreview::default_jvm_args),
        optional("custom_override", &JvmArgsPreview::custom_override, W::AsNull)};
    return f;
}

// The seven optional values are written as null when none, so the page finds all nine keys in
// every report.
const std::vector<FieldDef<JavaRuntimeInfo>>& Record<JavaRuntimeInfo>::fields() {
    static const std::vector<FieldDef<JavaRuntimeInfo>> f{
        optional("detected_path", &JavaRuntimeInfo::detected_path, W::AsNull),
        optional("detected_version", &JavaRuntimeInfo::detected_version, W::AsNull),
        optional("settings_executable", &JavaRuntimeInfo::settings_executable, W::AsNull),
        optional("settings_major_override", &JavaRuntimeInfo::settings_major_override, W::AsNull),
        optional("launch_path", &JavaRuntimeInfo::launch_path, W::AsNull),
        optional("launch_version", &JavaRuntimeInfo::launch_version, W::AsNull),
        optional("launch_source", &JavaRuntimeInfo::launch_source, W::AsNull),
        field("target_major", &JavaRuntimeInfo::target_major),
        field("required_java", &JavaRuntimeInfo::required_java)};
    return f;
}

// The kind of the next value picks the table before anything is read. Anything but an array, even
// a wrong kind such as a number, goes on with the object table, leaving read_record to judge it.
Res<void> Codec<FabricLibrary>::read(Source& s, FabricLibrary& out) {
    static const std::vector<FieldDef<FabricLibrary>> object_fields{
        field("name", &FabricLibrary::name), field("url", &FabricLibrary::url),
        optional("sha1", &FabricLibrary::sha1, W::AsNull)};
    // sha1 must stay out of this table: an optional row still needs its position in an array, so
    // ["g:a:1","u"] would no longer be accepted.
    static const std::vector<FieldDef<FabricLibrary>> array_fields{
        field("name", &FabricLibrary::name), field("url", &FabricLibrary::url)};
    auto k = s.peek();
    if (!k) return std::unexpected(std::move(k.error()));
    return detail::read_record(s, out, "FabricLibrary",
                               *k == Source::Kind::Array ? array_fields : object_fields);
}

// Writes the object form even for a library that was read from an array, as only that form has
// room for sha1.
void Codec<FabricLibrary>::write(Writer& w, const FabricLibrary& v) {
    w.begin_object();
    w.key("name");
    w.string(v.name);
    w.key("url");
    w.string(v.url);
    w.key("sha1");
    // A null here reads back as none through the object table, so a library without a hash
    // survives a round trip.
    if (v.sha1) w.string(*v.sha1);
    else w.null();
    w.end_object();
}

}  // namespace qv::json

namespace qv {

std::expected<VersionManifest, std::string> parse_version_manifest_json(std::string_view text) {
    return json::from_text<VersionManifest>(text);
}
std::expected<VersionDetails, std::string> parse_version_details_json(std::string_view text) {
    return json::from_text<VersionDetails>(text);
}
std::expected<AssetIndexData, std::string> parse_asset_index_json(std::string_view text) {
    return json::from_text<AssetIndexData>(text);
}
// The outer array is the list itself, not the array form of a record; each element is a
// LoaderListEntry wrapping its "loader" object.
std::expected<std::vector<LoaderListEntry>, std::string> parse_loader_list_json(std::string_view text) {
    return json::from_text<std::vector<LoaderListEntry>>(text);
}
std::expected<FabricProfile, std::string> parse_fabric_profile_json(std::string_view text) {
    return json::from_text<FabricProfile>(text);
}

}  // namespace qv
