#pragma once
// The modpack store: "modpacks.json" in the application data folder, the
// user's modpacks and the id of the active one, and the names derived from a
// modpack (its install folder under "quorvane-mods" of the active game
// directory, its local-mods folder in the application data folder).
//
// Every operation loads the whole file, changes it and writes it back whole;
// nothing is kept in memory between operations, so a hand edit counts at the
// next one. Changes go through `update_mods_store`, which holds the file's
// lock from load to save, so that the command thread and the repair steps
// (which run as tasks) never lose each other's changes; the file is replaced
// atomically. A missing file becomes the default store (written at once); a
// file that cannot be read or parsed fails every operation with a text that
// names it (unreadable_store_error) and is never overwritten.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/mods.h"

namespace qv {

namespace fs = std::filesystem;

inline constexpr std::string_view kModpackNotFound = "Modpack not found";
inline constexpr std::string_view kModNotFound = "Mod not found";
inline constexpr std::string_view kInstallFolderRoot = "quorvane-mods";

fs::path mods_store_path();

// The reader's own text while the store's file is there and does not read.
std::optional<std::string> mods_store_reader_error();

// The three built-in modpacks, "default-vulcan" active.
ModsStore default_mods_store();

std::expected<ModsStore, std::string> load_mods_store();
// Writes the pretty form atomically, creating the folder. Does not take the
// lock: changes go through update_mods_store.
std::expected<void, std::string> save_mods_store(const ModsStore& store);

// Loads the store under its lock, lets `change` edit it and saves it when
// `change` succeeds; `change`'s error (nothing saved) or the save's error
// otherwise.
std::expected<void, std::string> update_mods_store(
    const std::function<std::expected<void, std::string>(ModsStore&)>& change);

// The first modpack with exactly this id, or null.
Modpack* find_modpack(ModsStore& store, std::string_view id);

ModEntry new_mod_entry(std::string slug, std::string title);

// Lower-cases (Unicode), keeps ASCII letters and digits, turns each run of
// anything else into one "-", and trims "-" from both ends.
std::string slugify(std::string_view text);

// slugify(name) [+ "-performance"] + "-" + the version with ".", "/" and "\"
// each turned into "-" (so a version id never adds a folder level).
std::string modpack_folder_name(const Modpack& modpack, std::string_view mc_version);

// "<app data>/local-mods/<modpack id>", created on every call. An id that is
// not one plain path component is "Modpack not found".
std::expected<fs::path, std::string> local_mods_dir(std::string_view modpack_id);

// Milliseconds since the Unix epoch, 0 before it: the stamp of new ids.
std::string modpack_id_stamp();

}  // namespace qv
