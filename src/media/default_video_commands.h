#pragma once
// What the front end asks about the default videos: the list with labels,
// previews (poster, complete, still downloading), download states, a playable
// source, a poster and an accent colour of one video. Every call reads the
// catalogue afresh, so a video the download task just finished is seen at
// once.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/media.h"

namespace qv {

class Shell;

std::vector<DefaultVideoEntry> list_default_videos();
std::vector<DefaultVideoPreview> list_default_video_previews(Shell& shell);
std::vector<DefaultVideoDownloadState> list_default_video_download_states();

// "Invalid video filename", "Unsupported video type", "Video not available: {}".
std::expected<DefaultVideoSource, std::string> resolve_default_video_src(Shell& shell, std::string_view filename,
                                                                         bool prepare_proxy);
// The poster's path, or none (then "video-playback:poster-ready" follows when
// it can be made). Error: "Invalid video filename".
std::expected<std::optional<std::string>, std::string> ensure_default_video_poster(Shell& shell,
                                                                                   std::string_view filename);
std::optional<std::string> extract_default_video_accent(std::string_view filename);

}  // namespace qv
