#include "media/default_videos.h"

#include <cstdlib>
#include <system_error>

#include "platform/path_component.h"
#include "platform/unicode.h"
#include "settings/instances.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

bool non_empty_regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

}  // namespace

fs::path bundled_videos_dir() {
    if (const char* dir = std::getenv("QUORVANE_RESOURCE_DIR"); dir && *dir == '/')
        return fs::path(dir) / "videos";
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path() / "resources" / "videos";
}

std::optional<fs::path> default_video_path(std::string_view filename) {
    std::string_view name = trim(filename);
    if (!check_path_component(name)) return std::nullopt;
    fs::path downloaded = kevo_data_dir() / "default-videos" / std::string(name);
    if (non_empty_regular_file(downloaded)) return downloaded;
    fs::path bundled = bundled_videos_dir();
    if (bundled.empty()) return std::nullopt;
    std::error_code ec;
    std::string wanted = lower_for_compare(name);
    for (fs::directory_iterator it(bundled, ec), end; !ec && it != end; it.increment(ec)) {
        if (lower_for_compare(it->path().filename().string()) == wanted && non_empty_regular_file(it->path()))
            return it->path();
    }
    return std::nullopt;
}

}  // namespace qv
