#pragma once
// Looking any player up by name: the name lookup gives the profile id, the
// session server the profile with its textures. No account, no token.
//
// Blocks on the network: run on the blocking pool.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/skins.h"

namespace qv {

// The first property named exactly "textures"; null when there is none.
const SessionProperty* find_textures_property(const std::vector<SessionProperty>& properties);

// Errors: "Please enter a player name.", "No player named \"{name}\" was
// found.", "Player search failed: {status}", "Could not load profile:
// {status}", the Base64 decoder's text, "Invalid texture data: {reader's
// text}", or the HTTP client's text.
std::expected<PlayerSearchResult, std::string> search_player(std::string_view username);

}  // namespace qv
