/*
 * Deletes the folders a launch fills, so that the next launch has to fetch or unpack them again.
 * The full clearing stops the game, settles on a version, then deletes one folder after another
 * and collects what went into one result. The first deletion that fails ends the run with its
 * error: folders already deleted stay deleted, their list is lost and no event goes out. The
 * natives clearing handles a single version's folder, and the modpack clearing is the full one
 * under another result type.
 */
#include "launcher/launch_caches.h"

#include "platform/text_format.h"

#include "launcher/game_process.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "platform/unicode.h"
#include "platform/utf8.h"
#include "records/json.h"
#include "settings/instances.h"
#include "settings/settings_store.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// A version text that names exactly one folder inside "versions"/"natives".
bool is_plain_folder_name(std::string_view v) {
    // Joined to a parent folder, "../mods" would climb out of it, "/tmp" would replace it, and an
    // empty text or "." would mean the parent itself. A NUL would cut the path short at the system
    // call.
    return !v.empty() && v != "." && v != ".." && v.find_first_of("/\\:") == std::string_view::npos &&
           v.find('\0') == std::string_view::npos;
}

}  // namespace

std::string cache_clear_result_to_json(const CacheClearResult& result) { return json::to_compact(result); }

std::expected<CacheClearResult, std::string> clear_launch_caches(Shell& shell,
                                                                 const std::optional<std::string>& version_id) {
    (void)kill_minecraft(shell);
    const Settings settings = load_settings();
    std::string version;
    // A blank id counts as none given, so "  " falls through to the selected version.
    if (version_id && !trim(*version_id).empty()) version = *version_id;
    else if (settings.selected_version && !trim(*settings.selected_version).empty()) version = *settings.selected_version;
    else return std::unexpected(std::string("No Minecraft version selected."));

    const fs::path app = paths::app_data_dir();
    const fs::path game = active_game_dir();
    CacheClearResult result;
    auto& cleared = result.cleared;

    // The folder is put back empty after its deletion; failing to create it does not fail the run.
    if (auto r = delete_cache_path(game / "quorvane-mods", "Mod installation cache (quorvane-mods)", cleared); !r)
        return std::unexpected(r.error());
    (void)create_dirs(game / "quorvane-mods");
    if (auto r = delete_cache_path(kevoui_cache_dir(), "KevoUI version cache", cleared); !r)
        return std::unexpected(r.error());
    if (auto r = delete_cache_path(app / "mods", "Legacy mods folder", cleared); !r) return std::unexpected(r.error());
    if (auto r = delete_cache_path(app / "clipboard-local-mods", "Clipboard mod staging", cleared); !r)
        return std::unexpected(r.error());
    if (auto r = delete_cache_path(game / ".fabric", "Fabric game cache", cleared); !r)
        return std::unexpected(r.error());

    std::error_code ec;
    fs::directory_iterator it(app / "natives", ec);
    if (!ec) {
        // The paths are gathered first and deleted afterwards, because deleting entries during the
        // walk would change the folder under the iterator. Natives of all versions go, not just
        // the chosen one, while links and loose files stay.
        std::vector<fs::path> folders;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code tec;
            if (it->symlink_status(tec).type() == fs::file_type::directory && !tec) folders.push_back(it->path());
        }
        for (const auto& f : folders)
            if (auto r = delete_cache_path(f, qv::format("Natives cache ({})", path_text(f.filename())), cleared); !r)
                return std::unexpected(r.error());
    }
    // A version that is no plain folder name skips this one deletion; the shared folders below are
    // still cleared.
    if (is_plain_folder_name(version))
        if (auto r = delete_cache_path(app / "versions" / version, qv::format("Version cache ({})", version), cleared);
            !r)
            return std::unexpected(r.error());
    if (auto r = delete_cache_path(app / "libraries", "Downloaded libraries (Minecraft + Fabric)", cleared); !r)
        return std::unexpected(r.error());
    if (auto r = delete_cache_path(app / "assets", "Downloaded assets", cleared); !r) return std::unexpected(r.error());
    if (auto r = delete_cache_path(app / "runtime", "Java runtime cache", cleared); !r)
        return std::unexpected(r.error());

    shell.emit("launch-caches:cleared", "null");
    return result;
}

std::expected<void, std::string> clear_natives_cache(Shell& shell, const std::string& version_id) {
    std::string version(trim(version_id));
    // A blank id is refused before the game is stopped.
    if (version.empty()) return std::unexpected(std::string("No Minecraft version selected."));
    (void)kill_minecraft(shell);
    const fs::path folder = paths::app_data_dir() / "natives" / version;
    // Up to here the folder is only a path used for the message; the name check comes before the
    // deletion.
    if (!is_plain_folder_name(version) || !path_exists(folder))
        return std::unexpected(
            qv::format("No natives cache found for version '{}' at {}", version, path_text(folder)));
    return remove_dir_with_retries(folder, kCacheDeleteAttempts);
}

std::expected<void, std::string> clear_modpack_cache(Shell& shell, const Modpack&, std::string_view mc_version) {
    // A blank mc_version falls back to the selected version.
    auto r = clear_launch_caches(shell, std::string(mc_version));
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace qv
