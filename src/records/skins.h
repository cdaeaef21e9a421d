#pragma once
// Records of the skin library, the skin editor, the player search, and the
// profile replies of the game services and the session server, with their
// JSON forms. Service replies are only read; the library is read and written
// (pretty), the command replies are written compact.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

namespace qv {

// One saved skin of an account.
struct SavedSkin {
    std::string id;  // lower-case hex SHA-1 of `url` as first stored
    std::string label;
    std::string url;
    std::string variant;
    std::string head_icon;  // PNG data URL, or empty
    std::optional<std::string> source_uuid;
    std::int64_t added_at = 0;  // Unix seconds

    bool operator==(const SavedSkin&) const = default;
};

// "skin_library.json": saved skins by account id.
struct LibraryStore {
    std::map<std::string, std::vector<SavedSkin>> by_account;

    bool operator==(const LibraryStore&) const = default;
};

// The account's own profile at the game services.
struct OwnedSkin {
    std::string id;
    std::string state;
    std::string url;
    std::string variant;
};

struct OwnedCape {
    std::string id;
    std::string state;
    std::string url;
    std::string alias;

    bool operator==(const OwnedCape&) const = default;
};

struct OwnProfile {
    std::string id;
    std::string name;
    std::vector<OwnedSkin> skins;
    std::vector<OwnedCape> capes;
};

// The same profile reply, read for its skins only.
struct McSkinEntry {
    std::string state;
    std::string url;
};

struct McProfileSkins {
    std::vector<McSkinEntry> skins;
};

// The session server's profile of any player.
struct SessionProperty {
    std::string name;
    std::string value;
};

struct SessionProfile {
    std::vector<SessionProperty> properties;
};

// The same reply as the player search reads it (a type of its own, named so
// in its errors).
struct SessionProfileResp {
    std::vector<SessionProperty> properties;
};

// The decoded "textures" property as the head icons read it: the skin only;
// anything else in the document is skipped unread.
namespace head_textures {
struct SkinTexture {
    std::string url;
};
struct TexturesRoot {
    std::optional<SkinTexture> SKIN;
};
struct TexturesPayload {
    std::optional<TexturesRoot> textures;
};
}  // namespace head_textures

// The decoded "textures" property as the player search reads it: skin with
// its model, and cape.
namespace search_textures {
struct TextureMetadata {
    std::optional<std::string> model;
};
struct TextureEntry {
    std::string url;
    std::optional<TextureMetadata> metadata;
};
struct TexturesRoot {
    std::optional<TextureEntry> SKIN;
    std::optional<TextureEntry> CAPE;
};
struct TexturesPayload {
    std::optional<TexturesRoot> textures;
};
}  // namespace search_textures

// The name lookup's reply.
struct UsernameLookup {
    std::string id;
    std::string name;
};

// The reply of every skin and cape command.
struct SkinEditorState {
    std::string account_id;
    std::string username;
    std::string active_skin_url;
    std::string active_skin_variant;
    std::optional<OwnedCape> active_cape;
    std::vector<OwnedCape> capes;
    std::vector<SavedSkin> saved_skins;
};

// The reply of the player search.
struct PlayerSearchResult {
    std::string uuid;
    std::string username;
    std::optional<std::string> skin_url;
    std::string skin_variant;
    std::optional<std::string> cape_url;

    bool operator==(const PlayerSearchResult&) const = default;
};

// The bodies of the game services' skin and cape changes.
struct SkinChangeBody {
    std::string url;
    std::string variant;
};
struct CapeChangeBody {
    std::string cape_id;
};

// Readers (whole text; only white space may follow the value).
json::Result<LibraryStore> parse_skin_library_json(std::string_view text);
json::Result<OwnProfile> parse_own_profile_json(std::string_view text);
json::Result<McProfileSkins> parse_mc_profile_skins_json(std::string_view text);
json::Result<SessionProfile> parse_session_profile_json(std::string_view bytes);
json::Result<SessionProfileResp> parse_session_profile_resp_json(std::string_view bytes);
json::Result<head_textures::TexturesPayload> parse_textures_payload_json(std::string_view bytes);
json::Result<search_textures::TexturesPayload> parse_textures_payload_with_cape_json(std::string_view bytes);
json::Result<UsernameLookup> parse_username_lookup_json(std::string_view bytes);

// Writers.
std::string serialize_skin_library(const LibraryStore& store);  // pretty, the file
std::string serialize_skin_editor_state(const SkinEditorState& state);
std::string serialize_player_search_result(const PlayerSearchResult& result);
std::string serialize_owned_cape(const OwnedCape& cape);

}  // namespace qv

namespace qv::json {
#define QV_SKIN_RECORD(T, N)                                  \
    template <>                                               \
    struct Record<T> {                                        \
        static constexpr std::string_view name = N;           \
        static const std::vector<FieldDef<T>>& fields();      \
    };
QV_SKIN_RECORD(qv::SavedSkin, "SavedSkin")
QV_SKIN_RECORD(qv::LibraryStore, "LibraryStore")
QV_SKIN_RECORD(qv::OwnedSkin, "OwnedSkin")
QV_SKIN_RECORD(qv::OwnedCape, "OwnedCape")
QV_SKIN_RECORD(qv::OwnProfile, "OwnProfile")
QV_SKIN_RECORD(qv::McSkinEntry, "McSkinEntry")
QV_SKIN_RECORD(qv::McProfileSkins, "McProfileSkins")
QV_SKIN_RECORD(qv::SessionProperty, "SessionProperty")
QV_SKIN_RECORD(qv::SessionProfile, "SessionProfile")
QV_SKIN_RECORD(qv::SessionProfileResp, "SessionProfileResp")
QV_SKIN_RECORD(qv::head_textures::SkinTexture, "SkinTexture")
QV_SKIN_RECORD(qv::head_textures::TexturesRoot, "TexturesRoot")
QV_SKIN_RECORD(qv::head_textures::TexturesPayload, "TexturesPayload")
QV_SKIN_RECORD(qv::search_textures::TextureMetadata, "TextureMetadata")
QV_SKIN_RECORD(qv::search_textures::TextureEntry, "TextureEntry")
QV_SKIN_RECORD(qv::search_textures::TexturesRoot, "TexturesRoot")
QV_SKIN_RECORD(qv::search_textures::TexturesPayload, "TexturesPayload")
QV_SKIN_RECORD(qv::UsernameLookup, "UsernameLookup")
QV_SKIN_RECORD(qv::SkinEditorState, "SkinEditorState")
QV_SKIN_RECORD(qv::PlayerSearchResult, "PlayerSearchResult")
QV_SKIN_RECORD(qv::SkinChangeBody, "SkinChangeBody")
QV_SKIN_RECORD(qv::CapeChangeBody, "CapeChangeBody")
#undef QV_SKIN_RECORD
}  // namespace qv::json
