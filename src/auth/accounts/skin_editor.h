#pragma once
// The skin editor's state and the skin and cape commands of the active
// account. Each command answers with a freshly built SkinEditorState.
//
// Everything here blocks on the network and decodes images: run it on the
// blocking pool. The account's game access token is sent as it is stored
// (the account list and the signaling proof refresh it, nothing here does).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/accounts.h"
#include "records/skins.h"

namespace qv {

inline constexpr std::string_view kNoActiveSkin = "No active skin found";
inline constexpr std::string_view kCannotRemoveWornSkin = "Can't remove the skin you're currently wearing.";

// Reads the account's profile, adds the worn skin (active, else the first) to
// the library under the player's name, and builds the state.
std::expected<SkinEditorState, std::string> load_skin_editor_core(const StoredAccount& account);

std::expected<SkinEditorState, std::string> get_skin_editor_state();

// Lists the skin in the library without wearing it. Label: `source_username`
// when given (even empty), else the account's player name.
std::expected<SkinEditorState, std::string> save_skin_only(std::string_view url, std::string_view variant,
                                                           const std::optional<std::string>& source_username,
                                                           const std::optional<std::string>& source_uuid);

std::expected<SkinEditorState, std::string> rename_saved_skin(std::string_view skin_id, std::string_view new_label);

// Refuses the entry of the skin marked active in the profile.
std::expected<SkinEditorState, std::string> remove_saved_skin(std::string_view skin_id);

// Uploads the PNG (standard Base64 text) as the profile's skin and saves it
// under `label`. The skin worn before is saved first.
std::expected<SkinEditorState, std::string> upload_skin(std::string_view data_base64, std::string_view variant,
                                                        std::string_view label);

// Wears the texture at `url`. The skin worn before is saved first; the new
// one is saved under `source_username` when given, else the player's name.
std::expected<SkinEditorState, std::string> apply_skin(std::string_view url, std::string_view variant,
                                                       const std::optional<std::string>& source_username,
                                                       const std::optional<std::string>& source_uuid);

// Wears the cape with this id, or none.
std::expected<SkinEditorState, std::string> apply_cape(const std::optional<std::string>& cape_id);

}  // namespace qv
