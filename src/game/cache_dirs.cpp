/*
 * Deletes cache folders and files, waiting between attempts while a folder cannot be removed yet.
 * delete_cache_path picks the way by what the path is and hands folders to the retry loop.
 */
#include "game/cache_dirs.h"

#include "platform/text_format.h"
#include <chrono>
#include <thread>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "platform/utf8.h"

namespace qv {

namespace fs = std::filesystem;

fs::path kevoui_cache_dir() { return paths::app_data_dir() / "kevoui-cache"; }

std::expected<void, std::string> remove_dir_with_retries(const fs::path& dir, int attempts) {
    std::error_code last;
    for (int k = 1; k <= attempts; ++k) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (!ec) return {};
        // An error may be reported though the folder is gone by now, for example when another
        // process removed it meanwhile.
        if (!path_exists(dir)) return {};
        last = ec;
        // With five attempts the waits are 250, 500, 750 and 1000 ms, 2.5 seconds of sleep in all.
        if (k < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(250 * k));
    }
    return std::unexpected(qv::format("Could not delete cache folder ({}): {}", path_text(dir), os_error_text(last)));
}

std::expected<void, std::string> delete_cache_path(const fs::path& path, const std::string& label,
                                                   std::vector<std::string>& cleared) {
    std::error_code ec;
    // Does not follow links: a link to a folder is removed itself and its target stays.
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

}  // namespace qv
