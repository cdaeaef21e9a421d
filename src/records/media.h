#pragma once
// Records of the backgrounds and the default background videos, with their
// JSON forms: the background library's replies, the default-video manifest
// ("manifest-cache.json" and the shipped "videos/manifest.json"), the download
// state file ("download-state.json"), the progress event and the playback
// replies and events. Stored files are written pretty, replies and event
// payloads compact.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

namespace qv {

// One file of the background library.
struct BackgroundEntry {
    std::string path;
    std::string media_type;  // "image" or "video"
    std::string filename;

    bool operator==(const BackgroundEntry&) const = default;
};

// The reply of an import: the stored copy, the name the user picked and the
// accent colour ("#rrggbb") when one could be made.
struct BackgroundMedia {
    std::string path;
    std::string media_type;
    std::string filename;
    std::optional<std::string> accent_color;
};

// The list of default videos.
struct VideoManifest {
    std::vector<std::string> videos;
    std::optional<std::string> remote_base;

    bool operator==(const VideoManifest&) const = default;
};

enum class DownloadStatus { Pending, Downloading, Complete, Failed };

struct FileDownloadState {
    DownloadStatus status = DownloadStatus::Pending;
    std::uint64_t bytes_downloaded = 0;
    std::optional<std::uint64_t> bytes_total;

    bool operator==(const FileDownloadState&) const = default;
};

struct DownloadStateFile {
    std::uint32_t version = 0;
    std::map<std::string, FileDownloadState> files;

    bool operator==(const DownloadStateFile&) const = default;
};

// Payload of "default-videos:progress".
struct DefaultVideoProgress {
    std::string filename;
    DownloadStatus status = DownloadStatus::Pending;
    std::uint64_t bytes_downloaded = 0;
    std::optional<std::uint64_t> bytes_total;
    // Why a failed download failed (the request's or the file's text); only
    // a "failed" report carries it.
    std::optional<std::string> error;
};

struct DefaultVideoEntry {
    std::string filename;
    std::string label;
};

struct DefaultVideoPreview {
    std::string filename;
    std::string label;
    std::optional<std::string> poster;  // written as null when none
    bool is_complete = false;
    bool downloading = false;
};

struct DefaultVideoDownloadState {
    std::string filename;
    DownloadStatus status = DownloadStatus::Pending;
    std::uint64_t bytes_downloaded = 0;
    std::optional<std::uint64_t> bytes_total;
    bool is_remote = false;
};

// What the web view is to play for one default video.
struct DefaultVideoSource {
    std::string src;
    bool is_local = false;
    bool is_complete = false;
    bool proxy_pending = false;
    std::optional<std::string> poster;  // left out when none
    bool is_hls = false;
};

// A playable local video: the file itself or a cached proxy.
struct PlaybackVideoSource {
    std::string src;
    std::optional<std::string> poster;  // written as null when none
    bool is_proxy = false;
    bool proxy_pending = false;
    bool is_hls = false;
};

// Payloads of "video-playback:proxy-ready" and "video-playback:poster-ready".
struct ProxyReady {
    std::string source;
    std::string proxy;
};

// Payload of "video-playback:proxy-failed": the copy of `source` could not
// be made; `error` is what resolving the video now answers.
struct ProxyFailed {
    std::string source;
    std::string error;
};

struct PosterReady {
    std::string source;
    std::string poster;
    std::optional<std::string> filename;
};

struct PlaybackImageSource {
    std::string src;
};

std::string_view download_status_name(DownloadStatus status);

// Readers (whole text; only white space may follow the value).
json::Result<VideoManifest> parse_video_manifest_json(std::string_view text);
json::Result<DownloadStateFile> parse_download_state_file_json(std::string_view text);

// The stored files' pretty forms.
std::string serialize_video_manifest(const VideoManifest& manifest);
std::string serialize_download_state_file(const DownloadStateFile& state);

}  // namespace qv

namespace qv::json {
template <>
struct Enum<qv::DownloadStatus> {
    static const std::vector<std::pair<qv::DownloadStatus, std::string_view>>& names();
};
#define QV_MEDIA_RECORD(T, N)                                 \
    template <>                                               \
    struct Record<T> {                                        \
        static constexpr std::string_view name = N;           \
        static const std::vector<FieldDef<T>>& fields();      \
    };
QV_MEDIA_RECORD(qv::BackgroundEntry, "BackgroundEntry")
QV_MEDIA_RECORD(qv::BackgroundMedia, "BackgroundMedia")
QV_MEDIA_RECORD(qv::VideoManifest, "VideoManifest")
QV_MEDIA_RECORD(qv::FileDownloadState, "FileDownloadState")
QV_MEDIA_RECORD(qv::DownloadStateFile, "DownloadStateFile")
QV_MEDIA_RECORD(qv::DefaultVideoProgress, "DefaultVideoProgress")
QV_MEDIA_RECORD(qv::DefaultVideoEntry, "DefaultVideoEntry")
QV_MEDIA_RECORD(qv::DefaultVideoPreview, "DefaultVideoPreview")
QV_MEDIA_RECORD(qv::DefaultVideoDownloadState, "DefaultVideoDownloadState")
QV_MEDIA_RECORD(qv::DefaultVideoSource, "DefaultVideoSource")
QV_MEDIA_RECORD(qv::PlaybackVideoSource, "PlaybackVideoSource")
QV_MEDIA_RECORD(qv::ProxyReady, "ProxyReady")
QV_MEDIA_RECORD(qv::ProxyFailed, "ProxyFailed")
QV_MEDIA_RECORD(qv::PosterReady, "PosterReady")
QV_MEDIA_RECORD(qv::PlaybackImageSource, "PlaybackImageSource")
#undef QV_MEDIA_RECORD
}  // namespace qv::json
