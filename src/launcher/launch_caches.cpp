#include "launcher/launch_caches.h"

#include "platform/text_format.h"
#include <thread>

#include "launcher/game_process.h"
#include "platform/os_error.h"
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

constexpr int kCacheDeleteAttempts = 5;

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

// A version text that names exactly one folder inside "versions"/"natives".
bool is_plain_folder_name(std::string_view v) {
    return !v.empty() && v != "." && v != ".." && v.find_first_of("/\\:") == std::string_view::npos &&
           v.find('\0') == std::string_view::npos;
}

}  // namespace

std::string cache_clear_result_to_json(const CacheClearResult& result) {
    json::Writer w(false);
    w.begin_object();
    w.key("cleared");
    w.begin_array();
    for (const auto& label : result.cleared) w.string(label);
    w.end_array();
    w.end_object();
    return w.take();
}

fs::path kevoui_cache_dir() { return paths::app_data_dir() / "kevoui-cache"; }

std::expected<void, std::string> remove_dir_with_retries(const fs::path& dir, int attempts) {
    std::error_code last;
    for (int k = 1; k <= attempts; ++k) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (!ec) return {};
        if (!path_exists(dir)) return {};
        last = ec;
        if (k < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(250 * k));
    }
    return std::unexpected(qv::format("Could not delete cache folder ({}): {}", path_text(dir), os_error_text(last)));
}

std::expected<void, std::string> delete_cache_path(const fs::path& path, const std::string& label,
                                                   std::vector<std::string>& cleared) {
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    if (ec || st.type() == fs::file_type::not_found) return {};
    if (st.type() == fs::file_type::directory) {
        if (auto r = remove_dir_with_retries(path, kCacheDeleteAttempts); !r) return r;
    } else if (!fs::remove(path, ec) || ec) {
        return std::unexpected(qv::format("Could not delete {}: {}", path_text(path), os_error_text(ec)));
    }
    cleared.push_back(label);
    return {};
}

std::expected<CacheClearResult, std::string> clear_launch_caches(Shell& shell,
                                                                 const std::optional<std::string>& version_id) {
    (void)kill_minecraft(shell);
    const Settings settings = load_settings();
    std::string version;
    if (version_id && !trim(*version_id).empty()) version = *version_id;
    else if (settings.selected_version && !trim(*settings.selected_version).empty()) version = *settings.selected_version;
    else return std::unexpected(std::string("No Minecraft version selected."));

    const fs::path app = paths::app_data_dir();
    const fs::path game = active_game_dir();
    CacheClearResult result;
    auto& cleared = result.cleared;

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
    if (version.empty()) return std::unexpected(std::string("No Minecraft version selected."));
    (void)kill_minecraft(shell);
    const fs::path folder = paths::app_data_dir() / "natives" / version;
    if (!is_plain_folder_name(version) || !path_exists(folder))
        return std::unexpected(
            qv::format("No natives cache found for version '{}' at {}", version, path_text(folder)));
    return remove_dir_with_retries(folder, kCacheDeleteAttempts);
}

}  // namespace qv
