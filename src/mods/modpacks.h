#pragma once
// Whole modpacks and their mod entries: list, create, clone, delete, import a
// shared one, switch the active one and the performance bundle, pin
// dependency versions, add, remove, enable and pin mods, and the install
// folder. Each change loads "modpacks.json", changes it and saves it under the
// store's lock (mods_store.h); the repair steps call these bodies directly.
//
// Errors are the user's sentences ("Modpack not found", ...) or the store's
// load and save texts, passed on unchanged.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/mods.h"

namespace qv {

using ModsVoid = std::expected<void, std::string>;

inline constexpr size_t kModpackNameMaxChars = 40;

// The performance bundle's seven catalogue mods, in order.
const std::vector<ModEntry>& performance_bundle();
// The modpack's mods, followed by the bundle's rows it lacks (by slug) when
// the bundle is on.
std::vector<ModEntry> mods_with_performance_bundle(const Modpack& modpack);

std::expected<ModsStore, std::string> list_modpacks();
std::expected<Modpack, std::string> create_modpack(std::string_view name);
std::expected<Modpack, std::string> clone_modpack(std::string_view id);
ModsVoid delete_modpack(std::string_view id);
std::expected<Modpack, std::string> import_shared_modpack(std::string_view name, const SharedModpackPayload& shared);
ModsVoid set_active_modpack(std::string_view id);
ModsVoid set_modpack_performance(std::string_view modpack_id, bool enabled);
ModsVoid set_dependency_override(std::string_view modpack_id, std::string_view project_key,
                                 std::string_view version_id);
ModsVoid clear_dependency_override(std::string_view modpack_id, std::string_view project_key);

// "<active game dir>/quorvane-mods/<modpack_folder_name>", created; the
// modpack is taken as given (the store is not read).
std::expected<std::filesystem::path, std::string> get_modpack_folder(const Modpack& modpack,
                                                                     std::string_view mc_version);

ModsVoid add_mod_to_modpack(std::string_view modpack_id, const ModEntry& entry);
// Removes every entry with the slug; a removed local mod's file also leaves
// the local-mods folder and the matching install folders of the active game
// directory (after the store is saved).
ModsVoid remove_mod_from_modpack(std::string_view modpack_id, std::string_view slug);
ModsVoid set_mod_enabled(std::string_view modpack_id, std::string_view slug, bool enabled);
ModsVoid set_mod_version(std::string_view modpack_id, std::string_view slug,
                         const std::optional<std::string>& version_id);

}  // namespace qv
