/*
 * Joins three sources for each default video: the manifest's names, the saved download state and
 * the file on disk, if there is one. The two listings follow the manifest's order and refresh the
 * states before loading them. The source and poster requests instead take one name from the
 * caller, check it, find its file and leave proxies and posters to the playback functions. A
 * remote video that has not arrived is an expected state here, not an error.
 */
#include "media/default_video_commands.h"

#include <system_error>

#include "media/accent.h"
#include "media/default_videos.h"
#include "media/video_playback.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Refuses both kinds of slash on every platform, so a name cannot carry a folder part.
bool bad_name(std::string_view t) { return t.empty() || t.find_first_of("/\\") != std::string_view::npos; }

}  // namespace

std::vector<DefaultVideoEntry> list_default_videos() {
    std::vector<DefaultVideoEntry> out;
    for (const auto& name : load_video_manifest().videos) out.push_back({name, video_label_from_filename(name)});
    return out;
}

std::vector<DefaultVideoPreview> list_default_video_previews(Shell& shell) {
    // Must come before the state is loaded, or the flags below would describe the situation before
    // the refresh.
    refresh_default_video_states();
    VideoManifest manifest = load_video_manifest();
    DownloadStateFile state = load_download_state();
    std::vector<DefaultVideoPreview> out;
    for (const auto& name : manifest.videos) {
        DefaultVideoPreview p{name, video_label_from_filename(name), std::nullopt, false, false};
        auto path = resolve_default_video_path(name);
        if (!path && is_remote_default_video(name)) {
            auto it = state.files.find(name);
            // A remote video with no record yet is shown as downloading, the same as a pending
            // one. Any other status with no file present gives neither downloading nor complete.
            p.downloading = it == state.files.end() || it->second.status == DownloadStatus::Pending ||
                            it->second.status == DownloadStatus::Downloading;
        } else if (path) {
            // Only looks for a poster that already exists, so listing many videos does not wait
            // for posters to be made.
            if (auto poster = cached_poster_path(shell, *path)) p.poster = utf8_lossy(poster->string());
        }
        p.is_complete = path.has_value();
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<DefaultVideoDownloadState> list_default_video_download_states() {
    refresh_default_video_states();
    VideoManifest manifest = load_video_manifest();
    DownloadStateFile state = load_download_state();
    std::vector<DefaultVideoDownloadState> out;
    for (const auto& name : manifest.videos) {
        // For a remote video the record alone decides, even if a file is present. Without a record
        // it is pending, with 0 bytes and an unknown total.
        if (is_remote_default_video(name)) {
            auto it = state.files.find(name);
            if (it != state.files.end())
                out.push_back({name, it->second.status, it->second.bytes_downloaded, it->second.bytes_total, true});
            else
                out.push_back({name, DownloadStatus::Pending, 0, std::nullopt, true});
            continue;
        }
        // A video that is not remote has nothing to fetch, so its size stands for both numbers:
        // 5000 bytes read as 5000 of 5000. If the file or its size cannot be found, both are 0.
        uint64_t length = 0;
        if (auto path = resolve_default_video_path(name)) {
            std::error_code ec;
            auto size = fs::file_size(*path, ec);
            if (!ec) length = size;
        }
        out.push_back({name, DownloadStatus::Complete, length, length, false});
    }
    return out;
}

std::expected<DefaultVideoSource, std::string> resolve_default_video_src(Shell& shell, std::string_view filename,
                                                                         bool prepare_proxy) {
    std::string t(trim(filename));
    if (bad_name(t)) return std::unexpected(std::string("Invalid video filename"));
    if (!is_supported_video_filename(t)) return std::unexpected(std::string("Unsupported video type"));
    auto path = downloaded_default_video_path(t);
    // The downloaded file takes precedence; the packaged one is used only when there is none.
    if (!path) path = packaged_default_video_path(t);
    if (path) {
        PlaybackVideoSource source = resolve_video_source(shell, *path, prepare_proxy);
        // The page can load only what the shell allows, so this happens before the paths are
        // returned. An empty source has nothing to allow.
        if (!source.src.empty()) (void)allow_asset_path(shell, source.src);
        if (source.poster) (void)allow_asset_path(shell, *source.poster);
        return DefaultVideoSource{source.src, true, true, source.proxy_pending, source.poster, source.is_hls};
    }
    // A known remote video without a file gets an empty source with the pending flag set, so the
    // caller can wait. Only a name that is neither on disk nor remote is an error.
    if (is_remote_default_video(t)) return DefaultVideoSource{"", false, false, true, std::nullopt, false};
    return std::unexpected("Video not available: " + t);
}

// Tries the cheapest way first: a cached poster, then making one at once, then
// ensure_video_poster, which gives no path back here. Null therefore means no poster for now, and
// is also the answer when the video itself is absent.
std::expected<std::optional<std::string>, std::string> ensure_default_video_poster(Shell& shell,
                                                                                   std::string_view filename) {
    std::string t(trim(filename));
    if (bad_name(t)) return std::unexpected(std::string("Invalid video filename"));
    auto path = resolve_default_video_path(t);
    if (!path) return std::optional<std::string>{};
    if (auto poster = cached_poster_path(shell, *path)) return std::optional(utf8_lossy(poster->string()));
    if (auto poster = make_video_poster(shell, *path)) return std::optional(utf8_lossy(poster->string()));
    ensure_video_poster(shell, *path, t);
    return std::optional<std::string>{};
}

// Blocks while frames are decoded, at most four of them. A missing file and a video without a
// usable frame both give none.
std::optional<std::string> extract_default_video_accent(std::string_view filename) {
    auto path = resolve_default_video_path(filename);
    if (!path) return std::nullopt;
    return ffprobe_video_frame(*path);
}

}  // namespace qv
