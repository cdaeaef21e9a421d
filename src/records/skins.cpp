/*
 * Reads service replies and the skin library from JSON, and writes the library and the command
 * replies. The parse and serialize functions only choose the type and the layout; the keys come
 * from the Record<T>::fields() tables, and a member that is itself a record leads on to that
 * record's table. One reply may be read through several types, which differ in what they demand
 * and what they ignore. Every table is a local static, built on first use and then shared by
 * reference.
 */
#include "records/skins.h"

namespace qv {

// An object without by_account gives an empty store, whereas text that is not valid JSON comes
// back as an error in the Result.
json::Result<LibraryStore> parse_skin_library_json(std::string_view text) { return json::from_text<LibraryStore>(text); }
json::Result<OwnProfile> parse_own_profile_json(std::string_view text) { return json::from_text<OwnProfile>(text); }
// Takes the same reply as parse_own_profile_json but needs less of it: state and url for a skin,
// and no id or name of the account.
json::Result<McProfileSkins> parse_mc_profile_skins_json(std::string_view text) {
    return json::from_text<McProfileSkins>(text);
}
json::Result<SessionProfile> parse_session_profile_json(std::string_view bytes) {
    return json::from_text<SessionProfile>(bytes);
}
json::Result<SessionProfileResp> parse_session_profile_resp_json(std::string_view bytes) {
    return json::from_text<SessionProfileResp>(bytes);
}
// Works on the decoded document. No decoding happens here, so a raw SessionProperty::value must be
// decoded by the caller first.
json::Result<head_textures::TexturesPayload> parse_textures_payload_json(std::string_view bytes) {
    return json::from_text<head_textures::TexturesPayload>(bytes);
}
// The two TexturesPayload types share a name but not a layout; the namespace in the template
// argument decides whether cape and model are kept.
json::Result<search_textures::TexturesPayload> parse_textures_payload_with_cape_json(std::string_view bytes) {
    return json::from_text<search_textures::TexturesPayload>(bytes);
}
json::Result<UsernameLookup> parse_username_lookup_json(std::string_view bytes) {
    return json::from_text<UsernameLookup>(bytes);
}

std::string serialize_skin_library(const LibraryStore& store) { return json::to_pretty(store); }
std::string serialize_skin_editor_state(const SkinEditorState& state) { return json::to_compact(state); }
std::string serialize_player_search_result(const PlayerSearchResult& result) { return json::to_compact(result); }
std::string serialize_owned_cape(const OwnedCape& cape) { return json::to_compact(cape); }

}  // namespace qv

