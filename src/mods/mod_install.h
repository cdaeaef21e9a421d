#pragma once
// Mod-file installation: bring a modpack's install folder in line with the
// list of files the front end resolved (prune jars that no longer belong,
// download what is missing or wrong, one file after another), and check a
// folder without changing it.
//
// Install folders must lie inside the "quorvane-mods" folder of a known game
// directory (the listed ones and the active one), checked on the canonical
// path, so a folder argument can never make the installer prune or write
// anywhere else, also not through a symbolic link.
//
// Events: "mods:progress" {message, progress} ("Done" with 1.0 ends every
// installation) and "mods:log" lines "[OK] {file}" / "[ERROR] {file}: {why}".
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/mods.h"

namespace qv {

class Shell;

namespace fs = std::filesystem;

// A name that, ASCII-lower-cased, starts with "kevoui" and ends with ".jar":
// the interface mod's jar.
bool is_kevoui_jar_name(std::string_view name);

// Checks that `folder` lies strictly inside "<game dir>/quorvane-mods" of a
// known game directory, creates it and answers its canonical path. Refused
// folders are neither created nor touched.
std::expected<fs::path, std::string> prepare_install_folder(const fs::path& folder);

void emit_mods_progress(Shell& shell, std::string_view message, float progress);
void emit_mods_log(Shell& shell, const std::string& line);

// Fails only when the folder is refused or cannot be created; every file's
// own failure is listed in `failed`, its reason in `errors`. A file with a known SHA-1 (or, without
// one, SHA-512) counts as installed only when the downloaded bytes have it.
std::expected<ModInstallResult, std::string> install_mod_files(Shell& shell, const fs::path& folder,
                                                               const std::vector<ModFileSpec>& files,
                                                               const std::vector<std::string>& keep,
                                                               bool preserve_kevoui);

// The listed names that are missing or wrong, then the kept names that are
// missing (present: a regular entry with more than zero bytes). Never fails,
// creates nothing.
std::vector<std::string> verify_mod_files(const fs::path& folder, const std::vector<ModFileSpec>& files,
                                          const std::vector<std::string>& keep);

}  // namespace qv
