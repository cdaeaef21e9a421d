#include "shell/rules/asset_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace qv::shell {

std::expected<OpenedAsset, ScopeRefusal> open_asset_file(const AssetScope& scope, std::string_view url_path) {
    // asset://localhost/<percent-encoded absolute path>; an unencoded path works too.
    auto decoded = percent_decode(url_path.substr(url_path.starts_with('/') ? 1 : 0));
    if (!decoded || decoded->find('\0') != std::string::npos) return std::unexpected(ScopeRefusal::Denied);
    std::string path = *decoded;
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    auto allowed = scope.check(path);
    if (!allowed) return std::unexpected(allowed.error());
    // The canonical path is opened without following a link, and must still be
    // the file that was checked: a swap after the check cannot redirect the read.
    const int fd = ::open(allowed->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ScopeRefusal::Denied);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_dev) != allowed->device ||
        static_cast<unsigned long long>(st.st_ino) != allowed->inode) {
        ::close(fd);
        return std::unexpected(ScopeRefusal::Denied);
    }
    return OpenedAsset{fd, allowed->path};
}

std::expected<VideoInput, std::string> open_video_source(const AssetScope& scope,
                                                         std::span<const EmbeddedFile> embedded,
                                                         std::string_view src) {
    constexpr std::string_view kAsset = "asset://localhost";
    constexpr std::string_view kApp = "app://localhost";
    if (src.starts_with(kAsset) && (src.size() == kAsset.size() || src[kAsset.size()] == '/')) {
        std::string_view path = src.substr(kAsset.size());
        // A query or fragment is no part of the file's name.
        path = path.substr(0, path.find_first_of("?#"));
        auto opened = open_asset_file(scope, path);
        if (!opened) {
            return std::unexpected(std::string(opened.error() == ScopeRefusal::NotFound
                                                   ? "Video file not found"
                                                   : "This video file may not be read"));
        }
        return VideoInput{.fd = opened->fd, .bytes = nullptr};
    }
    std::string_view path = src;
    if (path.starts_with(kApp)) path.remove_prefix(kApp.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (path.starts_with("/videos/")) {
        auto file = resolve_embedded(embedded, path);
        // The lookup's fallbacks (routes answered with the page) are no video.
        if (!file || !(*file)->key.starts_with("/videos/")) return std::unexpected(std::string("Video file not found"));
        auto bytes = brotli_decode({(*file)->data, (*file)->size}, (*file)->decoded_size);
        if (!bytes) return std::unexpected("Video file not readable: " + bytes.error());
        return VideoInput{.fd = -1, .bytes = std::make_shared<const std::string>(std::move(*bytes))};
    }
    return std::unexpected(std::string("This video source cannot be played by the window"));
}

}  // namespace qv::shell
