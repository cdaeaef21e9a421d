#pragma once
// Local mods: jars the user brings from disk. Their files live in the
// modpack's local-mods folder ("<app data>/local-mods/<modpack id>"); cut
// jars wait in "<app data>/clipboard-local-mods" until they are pasted.
//
// Names that arrive from outside (command arguments, `local_file` of stored
// entries) are used only as one plain file name inside their folder; any
// other name counts as a file that does not exist.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/mods.h"

namespace qv {

namespace fs = std::filesystem;

// The first free path in `folder` for a file called like the last component
// of `name`: "{stem}.{ext}", then "{stem} ({n}).{ext}" for n = 2, 3, ...
// (stem "mod" and extension "jar" when the name has none).
fs::path unique_local_mod_path(const fs::path& folder, std::string_view name);

// "<app data>/clipboard-local-mods" (not created).
fs::path clipboard_mods_dir();

// True when `name` may be joined to a folder as one file name. A stored name
// that may not is reported on standard output as skipped.
bool is_plain_file_name(std::string_view name);
bool usable_stored_local_file(std::string_view name);

// The entry of a stored file: slug "local:{name}", title from the jar's
// metadata (fallback: the name's stem), enabled, `local_file` the name.
ModEntry local_mod_entry(const fs::path& path, const std::string& name);

std::expected<ModEntry, std::string> import_local_mod(std::string_view modpack_id, std::string_view filename,
                                                      std::string_view data_base64);
std::expected<ModEntry, std::string> copy_local_mod_to_modpack(std::string_view source_modpack_id,
                                                               std::string_view target_modpack_id,
                                                               std::string_view local_filename);
std::expected<ModEntry, std::string> stage_local_mod_for_clipboard(std::string_view modpack_id,
                                                                   std::string_view local_filename);
std::expected<ModEntry, std::string> adopt_staged_local_mod(std::string_view target_modpack_id,
                                                            std::string_view staged_filename);
// Copies the named local files into `folder` (an install folder under a game
// directory's "quorvane-mods") where the copy there is missing or its bytes
// differ (a link there is replaced). Never deletes.
std::expected<void, std::string> sync_local_mods(std::string_view modpack_id, const fs::path& folder,
                                                 const std::vector<std::string>& filenames);
// The named files that exist in the modpack's local-mods folder and are not
// Fabric or Quilt mods, in the given order.
std::expected<std::vector<std::string>, std::string> filter_non_fabric_local_mods(
    std::string_view modpack_id, const std::vector<std::string>& filenames);

}  // namespace qv
