#include "settings/data_folders.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/store_file.h"

namespace qv {

void rename_if_target_missing(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::exists(from, ec)) return;
    if (path_exists(to)) return;
    if (::rename(from.c_str(), to.c_str()) == 0) return;
    const int err = errno;
    // One write, so that the line is not interleaved with other threads' output.
    const std::string line = "[app-data] Rename fehlgeschlagen " + from.string() + " \u2192 " + to.string() +
                             ": " + os_error_text(err) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void push_legacy_app_data_renames(RenameList& list, const fs::path& base, bool include_product) {
    if (include_product) list.emplace_back(base / "Quorvane", base / paths::kAppFolder);
    list.emplace_back(base / "com.dornik.quorvane", base / paths::kAppFolder);
}

void migrate_legacy_app_data_dirs() {
    RenameList list;
    // The roaming folder lives in the data home, the local one in the cache home.
    push_legacy_app_data_renames(list, paths::data_home(), true);
    push_legacy_app_data_renames(list, paths::cache_home(), false);
    for (const auto& [from, to] : list) rename_if_target_missing(from, to);
}

void migrate_legacy_data_folder(const fs::path& game_dir) {
    rename_if_target_missing(game_dir / "quorvane", game_dir / "kevo");
}

}  // namespace qv
