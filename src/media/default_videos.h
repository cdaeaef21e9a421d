#pragma once
// The catalogue of default background videos: which videos exist (the video
// manifest), where each one's playable copy lies (downloaded into
// "kevo/default-videos" of the active game directory, or packaged with the
// program), the per-video download state file, and the order in which the
// missing ones are fetched (see default_video_downloads.h for the fetching).
//
// Nothing is cached in memory: every call reads the manifest, the state file,
// the settings and the folders afresh. The state file and the manifest cache
// are written atomically under one lock per file, so the download task and
// the commands never lose each other's updates.
//
// Names: a default video is named by a plain file name ("Default.mp4"); names
// with "/", "\", ":" or that are "." or ".." never reach a path.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/media.h"

namespace qv {

class Shell;

inline constexpr std::string_view kRemoteManifestPath = "/backend/videos/manifest.json";

// ---- names
// mp4, mov, mkv or webm (lower-cased) and no leading ".".
bool is_supported_video_filename(std::string_view name);
// No "/", "\", ":"; not empty, "." or "..".
bool is_plain_video_name(std::string_view name);
bool is_default_stem(std::string_view name);
// The stem with "_" as blanks: "Night_Sky.mp4" -> "Night Sky".
std::string video_label_from_filename(std::string_view name);

// ---- folders and files
std::filesystem::path default_videos_dir();
std::filesystem::path default_video_file_path(std::string_view name);
std::filesystem::path default_video_part_path(std::string_view name);
std::filesystem::path download_state_path();
std::filesystem::path manifest_cache_path();
// The program's resource folder's "videos" when it exists, else the front
// end's public videos folder of the build.
std::filesystem::path packaged_videos_dir();

// The downloaded copy when it is a non-empty regular file.
std::optional<std::filesystem::path> downloaded_default_video_path(std::string_view name);
// The packaged copy (exact name first, then ignoring case).
std::optional<std::filesystem::path> packaged_default_video_path(std::string_view name);
// The playable copy of a trimmed plain name: downloaded, else packaged.
std::optional<std::filesystem::path> resolve_default_video_path(std::string_view name);
// A supported name with neither copy.
bool is_remote_default_video(std::string_view name);

// ---- manifest
std::string remote_video_manifest_address();
std::string default_remote_base();
VideoManifest normalize_video_manifest(VideoManifest manifest);
std::string manifest_remote_base(const VideoManifest& manifest);
// The cache, else the packaged manifest, else the folders' videos. Never fails.
VideoManifest load_video_manifest();
std::expected<void, std::string> save_manifest_cache(const VideoManifest& manifest);

// ---- download state
DownloadStateFile load_download_state();
void set_download_state_entry(const std::string& name, const FileDownloadState& entry);
void reset_failed_download_states();
// Marks entries complete whose finished file is present.
void refresh_default_video_states();

// ---- order and requests
// The names still to download; the first is the next one. Takes the pending
// priority request.
std::vector<std::string> next_default_video_to_download();
// Replaces the pending request.
void request_default_video_priority(std::string name);
bool has_default_video_priority_request();
// The video asked for, left in the slot.
std::optional<std::string> pending_default_video_priority_request();

// ---- shell
std::expected<void, std::string> register_default_videos_scope(Shell& shell);
std::expected<void, std::string> allow_asset_path(Shell& shell, const std::filesystem::path& path);
void emit_default_video_progress(Shell& shell, const std::string& filename, DownloadStatus status,
                                 uint64_t bytes_downloaded, std::optional<uint64_t> bytes_total,
                                 std::optional<std::string> error = std::nullopt);

}  // namespace qv