namespace qv::json {

using WN = WriteNone;

// Serves the library file and, through SkinEditorState, the command reply, so a key renamed here
// changes both. An absent source_uuid is written as null. The other six keys have no fallback:
// head_icon may be empty, but it must be there.
const std::vector<FieldDef<SavedSkin>>& Record<SavedSkin>::fields() {
    using S = SavedSkin;
    static const std::vector<FieldDef<S>> f{
        field("id", &S::id),
        field("label", &S::label),
        field("url", &S::url),
        field("variant", &S::variant),
        field("head_icon", &S::head_icon),
        optional("source_uuid", &S::source_uuid, WN::AsNull),
        field("added_at", &S::added_at),
    };
    return f;
}

// A store read from {} equals one read from {"by_account":{}}.
const std::vector<FieldDef<LibraryStore>>& Record<LibraryStore>::fields() {
    using S = LibraryStore;
    static const std::vector<FieldDef<S>> f{
        defaulted("by_account", &S::by_account, {}),
    };
    return f;
}

// There are no fallbacks, so one skin without a variant makes the whole OwnProfile fail to read,
// where McSkinEntry would accept it.
const std::vector<FieldDef<OwnedSkin>>& Record<OwnedSkin>::fields() {
    using S = OwnedSkin;
    static const std::vector<FieldDef<S>> f{
        field("id", &S::id),
        field("state", &S::state),
        field("url", &S::url),
        field("variant", &S::variant),
    };
    return f;
}

// Only alias may be missing, and it then reads as an empty string. That string is written out
// again, so the cape gains "alias":"" on the way through.
const std::vector<FieldDef<OwnedCape>>& Record<OwnedCape>::fields() {
    using S = OwnedCape;
    static const std::vector<FieldDef<S>> f{
        field("id", &S::id),
        field("state", &S::state),
        field("url", &S::url),
        defaulted("alias", &S::alias, std::string()),
    };
    return f;
}

// Missing lists become empty ones, but id and name are required, and entries that are present must
// satisfy their own tables.
const std::vector<FieldDef<OwnProfile>>& Record<OwnProfile>::fields() {
    using S = OwnProfile;
    static const std::vector<FieldDef<S>> f{
        field("id", &S::id),
        field("name", &S::name),
        defaulted("skins", &S::skins, {}),
        defaulted("capes", &S::capes, {}),
    };
    return f;
}

const std::vector<FieldDef<McSkinEntry>>& Record<McSkinEntry>::fields() {
    using S = McSkinEntry;
    static const std::vector<FieldDef<S>> f{field("state", &S::state), field("url", &S::url)};
    return f;
}

// Unlike in OwnProfile, skins has no fallback here: {"id":"a","name":"b"} reads as an OwnProfile
// without skins but is an error for this type.
const std::vector<FieldDef<McProfileSkins>>& Record<McProfileSkins>::fields() {
    using S = McProfileSkins;
    static const std::vector<FieldDef<S>> f{field("skins", &S::skins)};
    return f;
}

// Both keys are needed. The value stays the text it came as; decoding it is a later step.
const std::vector<FieldDef<SessionProperty>>& Record<SessionProperty>::fields() {
    using S = SessionProperty;
    static const std::vector<FieldDef<S>> f{field("name", &S::name), field("value", &S::value)};
    return f;
}

const std::vector<FieldDef<SessionProfile>>& Record<SessionProfile>::fields() {
    using S = SessionProfile;
    static const std::vector<FieldDef<S>> f{field("properties", &S::properties)};
    return f;
}

// Lists the same single key as SessionProfile, so a change in the form of the reply has to be made
// in both tables.
const std::vector<FieldDef<SessionProfileResp>>& Record<SessionProfileResp>::fields() {
    using S = SessionProfileResp;
    static const std::vector<FieldDef<S>> f{field("properties", &S::properties)};
    return f;
}

// Once a SKIN object is present its url is required; a player without a skin shows as none one
// level up.
const std::vector<FieldDef<head_textures::SkinTexture>>& Record<head_textures::SkinTexture>::fields() {
    using S = head_textures::SkinTexture;
    static const std::vector<FieldDef<S>> f{field("url", &S::url)};
    return f;
}

const std::vector<FieldDef<head_textures::TexturesRoot>>& Record<head_textures::TexturesRoot>::fields() {
    using S = head_textures::TexturesRoot;
    static const std::vector<FieldDef<S>> f{optional("SKIN", &S::SKIN, WN::AsNull)};
    return f;
}

// Two levels can be none, textures itself and SKIN within it, so check both before reaching for
// the url.
const std::vector<FieldDef<head_textures::TexturesPayload>>& Record<head_textures::TexturesPayload>::fields() {
    using S = head_textures::TexturesPayload;
    static const std::vector<FieldDef<S>> f{optional("textures", &S::textures, WN::AsNull)};
    return f;
}

// Since metadata is optional too, {"url":"u","metadata":{}} gives a metadata that is present but
// has no model.
const std::vector<FieldDef<search_textures::TextureMetadata>>& Record<search_textures::TextureMetadata>::fields() {
    using S = search_textures::TextureMetadata;
    static const std::vector<FieldDef<S>> f{optional("model", &S::model, WN::AsNull)};
    return f;
}

const std::vector<FieldDef<search_textures::TextureEntry>>& Record<search_textures::TextureEntry>::fields() {
    using S = search_textures::TextureEntry;
    static const std::vector<FieldDef<S>> f{
        field("url", &S::url),
        optional("metadata", &S::metadata, WN::AsNull),
    };
    return f;
}

// SKIN and CAPE are independent: either, both or neither may be present, and both use the
// TextureEntry table.
const std::vector<FieldDef<search_textures::TexturesRoot>>& Record<search_textures::TexturesRoot>::fields() {
    using S = search_textures::TexturesRoot;
    static const std::vector<FieldDef<S>> f{
        optional("SKIN", &S::SKIN, WN::AsNull),
        optional("CAPE", &S::CAPE, WN::AsNull),
    };
    return f;
}

const std::vector<FieldDef<search_textures::TexturesPayload>>& Record<search_textures::TexturesPayload>::fields() {
    using S = search_textures::TexturesPayload;
    static const std::vector<FieldDef<S>> f{optional("textures", &S::textures, WN::AsNull)};
    return f;
}

const std::vector<FieldDef<UsernameLookup>>& Record<UsernameLookup>::fields() {
    using S = UsernameLookup;
    static const std::vector<FieldDef<S>> f{field("id", &S::id), field("name", &S::name)};
    return f;
}

// The active cape is a full copy beside the list, not an index into it, and is written as null
// when there is none. Capes and saved skins take their form from their own tables.
const std::vector<FieldDef<SkinEditorState>>& Record<SkinEditorState>::fields() {
    using S = SkinEditorState;
    static const std::vector<FieldDef<S>> f{
        field("account_id", &S::account_id),
        field("username", &S::username),
        field("active_skin_url", &S::active_skin_url),
        field("active_skin_variant", &S::active_skin_variant),
        optional("active_cape", &S::active_cape, WN::AsNull),
        field("capes", &S::capes),
        field("saved_skins", &S::saved_skins),
    };
    return f;
}

// Absent urls are written as null, so the reply keeps all five keys. The variant is a plain string
// and is written even when skin_url is null.
const std::vector<FieldDef<PlayerSearchResult>>& Record<PlayerSearchResult>::fields() {
    using S = PlayerSearchResult;
    static const std::vector<FieldDef<S>> f{
        field("uuid", &S::uuid),
        field("username", &S::username),
        optional("skin_url", &S::skin_url, WN::AsNull),
        field("skin_variant", &S::skin_variant),
        optional("cape_url", &S::cape_url, WN::AsNull),
    };
    return f;
}

const std::vector<FieldDef<SkinChangeBody>>& Record<SkinChangeBody>::fields() {
    using S = SkinChangeBody;
    static const std::vector<FieldDef<S>> f{
        field("url", &S::url),
        field("variant", &S::variant),
    };
    return f;
}

// The JSON key is capeId while the member is cape_id; this entry alone ties the two spellings
// together.
const std::vector<FieldDef<CapeChangeBody>>& Record<CapeChangeBody>::fields() {
    using S = CapeChangeBody;
    static const std::vector<FieldDef<S>> f{
        field("capeId", &S::cape_id),
    };
    return f;
}

}  // namespace qv::json
