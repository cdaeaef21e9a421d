#pragma once
// Local videos made playable as animated backgrounds, and their posters.
//
// Every derivative of a media file lives in the playback cache folder
// ("kevo/video-playback-cache" of the active game directory) under a name made
// from playback_cache_key: the file's stem, length and modification time, so
// an edited file gets new derivatives. A video plays directly when ffprobe
// finds both sides at most 1280 pixels and the file is at most 8 MiB; any
// other video plays through an H.264 proxy (at most 1280 wide, no audio, index
// in front) that a background job makes and announces with
// "video-playback:proxy-ready". Posters are one JPEG frame at most 256 wide.
//
// ffmpeg writes to a temporary file of its own (unique per run) that is
// renamed over the cached name only after a successful run, so a cached file
// is always complete. Every path handed out has been allowed in the asset
// scope: the cache folder and the one file, never the file's parent folder.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/media.h"

namespace qv {

class Shell;

inline constexpr unsigned kPosterWidth = 256;
inline constexpr unsigned kProxyWidth = 1280;
inline constexpr uint64_t kDirectPlayMaxBytes = 8 * 1024 * 1024;
// The error of a video that needs a copy made when ffmpeg does not run.
inline constexpr std::string_view kFfmpegNeededText =
    "Playing this video needs ffmpeg, which was not found. Install ffmpeg, then start the launcher again.";

std::filesystem::path playback_cache_dir();
// "{stem}_{length}_{mtime seconds}" with every character but ASCII letters,
// digits, "-" and "_" as "_"; none when the file's metadata cannot be read.
std::optional<std::string> playback_cache_key(const std::filesystem::path& path);
// A sibling of `target` that no other writer of this process uses.
std::filesystem::path unique_temp_path(const std::filesystem::path& target);

// Creates the cache folder and allows it (with everything below it) and the
// one file `path`.
std::expected<void, std::string> allow_playback_cache_scope(Shell& shell, const std::filesystem::path& path);

std::optional<std::filesystem::path> poster_cache_path(const std::filesystem::path& source);
// The poster when a non-empty one is cached (allowed in the scope first).
std::optional<std::filesystem::path> cached_poster_path(Shell& shell, const std::filesystem::path& source);

// Blocking ffmpeg runs; errors are texts.
std::expected<void, std::string> extract_poster_frame(const std::filesystem::path& source,
                                                      const std::filesystem::path& poster);
std::expected<void, std::string> transcode_playback_proxy(const std::filesystem::path& source,
                                                          const std::filesystem::path& proxy);

// The poster, made now when missing; none when it cannot be made. Blocking.
std::optional<std::filesystem::path> make_video_poster(Shell& shell, const std::filesystem::path& source);
// Makes sure a poster will exist without waiting, and announces it with
// "video-playback:poster-ready" (at once when it is cached).
void ensure_video_poster(Shell& shell, const std::filesystem::path& source, std::optional<std::string> filename);

// The playable source of a local video (blocking, may start a proxy job).
std::expected<PlaybackVideoSource, std::string> prepare_playback_video(Shell& shell,
                                                                       const std::filesystem::path& source,
                                                                       bool prepare_proxy);
// As prepare_playback_video, for a default video, which its maker made
// upright: without ffprobe, one the window's own check measured within the
// direct-play sides plays directly. Any error answers a pending source.
PlaybackVideoSource resolve_video_source(Shell& shell, const std::filesystem::path& source, bool prepare_proxy);

// mp4, mov, mkv, m4v or webm.
bool is_supported_video_path(const std::filesystem::path& path);

// The command: "Video file not found", "Unsupported video type", a scope
// error's text, kFfmpegNeededText, or why the copy it needs could not be
// made (once it failed: "video-playback:proxy-failed" tells the page when).
std::expected<PlaybackVideoSource, std::string> resolve_playback_video_src(Shell& shell, std::string_view path,
                                                                           bool prepare_proxy);

// Poster and proxy jobs started and not yet finished (tests wait for 0).
std::size_t playback_jobs_running();

}  // namespace qv
